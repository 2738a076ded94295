// The window manager: classes, the window tree, per-thread queues, timers on
// the platform clock, painting on the screen surface and mouse input.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <unordered_map>

#include "platform/nt/kernel_control.h"
#include "platform/win32/gdi_internal.h"
#include "platform/win32/rect_list.h"
#include "platform/win32/resource_internal.h"
#include "platform/win32/user_internal.h"

namespace userinternal {

// ---- regions ----

bool RectEmpty(const RECT& r) { return rectlist::Empty(r); }

// Any empty overlap is returned as {0,0,0,0}, so disjoint inputs never yield an inverted rectangle
// carrying stray coordinates.
RECT Intersection(const RECT& a, const RECT& b) {
    RECT r = rectlist::Intersect(a, b);
    if (RectEmpty(r)) r = RECT{0, 0, 0, 0};
    return r;
}

void Region::Subtract(const RECT& cut) { rectlist::SubtractRect(rects, cut); }

// r is cut out of the held rectangles before it is appended, so area covered twice is kept only
// once, in r.
void Region::Add(const RECT& r) {
    if (RectEmpty(r)) return;
    Subtract(r);
    rects.push_back(r);
}

void Region::Intersect(const RECT& clip) { rects = rectlist::IntersectList(rects, {clip}); }

// Shifts every rectangle. BeginPaint uses this to turn a client-relative update region into screen
// coordinates.
void Region::Offset(int dx, int dy) {
    for (RECT& r : rects) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
}

RECT Region::Bounds() const { return rectlist::Bounds(rects); }

}  // namespace userinternal

using namespace userinternal;

namespace {

// g_mx guards all window, class, queue, timer, cursor, focus and capture state below. It is
// released around every call into a window procedure, so procedures can call back into these
// functions.
std::mutex g_mx;
// A handle is live exactly while it is a key here. Find and IsWindow test only this map.
std::unordered_map<uintptr_t, Wnd*> g_windows;
// Each window's children vector uses the same order: the front entry is the highest.
std::vector<Wnd*> g_top;  // top-level windows, z-order, topmost first
std::vector<std::unique_ptr<WndClass>> g_classes;
// There is one queue per thread, created on demand by QueueLocked and never removed here. Windows
// and waiting senders can therefore keep raw pointers to it.
std::map<std::thread::id, std::unique_ptr<Queue>> g_queues;
// Handles start just above the desktop handle 0x10000 and step by 4, so no handle value is handed
// out twice.
uintptr_t g_nextHandle = 0x10010;
// Ids are taken from here lazily by both QueueLocked and GetCurrentThreadId and cached per thread,
// so each thread keeps a single id.
std::atomic<DWORD> g_nextThreadId{0x100};
POINT g_cursor{0, 0};
// Supplies the MK_LBUTTON flag for simulated mouse moves.
bool g_buttonDown = false;
// Capture, focus and the active window are process-wide, not per thread. FreeWindow clears any of
// them that name the window it frees.
HWND g_capture = nullptr;
HWND g_focus = nullptr;
HWND g_active = nullptr;
// The ShowCursor counter, starting at 0 and allowed to go negative.
int g_cursorCount = 0;
HCURSOR g_cursorShape = nullptr;
win32sim::MessageBoxHandler g_boxHandler;

// Caches this thread's queue so later lookups skip the map.
thread_local Queue* t_queue = nullptr;
thread_local DWORD t_threadId = 0;
// The time of the last posted, input or timer message this thread took. GetMessageTime returns it.
thread_local DWORD t_messageTime = 0;

HWND HandleOf(uintptr_t v) { return reinterpret_cast<HWND>(v); }

int64_t Now() { return ntsim::Now100ns(); }
DWORD NowMs() { return static_cast<DWORD>(Now() / 10000); }

// Class names compare case-insensitively by lower-casing each byte.
std::string Fold(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// A class name or atom given as MAKEINTATOM.
std::string ClassNameArg(LPCSTR name) {
    // Values below 0x10000 are atoms passed in a pointer. They become "#" followed by the decimal
    // number, so atom 32770 becomes "#32770" and matches the dialog class registered under that
    // name.
    const auto v = reinterpret_cast<uintptr_t>(name);
    if (v == 0) return std::string();
    if (v < 0x10000) {
        std::string atom = "#";
        atom += std::to_string(v);  // not "#" + ...: a false -O3 warning of g++ 12
        return atom;
    }
    return name;
}

// A private class of the given instance wins at once. A system or CS_GLOBALCLASS class of the same
// name is remembered and returned only if no private match follows. With anyInstance, the first
// private class of that name from any instance is taken.
WndClass* FindClass(const std::string& name, HINSTANCE instance, bool anyInstance) {
    const std::string f = Fold(name);
    WndClass* system = nullptr;
    for (auto& c : g_classes) {
        if (Fold(c->name) != f) continue;
        if (c->system || (c->wc.style & CS_GLOBALCLASS)) {
            system = c.get();
            continue;
        }
        if (anyInstance || c->wc.hInstance == instance) return c.get();
    }
    return system;
}

std::vector<Wnd*>& Siblings(Wnd* w) { return w->parent ? w->parent->children : g_top; }

// Only a top-level window can be topmost; WS_EX_TOPMOST on a child is ignored.
bool IsTopmost(const Wnd* w) { return !w->parent && (w->exStyle & WS_EX_TOPMOST); }

// Puts w into its sibling list at the place `after` names.
void Link(Wnd* w, HWND after) {
    auto& s = Siblings(w);
    // w is removed first so its old slot cannot shift the index worked out below. An `after` that
    // is unknown or not a sibling leaves the index at 0, the top.
    s.erase(std::remove(s.begin(), s.end(), w), s.end());
    size_t at = 0;
    if (after == HWND_BOTTOM) {
        at = s.size();
        // Top-level: non-topmost windows stay below every topmost one anyway.
    } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        at = 0;
    } else if (Wnd* a = Find(after); a && std::find(s.begin(), s.end(), a) != s.end()) {
        // The insertion point is the slot just below `after`.
        at = static_cast<size_t>(std::find(s.begin(), s.end(), a) - s.begin()) + 1;
    }
    if (!w->parent) {
        // Topmost windows come first.
        size_t firstPlain = 0;
        while (firstPlain < s.size() && IsTopmost(s[firstPlain])) ++firstPlain;
        // Keeps the topmost band at the front. With g_top = [T1, T2, P1], where T1 and T2 are
        // topmost, a plain window asked for slot 0 goes to slot 2, and a topmost window asked for
        // slot 3 goes to slot 2.
        if (IsTopmost(w)) {
            at = std::min(at, firstPlain);
        } else {
            at = std::max(at, firstPlain);
        }
    }
    // The clamp keeps an index past the end at the end.
    s.insert(s.begin() + static_cast<long>(std::min(at, s.size())), w);
}

POINT ClientOrigin(const Wnd* w) {
    const RECT c = ClientScreenRect(w);
    return POINT{c.left, c.top};
}

// The region of the screen a window (client or whole) may draw on.
Region Visible(const Wnd* w, bool client) {
    // Starts from the window or client rectangle, then clips it to the screen and to each
    // ancestor's client area. After that it removes the siblings above the window at every level
    // of the chain. A window with a hidden ancestor gets an empty region.
    Region rg;
    if (!VisibleChain(w)) return rg;
    rg.Add(client ? ClientScreenRect(w) : WindowScreenRect(w));
    rg.Intersect(RECT{0, 0, gdiinternal::ScreenWidth(), gdiinternal::ScreenHeight()});
    const Wnd* c = w;
    for (const Wnd* p = w->parent; p; c = p, p = p->parent) rg.Intersect(ClientScreenRect(p));
    c = w;
    for (;;) {
        const Wnd* p = c->parent;
        const std::vector<Wnd*>& sibs = p ? p->children : g_top;
        for (const Wnd* s : sibs) {
            // Siblings in front of c in the list are above it. The loop stops at c, so windows
            // below it never cut its region.
            if (s == c) break;
            if (!(s->style & WS_VISIBLE)) continue;
            // Top-level windows always clip each other, while a child cuts out its siblings only
            // when it has WS_CLIPSIBLINGS.
            if (!p || (c->style & WS_CLIPSIBLINGS)) rg.Subtract(WindowScreenRect(s));
        }
        if (!p) break;
        c = p;
    }
    // Visible children are cut out only with WS_CLIPCHILDREN; without it the parent may draw under
    // them.
    if (client && (w->style & WS_CLIPCHILDREN)) {
        for (const Wnd* k : w->children) {
            if (k->style & WS_VISIBLE) rg.Subtract(WindowScreenRect(k));
        }
    }
    return rg;
}

// Marks the whole of a window and its visible descendants for repainting.
void InvalidateTree(Wnd* w, bool frame) {
    RECT c = ClientScreenRect(w);
    // The update region is kept in client coordinates. For example, a client area at screen
    // {10,30,110,80} adds {0,0,100,50}.
    w->update.Add(RECT{0, 0, c.right - c.left, c.bottom - c.top});
    w->erase = true;
    if (frame) w->ncDirty = true;
    for (Wnd* k : w->children) {
        // Visible children are invalidated with their frames; a hidden child's subtree is skipped.
        if (k->style & WS_VISIBLE) InvalidateTree(k, true);
    }
    // Wakes the owning thread so a waiting GetMessage looks for the new paint.
    if (w->queue) w->queue->cv.notify_all();
}

// Everything under a screen area must paint it again: the desktop at once,
// windows through their update regions.
void ExposeLocked(const RECT& area) {
    // Desktop parts not covered by a visible top-level window are filled at once, because no
    // window will get WM_PAINT for them.
    if (RectEmpty(area)) return;
    Region desk;
    desk.Add(area);
    for (Wnd* t : g_top) {
        if (t->style & WS_VISIBLE) desk.Subtract(WindowScreenRect(t));
    }
    if (!desk.Empty()) {
        // The DC is clipped to the uncovered rectangles, so the fill cannot draw over windows.
        HDC dc = gdiinternal::CreateScreenDC(nullptr, POINT{0, 0}, desk.rects);
        if (dc) {
            for (const RECT& r : desk.rects) FillRect(dc, &r, GetSysColorBrush(COLOR_DESKTOP));
            gdiinternal::ReleaseScreenDC(dc);
        }
    }
    // Every visible window touching the area, at any depth, gets the overlap with its client area
    // added to its update region and erase set. The walk does not descend into hidden windows.
    std::vector<Wnd*> stack(g_top.begin(), g_top.end());
    while (!stack.empty()) {
        Wnd* w = stack.back();
        stack.pop_back();
        if (!(w->style & WS_VISIBLE)) continue;
        const RECT wr = WindowScreenRect(w);
        if (RectEmpty(Intersection(wr, area))) continue;
        const RECT cr = ClientScreenRect(w);
        const RECT ci = Intersection(cr, area);
        if (!RectEmpty(ci)) {
            // Turns the screen overlap into client coordinates. A client area at {100,50,300,250}
            // with overlap {120,60,140,70} gives {20,10,40,20}.
            w->update.Add(RECT{ci.left - cr.left, ci.top - cr.top, ci.right - cr.left, ci.bottom - cr.top});
            w->erase = true;
        }
        // A nonzero inset means the window has a frame or caption, so its non-client part must be
        // drawn again.
        if (w->inset.left || w->inset.top || w->inset.right || w->inset.bottom) w->ncDirty = true;
        if (w->queue) w->queue->cv.notify_all();
        for (Wnd* k : w->children) stack.push_back(k);
    }
}

// The caller must hold g_mx. An id already given to this thread by GetCurrentThreadId is reused
// for its queue.
Queue* QueueLocked() {
    if (t_queue) return t_queue;
    auto& slot = g_queues[std::this_thread::get_id()];
    if (!slot) {
        slot = std::make_unique<Queue>();
        if (!t_threadId) t_threadId = g_nextThreadId++;
        slot->threadId = t_threadId;
    }
    t_queue = slot.get();
    return t_queue;
}

// A 0,0 filter matches every message; any other pair is an inclusive range.
bool InFilter(UINT m, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (m >= lo && m <= hi); }

// A null filter matches everything. A target that no longer exists matches only a filter equal to
// its handle.
bool ForWindow(HWND target, HWND filter) {
    if (!filter) return true;
    if (target == filter) return true;
    // A filter window also takes messages for its descendants.
    Wnd* t = Find(target);
    for (Wnd* p = t ? t->parent : nullptr; p; p = p->parent) {
        if (p->handle == filter) return true;
    }
    return false;
}

// First window of this queue that needs painting, parents before children.
Wnd* NeedsPaint(Queue* q, HWND filter) {
    std::vector<Wnd*> order;
    // Pushing in reverse makes the pops go front first. The walk is depth-first, topmost first,
    // with each parent checked before its children.
    std::vector<Wnd*> stack(g_top.rbegin(), g_top.rend());
    while (!stack.empty()) {
        Wnd* w = stack.back();
        stack.pop_back();
        if (!(w->style & WS_VISIBLE)) continue;
        // A window of another queue is not returned, but its children are still pushed, because
        // they may belong to this queue.
        if (w->queue == q && (!w->update.Empty() || w->ncDirty) && ForWindow(w->handle, filter)) return w;
        for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) stack.push_back(*it);
    }
    return nullptr;
}

void RunSent(std::unique_lock<std::mutex>& lk, Queue* q) {
    // The caller holds lk. The oldest sent message runs with the lock released, since the
    // procedure may re-enter. The result and done flag are written under the lock before the
    // sender's queue is woken, and lk is held again on return.
    SentMessage* s = q->sent.front();
    q->sent.pop_front();
    lk.unlock();
    const LRESULT r = CallProc(s->hwnd, s->message, s->wParam, s->lParam);
    lk.lock();
    s->result = r;
    s->done = true;
    if (s->from) s->from->cv.notify_all();
}

// The heart of GetMessage and PeekMessage: sent messages are delivered, then
// posted ones, input, paints and timers, in that order.
bool NextMessage(MSG* msg, HWND filter, UINT lo, UINT hi, bool remove, bool wait, int64_t deadline) {
    // The loop holds g_mx except while RunSent calls a procedure or the condition variable waits.
    std::unique_lock<std::mutex> lk(g_mx);
    Queue* q = QueueLocked();
    for (;;) {
        // Sent messages are run here and never returned in msg. The loop restarts after each one,
        // so posted messages are looked at only once no send is waiting.
        if (!q->sent.empty()) {
            RunSent(lk, q);
            continue;
        }
        for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
            // A posted message with a window must pass the window filter. A thread message, which
            // has no window, is returned only when there is no window filter.
            if ((it->hwnd && !ForWindow(it->hwnd, filter)) || (!it->hwnd && filter) || !InFilter(it->message, lo, hi))
                continue;
            *msg = *it;
            // Without remove the message stays queued and a copy is returned, as PeekMessage with
            // PM_NOREMOVE needs.
            if (remove) q->posted.erase(it);
            t_messageTime = msg->time;
            return true;
        }
        // WM_QUIT comes only after every posted message, only without a window filter, and ahead
        // of input, paints and timers.
        if (q->quit && (!filter)) {
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, NowMs(), g_cursor};
            if (remove) q->quit = false;
            return true;
        }
        for (auto it = q->input.begin(); it != q->input.end(); ++it) {
            if (!ForWindow(it->hwnd, filter) || !InFilter(it->message, lo, hi)) continue;
            *msg = *it;
            if (remove) q->input.erase(it);
            t_messageTime = msg->time;
            return true;
        }
        // WM_PAINT is made up, not queued. It keeps coming for a window until BeginPaint or
        // ValidateRect empties its update region and ncDirty is clear.
        if (InFilter(WM_PAINT, lo, hi)) {
            if (Wnd* w = NeedsPaint(q, filter)) {
                *msg = MSG{w->handle, WM_PAINT, 0, 0, NowMs(), g_cursor};
                return true;
            }
        }
        const int64_t now = Now();
        // A pump that runs until a moment of platform time delivers the timers
        // due by then and none due after it, however late the thread woke up.
        const int64_t horizon = deadline != INT64_MAX ? std::min(now, deadline) : now;
        int64_t next = INT64_MAX;
        if (InFilter(WM_TIMER, lo, hi)) {
            for (Timer& t : q->timers) {
                if (filter && (!t.hwnd || !ForWindow(t.hwnd, filter))) continue;
                if (t.due <= horizon) {
                    *msg = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), NowMs(), g_cursor};
                    // The next due time counts from now, not from the old due time, so a late
                    // timer fires once instead of catching up. A 100 ms timer due at 1000 ms and
                    // fetched at 1350 ms is next due at 1450 ms.
                    if (remove) t.due = now + t.period;
                    t_messageTime = msg->time;
                    return true;
                }
                next = std::min(next, t.due);
            }
        }
        // PeekMessage stops here with nothing found.
        if (!wait) return false;
        if (deadline != INT64_MAX) {
            // Once platform time reaches the deadline, the pump gives up even though it was told
            // to wait.
            if (now >= deadline) return false;
            next = std::min(next, deadline);
        }
        if (next == INT64_MAX) {
            // With no timers and no deadline, the thread sleeps until a post, send, input,
            // invalidation or new timer notifies the queue.
            q->cv.wait(lk);
        } else {
            // Converts platform time to real time through the clock scale, with 1e-6 as a floor so
            // the divisor is never zero. For example, 20 ms of platform time (200000 units) at
            // scale 2 waits 10000 µs plus 50, and the extra 50 µs offsets the truncation to whole
            // microseconds.
            const double realMs = static_cast<double>(next - now) / 10000.0 / std::max(ntsim::ClockScale(), 1e-6);
            q->cv.wait_for(lk, std::chrono::microseconds(static_cast<int64_t>(realMs * 1000.0) + 50));
        }
    }
}

// lParam holds client-relative coordinates as signed 16-bit words, while pt keeps the screen
// point. Screen (95,40) with client origin (100,30) gives x = -5, stored as 0xFFFB.
void PostInput(HWND target, UINT message, WPARAM wParam, POINT screen) {
    Wnd* w = Find(target);
    if (!w || !w->queue) return;
    const POINT o = ClientOrigin(w);
    const LPARAM lp = MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(screen.x - o.x)),
                                 static_cast<WORD>(static_cast<int16_t>(screen.y - o.y)));
    w->queue->input.push_back(MSG{target, message, wParam, lp, NowMs(), screen});
    w->queue->cv.notify_all();
}

// Takes the topmost visible top-level window whose whole rectangle holds p. While p is inside the
// current window's client area, it steps into the first visible, enabled child holding p. A point
// on a frame, or over a disabled child, stays with the outer window.
Wnd* FromPointLocked(POINT p) {
    auto inside = [&](const Wnd* w) {
        const RECT r = WindowScreenRect(w);
        return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
    };
    Wnd* hit = nullptr;
    for (Wnd* t : g_top) {
        if ((t->style & WS_VISIBLE) && inside(t)) {
            hit = t;
            break;
        }
    }
    if (!hit) return nullptr;
    for (;;) {
        Wnd* next = nullptr;
        const RECT c = ClientScreenRect(hit);
        if (!(p.x >= c.left && p.x < c.right && p.y >= c.top && p.y < c.bottom)) break;
        for (Wnd* k : hit->children) {
            if ((k->style & WS_VISIBLE) && !(k->style & WS_DISABLED) && inside(k)) {
                next = k;
                break;
            }
        }
        if (!next) break;
        hit = next;
    }
    return hit;
}

void DestroyTimersOf(HWND h) {
    // A window's timers may sit on any thread's queue, so every queue is scanned.
    for (auto& [id, q] : g_queues) {
        auto& ts = q->timers;
        ts.erase(std::remove_if(ts.begin(), ts.end(), [&](const Timer& t) { return t.hwnd == h; }), ts.end());
    }
}

}  // namespace

namespace userinternal {

// Other parts of the window manager hold this same mutex to share the state above.
std::mutex& Lock() { return g_mx; }

void EnsureSystemClasses() {
    std::lock_guard<std::mutex> g(g_mx);
    // Only the front class is checked, so the system classes must be first. They are inserted
    // once, ahead of any classes already registered, in the order listed.
    if (!g_classes.empty() && g_classes.front()->system) return;
    struct Sys {
        const char* name;
        WNDPROC proc;
        UINT style;
        int extra;
    };
    const Sys sys[] = {{"Button", ButtonProc, CS_PARENTDC, 0},
                       {"Static", StaticProc, CS_PARENTDC, 0},
                       {"ScrollBar", ScrollBarProc, CS_PARENTDC, 0},
                       {"ListBox", ListBoxProc, CS_PARENTDC, 0},
                       {"#32770", DialogClassProc, CS_SAVEBITS, DLGWINDOWEXTRA}};
    std::vector<std::unique_ptr<WndClass>> made;
    for (const Sys& s : sys) {
        auto c = std::make_unique<WndClass>();
        c->name = s.name;
        c->system = true;
        c->wc.style = s.style | CS_GLOBALCLASS;
        c->wc.lpfnWndProc = s.proc;
        c->wc.cbWndExtra = s.extra;
        made.push_back(std::move(c));
    }
    // Classes registered before this keep their relative order after the system ones.
    for (auto& c : g_classes) made.push_back(std::move(c));
    g_classes.swap(made);
}

Wnd* Find(HWND h) {
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(h));
    return it == g_windows.end() ? nullptr : it->second;
}

RECT WindowScreenRect(const Wnd* w) {
    // A child's rect is relative to its parent's client area, and a top-level rect is in screen
    // coordinates. With the parent client at (100,50), the child rect {10,10,60,40} becomes
    // {110,60,160,90}. The mutual recursion with ClientScreenRect walks the whole chain up.
    RECT r = w->rect;
    if (w->parent) {
        const RECT p = ClientScreenRect(w->parent);
        r.left += p.left;
        r.right += p.left;
        r.top += p.top;
        r.bottom += p.top;
    }
    return r;
}

RECT ClientScreenRect(const Wnd* w) {
    RECT r = WindowScreenRect(w);
    r.left += w->inset.left;
    r.top += w->inset.top;
    r.right -= w->inset.right;
    r.bottom -= w->inset.bottom;
    // An inset larger than the window collapses the client area to zero width or height instead of
    // inverting it.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// A window counts as visible only when it and every ancestor have WS_VISIBLE; owners play no part.
bool VisibleChain(const Wnd* w) {
    for (; w; w = w->parent) {
        if (!(w->style & WS_VISIBLE)) return false;
    }
    return true;
}

// The procedure pointer is read under the lock and the call is made without it. A missing window
// or a null procedure yields 0.
LRESULT CallProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> g(g_mx);
        Wnd* w = Find(h);
        if (!w) return 0;
        proc = w->proc;
    }
    return proc ? proc(h, message, wParam, lParam) : 0;
}

// DS_MODALFRAME means nothing to a window (SS_NOPREFIX shares its bit): a
// dialog carries it as WS_EX_DLGMODALFRAME.
RECT InsetFor(DWORD style, DWORD exStyle, bool child) {
    // The frame width comes from the first matching case: thick frame 4, dialog frame 3, border 1,
    // otherwise 0. Client and static edges add 2 and 1. A full caption adds the caption height on
    // top, so WS_THICKFRAME|WS_CAPTION with WS_EX_CLIENTEDGE gives {6,25,6,6}.
    RECT r{0, 0, 0, 0};
    int frame = 0;
    if (style & WS_THICKFRAME) {
        frame = 4;
    } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        frame = 3;
    } else if (style & WS_BORDER) {
        frame = 1;
    } else if (!child && (style & WS_POPUP) == 0 && (style & WS_CHILD) == 0) {
        frame = 0;
    }
    if (exStyle & WS_EX_CLIENTEDGE) frame += 2;
    if (exStyle & WS_EX_STATICEDGE) frame += 1;
    r = RECT{frame, frame, frame, frame};
    if ((style & WS_CAPTION) == WS_CAPTION) r.top += GetSystemMetrics(SM_CYCAPTION);
    return r;
}

}  // namespace userinternal

// ---------------------------------------------------------------- classes

ATOM RegisterClassA(const WNDCLASSA* wc) {
    // A class needs a name and a procedure. The system classes are created first so that user
    // classes come after them.
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
    EnsureSystemClasses();
    std::lock_guard<std::mutex> g(g_mx);
    const std::string name = ClassNameArg(wc->lpszClassName);
    for (auto& c : g_classes) {
        // A second class of the same case-folded name in the same instance is refused with 0. A
        // system class of that name does not block registration.
        if (Fold(c->name) == Fold(name) && !c->system && c->wc.hInstance == wc->hInstance) return 0;
    }
    auto c = std::make_unique<WndClass>();
    c->name = name;
    c->wc = *wc;
    // The caller's name and menu pointers are cleared so the stored class keeps no pointer into
    // caller memory; the name lives in c->name.
    c->wc.lpszClassName = nullptr;
    c->wc.lpszMenuName = nullptr;
    g_classes.push_back(std::move(c));
    // The atom is 0xC000 plus the list length, which includes the five system classes, so the
    // first user class gets 0xC006.
    return static_cast<ATOM>(0xC000 + g_classes.size());
}

// Only a user class of the given instance can be removed. While it still has windows the call
// fails with error 1412.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    std::lock_guard<std::mutex> g(g_mx);
    const std::string f = Fold(ClassNameArg(className));
    for (auto it = g_classes.begin(); it != g_classes.end(); ++it) {
        WndClass* c = it->get();
        if (c->system || Fold(c->name) != f || c->wc.hInstance != instance) continue;
        if (c->windows > 0) {
            SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
            return FALSE;
        }
        g_classes.erase(it);
        return TRUE;
    }
    SetLastError(1411);  // ERROR_CLASS_DOES_NOT_EXIST
    return FALSE;
}

BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, WNDCLASSA* wc) {
    EnsureSystemClasses();
    std::lock_guard<std::mutex> g(g_mx);
    // The instance's own class is looked up first, then a system or global one. lpszClassName is
    // filled with the caller's argument, because the stored copy has none.
    WndClass* c = FindClass(ClassNameArg(className), instance, false);
    if (!c || !wc) return FALSE;
    *wc = c->wc;
    wc->lpszClassName = className;
    return TRUE;
}

int GetClassNameA(HWND window, LPSTR name, int size) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    if (!w || !name || size <= 0) return 0;
    // At most size-1 bytes are copied and a terminator is always written. "Button" with size 4
    // gives "But" and returns 3.
    const int n = static_cast<int>(std::min<size_t>(w->cls->name.size(), static_cast<size_t>(size - 1)));
    std::memcpy(name, w->cls->name.data(), static_cast<size_t>(n));
    name[n] = '\0';
    return n;
}

// ---------------------------------------------------------------- windows

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    // The window is built and linked under the lock. Then WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE
    // and WM_PARENTNOTIFY are sent without it, and the window is shown last if WS_VISIBLE was
    // asked for.
    EnsureSystemClasses();
    Wnd* w = nullptr;
    HWND h = nullptr;
    {
        std::lock_guard<std::mutex> g(g_mx);
        // Creation accepts a private class from any instance.
        WndClass* c = FindClass(ClassNameArg(className), instance, true);
        if (!c) {
            SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
            return nullptr;
        }
        Wnd* p = parent ? Find(parent) : nullptr;
        if (parent && !p) {
            SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
            return nullptr;
        }
        if ((style & WS_CHILD) && !p) {
            SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
            return nullptr;
        }
        auto* n = new Wnd;
        h = HandleOf(g_nextHandle);
        g_nextHandle += 4;
        n->handle = h;
        n->cls = c;
        ++c->windows;
        n->proc = c->wc.lpfnWndProc;
        // WS_VISIBLE is held back until the ShowWindow at the end, so nothing is painted before
        // WM_CREATE has run.
        n->style = style & ~WS_VISIBLE;
        n->exStyle = exStyle;
        n->text = windowName ? windowName : "";
        n->instance = instance;
        // A negative extra-byte count is treated as 0.
        n->extra.assign(static_cast<size_t>(std::max(0, c->wc.cbWndExtra)), 0);
        // The window belongs to the creating thread's queue, and that thread runs its sent
        // messages.
        n->queue = QueueLocked();
        if (style & WS_CHILD) {
            n->parent = p;
            // For a child, the menu argument is its control id.
            n->id = reinterpret_cast<LONG_PTR>(menu);
        } else if (p) {
            // The owner of a top-level window is the top-level window above the given one.
            Wnd* o = p;
            while (o->parent) o = o->parent;
            n->owner = o;
        }
        // A default x also resets y to 0.
        if (x == CW_USEDEFAULT) x = y = 0;
        if (width == CW_USEDEFAULT) {
            // An 800x600 screen gives a 600x450 window.
            width = gdiinternal::ScreenWidth() * 3 / 4;
            height = gdiinternal::ScreenHeight() * 3 / 4;
        }
        n->rect = RECT{x, y, x + width, y + height};
        n->inset = InsetFor(style, exStyle, (style & WS_CHILD) != 0);
        g_windows[reinterpret_cast<uintptr_t>(h)] = n;
        // New children go below their siblings, new top-level windows on top.
        Link(n, (style & WS_CHILD) ? HWND_BOTTOM : HWND_TOP);
        w = n;
    }
    CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                     className, exStyle};
    // A procedure that returns 0 from WM_NCCREATE, or destroys the window during it, aborts
    // creation. DestroyWindow on a handle already gone just returns FALSE.
    if (!CallProc(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) || !IsWindow(h)) {
        DestroyWindow(h);
        return nullptr;
    }
    // WM_CREATE returning -1 aborts in the same way.
    if (CallProc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1 || !IsWindow(h)) {
        DestroyWindow(h);
        return nullptr;
    }
    RECT client;
    GetClientRect(h, &client);
    CallProc(h, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
    {
        POINT o{0, 0};
        {
            std::lock_guard<std::mutex> g(g_mx);
            if (Wnd* n = Find(h)) {
                const RECT c = ClientScreenRect(n);
                o = POINT{c.left, c.top};
                // WM_MOVE reports the client origin relative to the parent's client area for a
                // child, and in screen coordinates for a top-level window.
                if (n->parent) {
                    const RECT pc = ClientScreenRect(n->parent);
                    o.x -= pc.left;
                    o.y -= pc.top;
                }
            }
        }
        CallProc(h, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
    }
    if ((style & WS_CHILD) && parent && !(exStyle & WS_EX_NOPARENTNOTIFY)) {
        // The low word is WM_CREATE and the high word is the child id cut to 16 bits.
        CallProc(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(reinterpret_cast<uintptr_t>(menu))),
                 reinterpret_cast<LPARAM>(h));
    }
    (void)w;
    if (IsWindow(h) && (style & WS_VISIBLE)) ShowWindow(h, SW_SHOW);
    // Any procedure called above may have destroyed the window, so existence is checked before
    // showing and before returning.
    return IsWindow(h) ? h : nullptr;
}

namespace {

// A parent gets WM_DESTROY before its children. The child list is read after the parent's handler,
// so children it adds or destroys are taken into account.
void SendDestroy(HWND h) {
    CallProc(h, WM_DESTROY, 0, 0);
    std::vector<HWND> kids;
    {
        std::lock_guard<std::mutex> g(g_mx);
        if (Wnd* w = Find(h)) {
            for (Wnd* k : w->children) kids.push_back(k->handle);
        }
    }
    for (HWND k : kids) SendDestroy(k);
}

// This runs in the opposite order to SendDestroy. Children are freed first, each getting
// WM_NCDESTROY just before its Wnd is deleted, so the parent's WM_NCDESTROY comes last.
void FreeWindow(HWND h) {
    std::vector<HWND> kids;
    {
        std::lock_guard<std::mutex> g(g_mx);
        if (Wnd* w = Find(h)) {
            for (Wnd* k : w->children) kids.push_back(k->handle);
        }
    }
    for (HWND k : kids) FreeWindow(k);
    CallProc(h, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(h);
    if (!w) return;
    auto& s = Siblings(w);
    s.erase(std::remove(s.begin(), s.end(), w), s.end());
    // Surviving owned windows lose their owner pointer before w is deleted.
    for (Wnd* t : g_top) {
        if (t->owner == w) t->owner = nullptr;
    }
    DestroyTimersOf(h);
    if (g_capture == h) g_capture = nullptr;
    if (g_focus == h) g_focus = nullptr;
    if (g_active == h) g_active = nullptr;
    for (auto& [id, q] : g_queues) {
        auto& m = q->modeless;
        m.erase(std::remove(m.begin(), m.end(), h), m.end());
    }
    // Lowering the count lets UnregisterClassA remove the class once its last window is gone.
    --w->cls->windows;
    g_windows.erase(reinterpret_cast<uintptr_t>(h));
    delete w;
}

}  // namespace

BOOL DestroyWindow(HWND window) {
    std::vector<HWND> owned;
    RECT area{};
    bool visible = false;
    HWND parent = nullptr;
    LONG_PTR id = 0;
    bool notify = false;
    {
        std::lock_guard<std::mutex> g(g_mx);
        Wnd* w = Find(window);
        // The destroying flag makes a nested call, such as one from a WM_DESTROY handler, return
        // FALSE instead of tearing the window down twice.
        if (!w || w->destroying) return FALSE;
        w->destroying = true;
        for (Wnd* t : g_top) {
            if (t->owner == w) owned.push_back(t->handle);
        }
        visible = VisibleChain(w);
        area = WindowScreenRect(w);
        if (w->parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY)) {
            parent = w->parent->handle;
            id = w->id;
            notify = true;
        }
    }
    // Owned windows go first, as the platform does.
    for (HWND o : owned) DestroyWindow(o);
    if (notify) {
        CallProc(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(id)),
                 reinterpret_cast<LPARAM>(window));
    }
    {
        std::lock_guard<std::mutex> g(g_mx);
        // The window is hidden before its area is exposed, because ExposeLocked skips windows
        // without WS_VISIBLE when it repaints the desktop and the windows below.
        if (Wnd* w = Find(window)) w->style &= ~WS_VISIBLE;
        // visible was taken before any destruction began, so a window that was already hidden
        // exposes nothing.
        if (visible) ExposeLocked(area);
    }
    SendDestroy(window);
    FreeWindow(window);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    std::lock_guard<std::mutex> g(g_mx);
    return Find(window) != nullptr;
}

BOOL IsWindowVisible(HWND window) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    return w && VisibleChain(w);
}

BOOL IsChild(HWND parent, HWND window) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    // Only ancestors are followed, not owners, and a window is not a child of itself.
    for (Wnd* p = w ? w->parent : nullptr; p; p = p->parent) {
        if (p->handle == parent) return TRUE;
    }
    return FALSE;
}

HWND GetParent(HWND window) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    if (!w) return nullptr;
    if (w->parent) return w->parent->handle;
    // For a top-level window this returns the owner, not the desktop.
    return w->owner ? w->owner->handle : nullptr;
}

// Returns the old parent, or the desktop handle for a top-level window, and nullptr on failure.
// With a null new parent the window becomes top-level and loses WS_CHILD. Its rect is left as is,
// so it is then read as screen coordinates.
HWND SetParent(HWND child, HWND newParent) {
    HWND old = nullptr;
    RECT oldArea{};
    bool wasVisible = false;
    {
        std::lock_guard<std::mutex> g(g_mx);
        Wnd* w = Find(child);
        Wnd* p = newParent ? Find(newParent) : nullptr;
        if (!w || (newParent && !p)) return nullptr;
        // Walking p's ancestors refuses to make w the child of itself or of one of its own
        // descendants.
        for (Wnd* a = p; a; a = a->parent) {
            if (a == w) return nullptr;  // no loops
        }
        old = w->parent ? w->parent->handle : GetDesktopWindow();
        wasVisible = VisibleChain(w);
        oldArea = WindowScreenRect(w);
        auto& s = Siblings(w);
        s.erase(std::remove(s.begin(), s.end(), w), s.end());
        w->parent = p;
        if (!p) {
            w->style &= ~WS_CHILD;
        }
        // The window goes to the top of its new sibling list, within the topmost rules that Link
        // applies.
        Link(w, HWND_TOP);
        if (wasVisible) ExposeLocked(oldArea);
        if (VisibleChain(w)) InvalidateTree(w, true);
    }
    return old;
}

HWND GetDesktopWindow() { return HandleOf(0x10000); }

HWND GetWindow(HWND window, UINT relation) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    if (!w) return nullptr;
    // GW_CHILD gives the highest child. GW_HWNDFIRST and GW_HWNDNEXT follow the z order from the
    // top.
    if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front()->handle;
    if (relation == GW_OWNER) return w->owner ? w->owner->handle : nullptr;
    auto& s = Siblings(w);
    const auto at = std::find(s.begin(), s.end(), w);
    switch (relation) {
        case GW_HWNDFIRST:
            return s.front()->handle;
        case GW_HWNDLAST:
            return s.back()->handle;
        case GW_HWNDNEXT:
            return at + 1 != s.end() ? (*(at + 1))->handle : nullptr;
        case GW_HWNDPREV:
            return at != s.begin() ? (*(at - 1))->handle : nullptr;
        default:
            return nullptr;
    }
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    std::lock_guard<std::mutex> g(g_mx);
    // Only top-level windows are searched, topmost first. The class name matches
    // case-insensitively, the title exactly, and a null argument matches anything.
    for (Wnd* w : g_top) {
        if (className && (!w->cls || Fold(w->cls->name) != Fold(className))) continue;
        if (windowName && w->text != windowName) continue;
        return w->handle;
    }
    return nullptr;
}

HWND GetTopWindow(HWND window) {
    if (!window) {
        std::lock_guard<std::mutex> g(g_mx);
        return g_top.empty() ? nullptr : g_top.front()->handle;
    }
    return GetWindow(window, GW_CHILD);
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    // The process id is always 1, and the thread id is that of the queue the window was created
    // on.
    if (processId) *processId = 1;
    return w && w->queue ? w->queue->threadId : 0;
}

BOOL ShowWindow(HWND window, int command) {
    bool was = false;
    // Every command other than SW_HIDE shows the window.
    const bool show = command != SW_HIDE;
    {
        std::lock_guard<std::mutex> g(g_mx);
        Wnd* w = Find(window);
        if (!w) return FALSE;
        was = (w->style & WS_VISIBLE) != 0;
        // The state is unchanged, so no WM_SHOWWINDOW is sent. The return value is the previous
        // visibility.
        if (was == show) return was;
    }
    CallProc(window, WM_SHOWWINDOW, show, 0);
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    if (!w) return was;
    if (show) {
        w->style |= WS_VISIBLE;
        // A window shown under a hidden ancestor only gets its flag set; painting waits until the
        // chain is visible.
        if (VisibleChain(w)) InvalidateTree(w, true);
    } else {
        // Visibility is read before the flag is cleared, so only an area that was really on screen
        // is exposed.
        const bool on = VisibleChain(w);
        w->style &= ~WS_VISIBLE;
        if (on) ExposeLocked(WindowScreenRect(w));
        if (g_capture == window) g_capture = nullptr;
    }
    return was;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    // WM_WINDOWPOSCHANGING may edit wp, and the new geometry is taken from wp afterwards.
    // SWP_NOMOVE and SWP_NOSIZE fill in the current values so the procedure sees real numbers.
    WINDOWPOS wp{window, insertAfter, x, y, cx, cy, flags};
    {
        std::lock_guard<std::mutex> g(g_mx);
        Wnd* w = Find(window);
        if (!w) return FALSE;
        if (flags & SWP_NOMOVE) {
            wp.x = w->rect.left;
            wp.y = w->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            wp.cx = w->rect.right - w->rect.left;
            wp.cy = w->rect.bottom - w->rect.top;
        }
    }
    if (!(flags & SWP_NOSENDCHANGING)) CallProc(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    bool moved = false, sized = false;
    {
        std::lock_guard<std::mutex> g(g_mx);
        Wnd* w = Find(window);
        if (!w) return FALSE;
        const bool wasOn = VisibleChain(w);
        const RECT oldArea = WindowScreenRect(w);
        const RECT oldRect = w->rect;
        // Negative sizes are clamped to 0.
        w->rect = RECT{wp.x, wp.y, wp.x + std::max(0, wp.cx), wp.y + std::max(0, wp.cy)};
        moved = w->rect.left != oldRect.left || w->rect.top != oldRect.top;
        sized = (w->rect.right - w->rect.left) != (oldRect.right - oldRect.left) ||
                (w->rect.bottom - w->rect.top) != (oldRect.bottom - oldRect.top);
        if (!(flags & SWP_NOZORDER)) {
            if (!w->parent) {
                // HWND_TOPMOST and HWND_NOTOPMOST change the flag only on top-level windows.
                if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
                if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
            }
            Link(w, insertAfter);
        }
        if (flags & SWP_FRAMECHANGED) w->inset = InsetFor(w->style, w->exStyle, w->parent != nullptr);
        if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
        if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
        const bool isOn = VisibleChain(w);
        // Any call without SWP_NOZORDER counts as a change, even when the window keeps its place.
        const bool changed = moved || sized || !(flags & SWP_NOZORDER) || wasOn != isOn || (flags & SWP_FRAMECHANGED);
        if (changed && !(flags & SWP_NOREDRAW)) {
            // The old area is exposed first, so whatever was underneath repaints, and then the
            // whole window is invalidated at its new place.
            if (wasOn) ExposeLocked(oldArea);
            if (isOn) InvalidateTree(w, true);
        }
    }
    // SetWindowPos sends no WM_SIZE or WM_MOVE itself. DefWindowProcA sends them from this message
    // according to the SWP flags, not according to whether anything moved.
    CallProc(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    // A false repaint adds SWP_NOREDRAW, so neither the old nor the new area is invalidated.
    return SetWindowPos(window, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND window) {
    return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    if (!w || !rect) return FALSE;
    const RECT c = ClientScreenRect(w);
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    std::lock_guard<std::mutex> g(g_mx);
    if (!rect) return FALSE;
    // The desktop handle is not in g_windows, so it is answered as the full screen.
    if (window == GetDesktopWindow()) {
        *rect = RECT{0, 0, gdiinternal::ScreenWidth(), gdiinternal::ScreenHeight()};
        return TRUE;
    }
    Wnd* w = Find(window);
    if (!w) return FALSE;
    *rect = WindowScreenRect(w);
    return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    if (!w || !point) return FALSE;
    const RECT c = ClientScreenRect(w);
    point->x += c.left;
    point->y += c.top;
    return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    if (!w || !point) return FALSE;
    const RECT c = ClientScreenRect(w);
    point->x -= c.left;
    point->y -= c.top;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    // A null or unknown handle stands for the screen. The return value packs dx and dy as 16-bit
    // words. From a client at (100,50) to one at (30,20), every point moves by (70,30).
    std::lock_guard<std::mutex> g(g_mx);
    POINT a{0, 0}, b{0, 0};
    if (Wnd* f = from ? Find(from) : nullptr) {
        const RECT c = ClientScreenRect(f);
        a = POINT{c.left, c.top};
    }
    if (Wnd* t = to ? Find(to) : nullptr) {
        const RECT c = ClientScreenRect(t);
        b = POINT{c.left, c.top};
    }
    const int dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return MAKELONG(static_cast<int16_t>(dx), static_cast<int16_t>(dy));
}

HWND WindowFromPoint(POINT point) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = FromPointLocked(point);
    return w ? w->handle : nullptr;
}

// The point is in the parent's client coordinates. The first child in z order whose rectangle
// holds it is returned, hidden or disabled children included. Otherwise the parent is returned if
// the point lies inside its client area, else null.
HWND ChildWindowFromPoint(HWND parent, POINT point) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* p = Find(parent);
    if (!p) return nullptr;
    const RECT c = ClientScreenRect(p);
    const POINT s{point.x + c.left, point.y + c.top};
    for (Wnd* k : p->children) {
        const RECT r = WindowScreenRect(k);
        if (s.x >= r.left && s.x < r.right && s.y >= r.top && s.y < r.bottom) return k->handle;
    }
    return point.x >= 0 && point.y >= 0 && point.x < c.right - c.left && point.y < c.bottom - c.top ? parent : nullptr;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    bool wasDisabled = false;
    {
        std::lock_guard<std::mutex> g(g_mx);
        Wnd* w = Find(window);
        if (!w) return FALSE;
        wasDisabled = (w->style & WS_DISABLED) != 0;
        // Returns whether the window was disabled before. No WM_ENABLE is sent when nothing
        // changes.
        if (wasDisabled == !enable) return wasDisabled;
        if (enable) {
            w->style &= ~WS_DISABLED;
        } else {
            w->style |= WS_DISABLED;
            // Disabling drops capture and focus without sending WM_KILLFOCUS or WM_CAPTURECHANGED.
            if (g_capture == window) g_capture = nullptr;
            if (g_focus == window) g_focus = nullptr;
        }
    }
    CallProc(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    return w && !(w->style & WS_DISABLED);
}

HWND SetFocus(HWND window) {
    HWND old;
    {
        std::lock_guard<std::mutex> g(g_mx);
        // A null window clears the focus, while an unknown window changes nothing and returns
        // null. WM_KILLFOCUS then WM_SETFOCUS are sent with the lock released.
        if (window && !Find(window)) return nullptr;
        old = g_focus;
        if (old == window) return old;
        g_focus = window;
    }
    if (old) CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window) CallProc(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() {
    std::lock_guard<std::mutex> g(g_mx);
    return g_focus;
}

HWND SetActiveWindow(HWND window) {
    std::lock_guard<std::mutex> g(g_mx);
    HWND old = g_active;
    // An unknown window leaves the active window as it was, but the old value is still returned.
    if (!window || Find(window)) g_active = window;
    return old;
}

HWND GetActiveWindow() {
    std::lock_guard<std::mutex> g(g_mx);
    return g_active;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

// A null window clears the active window. The result only says whether the handle exists.
BOOL SetForegroundWindow(HWND window) {
    SetActiveWindow(window);
    return IsWindow(window);
}

HWND SetCapture(HWND window) {
    std::lock_guard<std::mutex> g(g_mx);
    HWND old = g_capture;
    // An unknown window leaves the capture as it was.
    if (Find(window)) g_capture = window;
    return old;
}

BOOL ReleaseCapture() {
    HWND old;
    {
        std::lock_guard<std::mutex> g(g_mx);
        old = g_capture;
        g_capture = nullptr;
    }
    // The old holder learns of the change only after the capture is already cleared.
    if (old) CallProc(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    std::lock_guard<std::mutex> g(g_mx);
    return g_capture;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    // The text functions go through the window procedure, so a subclass can answer them instead of
    // DefWindowProcA.
    return static_cast<BOOL>(SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")));
}

int GetWindowTextA(HWND window, LPSTR text, int size) {
    if (!text || size <= 0) return 0;
    return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthA(HWND window) { return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0)); }

// ---------------------------------------------------------------- window data

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    if (!w) return 0;
    if (index >= 0) {
        // For a dialog, the first three pointer-sized slots map onto dialog fields instead of the
        // extra bytes.
        if (w->isDialog && index < DLGWINDOWEXTRA && static_cast<size_t>(index) + sizeof(LONG_PTR) <= 3 * sizeof(LONG_PTR)) {
            if (index == DWLP_MSGRESULT) return w->msgResult;
            if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dlgProc);
            if (index == DWLP_USER) return w->dlgUser;
        }
        // An index with room for only a LONG returns that LONG sign-extended, and an index past
        // the end returns 0. On a 64-bit build with 12 extra bytes, index 8 reads bytes 8..11 and
        // index 4 reads bytes 4..11.
        if (static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
            if (static_cast<size_t>(index) + sizeof(LONG) <= w->extra.size()) {
                LONG v;
                std::memcpy(&v, &w->extra[static_cast<size_t>(index)], sizeof(v));
                return v;
            }
            return 0;
        }
        LONG_PTR v;
        std::memcpy(&v, &w->extra[static_cast<size_t>(index)], sizeof(v));
        return v;
    }
    switch (index) {
        case GWL_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWL_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWL_HWNDPARENT:
            // Gives the parent, falling back to the owner for a top-level window.
            return reinterpret_cast<LONG_PTR>(w->parent ? w->parent->handle : (w->owner ? w->owner->handle : nullptr));
        case GWL_ID:
            return w->id;
        case GWL_STYLE:
            // Casting through LONG makes style bits above bit 30 sign-extend as a 32-bit value
            // would.
            return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
        case GWL_USERDATA:
            return w->userData;
        default:
            return 0;
    }
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    if (!w) return 0;
    LONG_PTR old = 0;
    // Returns the old value. An index too far for even a LONG sets error 1413 and returns 0.
    if (index >= 0) {
        if (w->isDialog && (index == DWLP_MSGRESULT || index == DWLP_DLGPROC || index == DWLP_USER)) {
            // old ends up with the previous result, and msgResult takes the new value.
            if (index == DWLP_MSGRESULT) std::swap(old, w->msgResult), w->msgResult = value;
            if (index == DWLP_DLGPROC) {
                old = reinterpret_cast<LONG_PTR>(w->dlgProc);
                w->dlgProc = reinterpret_cast<DLGPROC>(value);
            }
            if (index == DWLP_USER) old = w->dlgUser, w->dlgUser = value;
            return old;
        }
        const size_t at = static_cast<size_t>(index);
        if (at + sizeof(LONG_PTR) <= w->extra.size()) {
            std::memcpy(&old, &w->extra[at], sizeof(old));
            std::memcpy(&w->extra[at], &value, sizeof(value));
        } else if (at + sizeof(LONG) <= w->extra.size()) {
            LONG o, v = static_cast<LONG>(value);
            std::memcpy(&o, &w->extra[at], sizeof(o));
            std::memcpy(&w->extra[at], &v, sizeof(v));
            old = o;
        } else {
            SetLastError(1413);  // ERROR_INVALID_INDEX
        }
        return old;
    }
    switch (index) {
        case GWL_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWL_ID:
            old = w->id;
            w->id = value;
            break;
        case GWL_STYLE:
            old = static_cast<LONG>(w->style);
            // Writing the style does not recompute the inset or repaint. SetWindowPos with
            // SWP_FRAMECHANGED does that.
            w->style = static_cast<DWORD>(value);
            break;
        case GWL_EXSTYLE:
            old = static_cast<LONG>(w->exStyle);
            w->exStyle = static_cast<DWORD>(value);
            break;
        case GWL_USERDATA:
            old = w->userData;
            w->userData = value;
            break;
        case GWL_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            break;
        // Other negative indices, GWL_HWNDPARENT included, change nothing and return 0.
        default:
            break;
    }
    return old;
}

LONG GetWindowLongA(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrA(window, index)); }
// The 32-bit forms truncate the pointer-sized values.
LONG SetWindowLongA(HWND window, int index, LONG value) {
    return static_cast<LONG>(SetWindowLongPtrA(window, index, value));
}

// ---------------------------------------------------------------- messages

DWORD GetCurrentThreadId() {
    // This is the same id QueueLocked stores for the thread's queue, assigned on first use.
    if (!t_threadId) t_threadId = g_nextThreadId++;
    return t_threadId;
}

DWORD GetMessageTime() { return t_messageTime; }

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::unique_lock<std::mutex> lk(g_mx);
    Wnd* w = Find(window);
    if (!w) return 0;
    Queue* me = QueueLocked();
    // A window of the calling thread is called directly, with sendDepth counting the nesting.
    if (w->queue == me) {
        lk.unlock();
        ++me->sendDepth;
        const LRESULT r = CallProc(window, message, wParam, lParam);
        --me->sendDepth;
        return r;
    }
    // Another thread's window: its thread runs the procedure; meanwhile this
    // thread answers what is sent to it, so two threads sending to each
    // other do not deadlock.
    SentMessage s{window, message, wParam, lParam};
    s.from = me;
    Queue* target = w->queue;
    target->sent.push_back(&s);
    target->cv.notify_all();
    while (!s.done) {
        if (!me->sent.empty()) {
            RunSent(lk, me);
            continue;
        }
        // If the window is destroyed while the sender waits, the request is withdrawn from the
        // target queue and 0 is returned.
        if (!Find(window)) {
            auto& d = target->sent;
            d.erase(std::remove(d.begin(), d.end(), &s), d.end());
            return 0;
        }
        // Wakes at least every 50 ms to check the window again even without a notify.
        me->cv.wait_for(lk, std::chrono::milliseconds(50));
    }
    return s.result;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> g(g_mx);
    Queue* q = nullptr;
    // A null window posts a thread message to the caller's own queue, and an unknown window fails.
    // pt records the cursor at post time.
    if (!window) {
        q = QueueLocked();
    } else if (Wnd* w = Find(window)) {
        q = w->queue;
    }
    if (!q) return FALSE;
    q->posted.push_back(MSG{window, message, wParam, lParam, NowMs(), g_cursor});
    q->cv.notify_all();
    return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> g(g_mx);
    // Only threads that already have a queue can receive.
    for (auto& [id, q] : g_queues) {
        if (q->threadId == threadId) {
            q->posted.push_back(MSG{nullptr, message, wParam, lParam, NowMs(), g_cursor});
            q->cv.notify_all();
            return TRUE;
        }
    }
    return FALSE;
}

void PostQuitMessage(int exitCode) {
    std::lock_guard<std::mutex> g(g_mx);
    Queue* q = QueueLocked();
    // Quit is a flag, not a queued message. A second call overwrites the code, and the flag is
    // delivered once, after the posted messages.
    q->quit = true;
    q->quitCode = exitCode;
    q->cv.notify_all();
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    // A null msg gives -1. Otherwise the call blocks, and 0 is returned only for WM_QUIT.
    if (!msg) return -1;
    NextMessage(msg, window, filterMin, filterMax, true, true, INT64_MAX);
    return msg->message != WM_QUIT;
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    if (!msg) return FALSE;
    return NextMessage(msg, window, filterMin, filterMax, (remove & PM_REMOVE) != 0, false, INT64_MAX);
}

BOOL WaitMessage() {
    MSG m;
    // Peeks without removing and returns once something is ready; sent messages are run on the
    // way.
    NextMessage(&m, nullptr, 0, 0, false, true, INT64_MAX);
    return TRUE;
}

BOOL InSendMessage() { return FALSE; }

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || msg->message != WM_KEYDOWN) return FALSE;
    const int vk = static_cast<int>(msg->wParam);
    // Only Return, Escape, Tab, Space and the codes '0' through 'Z' produce WM_CHAR, posted with
    // the key code itself, so 'A' stays 'A' whatever the shift state.
    if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_TAB || vk == VK_SPACE || (vk >= '0' && vk <= 'Z')) {
        PostMessageA(msg->hwnd, WM_CHAR, static_cast<WPARAM>(vk), msg->lParam);
        return TRUE;
    }
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    // Thread messages, which have no window, are not dispatched.
    if (!msg || !msg->hwnd) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        {
            std::lock_guard<std::mutex> g(g_mx);
            bool live = false;
            // A TIMERPROC in lParam is called only if this thread's queue still holds that timer,
            // and it gets the message time as its last argument in place of the window procedure.
            for (const Timer& t : QueueLocked()->timers) live |= t.hwnd == msg->hwnd && t.id == msg->wParam;
            if (!live) return 0;
        }
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (msg->message == WM_TIMER) {
        std::lock_guard<std::mutex> g(g_mx);
        bool live = false;
        for (const Timer& t : QueueLocked()->timers) live |= t.hwnd == msg->hwnd && t.id == msg->wParam;
        if (!live) return 0;  // killed after it was fetched
    }
    return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

// Any message not listed returns 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
            if (cs && cs->lpszName) {
                std::lock_guard<std::mutex> g(g_mx);
                if (Wnd* w = Find(window)) w->text = cs->lpszName;
            }
            // TRUE lets creation go on after the title is stored.
            return TRUE;
        }
        case WM_SETTEXT: {
            std::lock_guard<std::mutex> g(g_mx);
            Wnd* w = Find(window);
            if (!w) return FALSE;
            w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            // Only a window with a full caption marks its frame for repainting when the text
            // changes.
            if ((w->style & WS_CAPTION) == WS_CAPTION && VisibleChain(w)) {
                w->ncDirty = true;
                w->queue->cv.notify_all();
            }
            return TRUE;
        }
        case WM_GETTEXT: {
            std::lock_guard<std::mutex> g(g_mx);
            Wnd* w = Find(window);
            auto* out = reinterpret_cast<LPSTR>(lParam);
            if (!w || !out || wParam == 0) return 0;
            // wParam 5 with "Hello world" copies "Hell" and returns 4.
            const size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
            std::memcpy(out, w->text.data(), n);
            out[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard<std::mutex> g(g_mx);
            Wnd* w = Find(window);
            return w ? static_cast<LRESULT>(w->text.size()) : 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint empties the update region, so the default handling of WM_PAINT stops
            // further paint messages.
            BeginPaint(window, &ps);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_NCPAINT:
            PaintNonClient(window);
            return 0;
        case WM_ERASEBKGND: {
            HBRUSH brush = nullptr;
            {
                std::lock_guard<std::mutex> g(g_mx);
                Wnd* w = Find(window);
                if (!w) return 0;
                brush = w->cls->wc.hbrBackground;
            }
            if (!brush) return 0;
            auto dc = reinterpret_cast<HDC>(wParam);
            RECT r;
            GetClientRect(window, &r);
            const auto v = reinterpret_cast<uintptr_t>(brush);
            // Values 1 to 31 are a system colour index plus one, so 6 selects colour index 5.
            if (v > 0 && v <= 31) brush = GetSysColorBrush(static_cast<int>(v - 1));
            FillRect(dc, &r, brush);
            // Returning 1 makes BeginPaint set fErase to FALSE.
            return 1;
        }
        case WM_WINDOWPOSCHANGED: {
            auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
            if (!wp) return 0;
            RECT c;
            GetClientRect(window, &c);
            if (!(wp->flags & SWP_NOSIZE)) CallProc(window, WM_SIZE, 0, MAKELPARAM(c.right, c.bottom));
            if (!(wp->flags & SWP_NOMOVE)) {
                POINT o{0, 0};
                ClientToScreen(window, &o);
                HWND p = nullptr;
                {
                    std::lock_guard<std::mutex> g(g_mx);
                    Wnd* w = Find(window);
                    if (w && w->parent) p = w->parent->handle;
                }
                if (p) ScreenToClient(p, &o);
                CallProc(window, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
            }
            return 0;
        }
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SETCURSOR:
        case WM_MOUSEACTIVATE:
            return 0;
        case WM_NCHITTEST:
            // Every point counts as client area.
            return 1;  // HTCLIENT
        case WM_SETFONT: {
            std::lock_guard<std::mutex> g(g_mx);
            if (Wnd* w = Find(window)) w->font = reinterpret_cast<HFONT>(wParam);
            return 0;
        }
        case WM_GETFONT: {
            std::lock_guard<std::mutex> g(g_mx);
            Wnd* w = Find(window);
            return w ? reinterpret_cast<LRESULT>(w->font) : 0;
        }
        default:
            return 0;
    }
}

// ---------------------------------------------------------------- painting

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
    if (!paint) return nullptr;
    // The frame is painted first with the lock released. Then the update region is taken and
    // cleared, and the DC is clipped to where that region is also visible. rcPaint holds its
    // bounds in client coordinates.
    std::memset(paint, 0, sizeof(*paint));
    bool nc = false;
    {
        std::lock_guard<std::mutex> g(g_mx);
        Wnd* w = Find(window);
        if (!w) return nullptr;
        nc = w->ncDirty;
        w->ncDirty = false;
    }
    if (nc) CallProc(window, WM_NCPAINT, 1, 0);
    HDC dc = nullptr;
    bool erase = false;
    {
        std::lock_guard<std::mutex> g(g_mx);
        Wnd* w = Find(window);
        if (!w) return nullptr;
        Region area = w->update;
        // The region is cleared before drawing, so invalidations made during painting stay for the
        // next WM_PAINT.
        w->update = Region{};
        erase = w->erase;
        w->erase = false;
        const RECT c = ClientScreenRect(w);
        Region clip = Visible(w, true);
        Region upd = area;
        upd.Offset(c.left, c.top);
        Region both;
        // Each update rectangle is shifted to screen coordinates and cut down to the visible
        // region.
        for (const RECT& u : upd.rects) {
            Region part = clip;
            part.Intersect(u);
            for (const RECT& r : part.rects) both.Add(r);
        }
        paint->rcPaint = area.Bounds();
        dc = gdiinternal::CreateScreenDC(window, POINT{c.left, c.top}, both.rects);
    }
    paint->hdc = dc;
    // fErase is TRUE when WM_ERASEBKGND returned 0, meaning the erase is still to be done.
    if (erase && dc) paint->fErase = CallProc(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (paint && paint->hdc) gdiinternal::ReleaseScreenDC(paint->hdc);
    return TRUE;
}

HDC GetDC(HWND window) {
    std::lock_guard<std::mutex> g(g_mx);
    // A null or desktop window gets the whole screen, not clipped by windows. A window DC is
    // clipped to the visible client area but not to the update region.
    if (!window || window == GetDesktopWindow()) {
        return gdiinternal::CreateScreenDC(
            nullptr, POINT{0, 0}, {RECT{0, 0, gdiinternal::ScreenWidth(), gdiinternal::ScreenHeight()}});
    }
    Wnd* w = Find(window);
    if (!w) return nullptr;
    const RECT c = ClientScreenRect(w);
    return gdiinternal::CreateScreenDC(window, POINT{c.left, c.top}, Visible(w, true).rects);
}

HDC GetWindowDC(HWND window) {
    std::lock_guard<std::mutex> g(g_mx);
    if (!window) return nullptr;
    Wnd* w = Find(window);
    if (!w) return nullptr;
    const RECT r = WindowScreenRect(w);
    // The origin is the window's top-left corner, so the frame lies inside the DC.
    return gdiinternal::CreateScreenDC(window, POINT{r.left, r.top}, Visible(w, false).rects);
}

int ReleaseDC(HWND, HDC dc) { return gdiinternal::ReleaseScreenDC(dc) ? 1 : 0; }

BOOL RedrawWindow(HWND window, const RECT* rect, HRGN, UINT flags) {
    {
        std::lock_guard<std::mutex> g(g_mx);
        Wnd* w = Find(window);
        if (!w) return FALSE;
        RECT c = ClientScreenRect(w);
        RECT full{0, 0, c.right - c.left, c.bottom - c.top};
        // rect is in client coordinates and is clipped to the client area. Children are included
        // with RDW_ALLCHILDREN, or when the parent lacks WS_CLIPCHILDREN and RDW_NOCHILDREN is not
        // given.
        const RECT area = rect ? Intersection(*rect, full) : full;
        const bool children = (flags & RDW_ALLCHILDREN) || (!(w->style & WS_CLIPCHILDREN) && !(flags & RDW_NOCHILDREN));
        std::vector<std::pair<Wnd*, RECT>> todo{{w, area}};
        while (!todo.empty()) {
            auto [x, a] = todo.back();
            todo.pop_back();
            if (flags & RDW_INVALIDATE) {
                x->update.Add(a);
                if (flags & RDW_ERASE) x->erase = true;
                if (flags & RDW_FRAME) x->ncDirty = true;
            } else if (flags & RDW_VALIDATE) {
                x->update.Subtract(a);
                // Validating clears the erase flag only once the whole region is gone.
                if (x->update.Empty()) x->erase = false;
            }
            if (x->queue) x->queue->cv.notify_all();
            // Only the first level is tested against w, so once children are included every deeper
            // level follows.
            if (!children && x == w) continue;
            const RECT xc = ClientScreenRect(x);
            for (Wnd* k : x->children) {
                if (!(k->style & WS_VISIBLE)) continue;
                const RECT kc = ClientScreenRect(k);
                // With the parent client at (100,50), the child client at (120,70) and area
                // {0,0,50,50}, the child gets {-20,-20,30,30}, clipped to {0,0,30,30}.
                RECT ka{a.left + xc.left - kc.left, a.top + xc.top - kc.top, a.right + xc.left - kc.left,
                        a.bottom + xc.top - kc.top};
                ka = Intersection(ka, RECT{0, 0, kc.right - kc.left, kc.bottom - kc.top});
                if (!RectEmpty(ka)) todo.push_back({k, ka});
            }
        }
    }
    // RDW_UPDATENOW paints this window at once through UpdateWindow; its children are not painted
    // here.
    if (flags & RDW_UPDATENOW) UpdateWindow(window);
    return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    if (!window) {
        std::lock_guard<std::mutex> g(g_mx);
        // A null window repaints the whole screen, desktop included.
        ExposeLocked(RECT{0, 0, gdiinternal::ScreenWidth(), gdiinternal::ScreenHeight()});
        return TRUE;
    }
    return RedrawWindow(window, rect, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL ValidateRect(HWND window, const RECT* rect) {
    // Validation never reaches children.
    return RedrawWindow(window, rect, nullptr, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL) {
    std::lock_guard<std::mutex> g(g_mx);
    Wnd* w = Find(window);
    if (!w) return FALSE;
    // The bounds are in client coordinates. A dirty frame alone does not count.
    if (rect) *rect = w->update.Bounds();
    return !w->update.Empty();
}

BOOL UpdateWindow(HWND window) {
    bool needs;
    {
        std::lock_guard<std::mutex> g(g_mx);
        Wnd* w = Find(window);
        if (!w) return FALSE;
        needs = (!w->update.Empty() || w->ncDirty) && VisibleChain(w);
    }
    // Sent through SendMessageA, so another thread's window is painted on its own thread.
    if (needs) SendMessageA(window, WM_PAINT, 0, 0);
    return TRUE;
}

// ---------------------------------------------------------------- rectangles

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}
BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }
BOOL CopyRect(LPRECT to, const RECT* from) {
    if (!to || !from) return FALSE;
    *to = *from;
    return TRUE;
}
// A null rectangle counts as empty.
BOOL IsRectEmpty(const RECT* rect) { return !rect || RectEmpty(*rect); }
BOOL PtInRect(const RECT* rect, POINT p) {
    // Right and bottom edges are exclusive.
    return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}
BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    *out = Intersection(*a, *b);
    return !RectEmpty(*out);
}
BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    // An empty input is ignored, so {0,0,0,5} with {2,2,4,4} gives {2,2,4,4}.
    if (RectEmpty(*a)) {
        *out = RectEmpty(*b) ? RECT{0, 0, 0, 0} : *b;
    } else if (RectEmpty(*b)) {
        *out = *a;
    } else {
        *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
    }
    return !RectEmpty(*out);
}
BOOL OffsetRect(LPRECT rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}
BOOL InflateRect(LPRECT rect, int dx, int dy) {
    if (!rect) return FALSE;
    // A negative dx or dy shrinks the rectangle.
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}
BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// ---------------------------------------------------------------- timers

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    std::lock_guard<std::mutex> g(g_mx);
    Queue* q = nullptr;
    // A window timer lives on the window's queue under the caller's id. A windowless timer lives
    // on the caller's queue and gets a fresh id counting up from 0x7FFF0001.
    if (window) {
        Wnd* w = Find(window);
        if (!w) return 0;
        q = w->queue;
    } else {
        q = QueueLocked();
        static UINT_PTR nextId = 0x7FFF0000;
        id = ++nextId;
    }
    // The period is at least 10 ms, in 100 ns units, so 0 or 5 ms becomes 100000.
    const int64_t period = std::max<int64_t>(static_cast<int64_t>(std::max(elapseMs, 10u)) * 10000, 1);
    for (Timer& t : q->timers) {
        // The same window and id replace the old timer and restart its countdown from now.
        if (t.hwnd == window && t.id == id) {
            t.period = period;
            t.due = Now() + period;
            t.proc = proc;
            return window ? 1 : id;
        }
    }
    q->timers.push_back(Timer{window, id, period, Now() + period, proc});
    // The wake-up lets a waiting thread shorten its sleep to the new due time.
    q->cv.notify_all();
    return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    std::lock_guard<std::mutex> g(g_mx);
    // Every queue is searched. A windowless timer is killed with a null window and the id SetTimer
    // returned.
    for (auto& [tid, q] : g_queues) {
        auto& ts = q->timers;
        for (auto it = ts.begin(); it != ts.end(); ++it) {
            if (it->hwnd == window && it->id == id) {
                ts.erase(it);
                return TRUE;
            }
        }
    }
    return FALSE;
}

// ---------------------------------------------------------------- metrics

int GetSystemMetrics(int index) {
    // Only the screen size varies; every other value is fixed. The full-screen height is the
    // screen height less one 19-pixel caption.
    const int w = gdiinternal::ScreenWidth(), h = gdiinternal::ScreenHeight();
    switch (index) {
        case SM_CXSCREEN:
        case SM_CXFULLSCREEN:
            return w;
        case SM_CYSCREEN:
            return h;
        case SM_CYFULLSCREEN:
            return h - 19;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return 16;
        case SM_CYCAPTION:
        case SM_CYMENU:
            return 19;
        case SM_CXBORDER:
        case SM_CYBORDER:
        case SM_MOUSEPRESENT:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CXFRAME:
        case SM_CYFRAME:
            return 4;
        case SM_CXEDGE:
        case SM_CYEDGE:
            return 2;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR:
            return 32;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------- cursors

namespace {
// Each cursor handle is the address of its static entry, so the same name always gives the same
// handle.
struct CursorObject {
    uintptr_t id;
};
CursorObject g_cursors[] = {{32512}, {32513}, {32514}, {32515}, {32649}};
}  // namespace

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    // Only the built-in ids listed in g_cursors load, and only with a null instance; any other
    // name gives null.
    if (instance) return nullptr;  // modules carry no cursors here
    const auto v = reinterpret_cast<uintptr_t>(name);
    for (CursorObject& c : g_cursors) {
        if (c.id == v) return reinterpret_cast<HCURSOR>(&c);
    }
    return nullptr;
}

// Always null.
HICON LoadIconA(HINSTANCE, LPCSTR) { return nullptr; }

HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
    std::vector<uint8_t> dib;
    if (!win32internal::LoadBitmapResource(instance, name, &dib) || dib.size() < sizeof(BITMAPINFOHEADER)) return nullptr;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), sizeof h);
    // The pixels follow the header, the optional masks and the colour table. An 8-bit bitmap with
    // biClrUsed 0 starts at 40 + 4*256 = 1064. BI_BITFIELDS with a plain 40-byte header adds 12
    // mask bytes.
    size_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? size_t(1) << h.biBitCount : 0);
    size_t masks = h.biCompression == BI_BITFIELDS && h.biSize == sizeof(BITMAPINFOHEADER) ? 12 : 0;
    const size_t bits = h.biSize + masks + 4 * colours;
    // The pixel offset must fall inside the resource data.
    if (bits >= dib.size()) return nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP b = CreateDIBitmap(screen, &h, CBM_INIT, dib.data() + bits, reinterpret_cast<const BITMAPINFO*>(dib.data()),
                               DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    return b;
}

HCURSOR SetCursor(HCURSOR cursor) {
    std::lock_guard<std::mutex> g(g_mx);
    HCURSOR old = g_cursorShape;
    g_cursorShape = cursor;
    return old;
}

HCURSOR GetCursor() {
    std::lock_guard<std::mutex> g(g_mx);
    return g_cursorShape;
}

int ShowCursor(BOOL show) {
    std::lock_guard<std::mutex> g(g_mx);
    // The counter may go negative and is returned after the change.
    g_cursorCount += show ? 1 : -1;
    return g_cursorCount;
}

BOOL GetCursorPos(LPPOINT point) {
    if (!point) return FALSE;
    std::lock_guard<std::mutex> g(g_mx);
    *point = g_cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    // Moving the cursor posts a mouse move, as a simulated user would.
    win32sim::MouseMove(x, y);
    return TRUE;
}

BOOL MessageBeep(UINT) { return TRUE; }

// ---------------------------------------------------------------- simulation

namespace win32sim {

void SetScreenSize(int width, int height) {
    std::lock_guard<std::mutex> g(g_mx);
    gdiinternal::SetScreenSize(width, height);
    // The whole new screen is repainted, desktop included.
    ExposeLocked(RECT{0, 0, width, height});
}

Picture Screenshot() {
    Picture p;
    p.width = gdiinternal::ScreenWidth();
    p.height = gdiinternal::ScreenHeight();
    p.pixels = gdiinternal::ScreenPixels(RECT{0, 0, p.width, p.height});
    return p;
}

Picture WindowShot(HWND window, bool clientOnly) {
    Picture p;
    RECT r{};
    {
        std::lock_guard<std::mutex> g(g_mx);
        Wnd* w = Find(window);
        if (!w) return p;
        r = clientOnly ? ClientScreenRect(w) : WindowScreenRect(w);
    }
    // The shot is clipped to the screen, so a window entirely off screen gives a 0x0 picture.
    r = Intersection(r, RECT{0, 0, gdiinternal::ScreenWidth(), gdiinternal::ScreenHeight()});
    p.width = r.right - r.left;
    p.height = r.bottom - r.top;
    p.pixels = gdiinternal::ScreenPixels(r);
    return p;
}

void MouseMove(int x, int y) {
    std::lock_guard<std::mutex> g(g_mx);
    g_cursor = POINT{x, y};
    // The capture holder gets every move, even when disabled; otherwise the window under the point
    // does. The message waits in the target thread's input list until that thread pumps.
    Wnd* target = g_capture ? Find(g_capture) : FromPointLocked(g_cursor);
    if (target && (!(target->style & WS_DISABLED) || g_capture)) {
        PostInput(target->handle, WM_MOUSEMOVE, g_buttonDown ? MK_LBUTTON : 0, g_cursor);
    }
}

void MouseDown() {
    std::lock_guard<std::mutex> g(g_mx);
    g_buttonDown = true;
    Wnd* target = g_capture ? Find(g_capture) : FromPointLocked(g_cursor);
    // A disabled target gets no button-down, even when it holds the capture.
    if (target && !(target->style & WS_DISABLED)) PostInput(target->handle, WM_LBUTTONDOWN, MK_LBUTTON, g_cursor);
}

void MouseUp() {
    std::lock_guard<std::mutex> g(g_mx);
    g_buttonDown = false;
    Wnd* target = g_capture ? Find(g_capture) : FromPointLocked(g_cursor);
    if (target && (!(target->style & WS_DISABLED) || g_capture)) PostInput(target->handle, WM_LBUTTONUP, 0, g_cursor);
}

void MouseClick(int x, int y) {
    // Three messages are queued; none is handled until the target's thread pumps.
    MouseMove(x, y);
    MouseDown();
    MouseUp();
}

POINT CentreOf(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    // Integer halves: {0,0,101,51} gives (50,25).
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void PumpMessages(double platformMs) {
    // With a positive time the pump waits until that much platform time has passed. Otherwise it
    // handles what is ready now and returns.
    const int64_t deadline = Now() + static_cast<int64_t>(platformMs * 10000.0);
    MSG m;
    for (;;) {
        if (!NextMessage(&m, nullptr, 0, 0, true, platformMs > 0, platformMs > 0 ? deadline : INT64_MAX)) return;
        if (m.message == WM_QUIT) {
            // WM_QUIT is posted again so an outer loop also sees it.
            PostQuitMessage(static_cast<int>(m.wParam));
            return;
        }
        std::vector<HWND> dialogs;
        {
            std::lock_guard<std::mutex> g(g_mx);
            // The modeless list is copied under the lock because IsDialogMessageA may change it,
            // and those dialogs get each message first.
            dialogs = QueueLocked()->modeless;
        }
        bool done = false;
        for (HWND d : dialogs) {
            if (IsDialogMessageA(d, &m)) {
                done = true;
                break;
            }
        }
        if (!done) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> g(g_mx);
    g_boxHandler = std::move(handler);
}

size_t SentMessagesWaiting(DWORD threadId) {
    std::lock_guard<std::mutex> g(g_mx);
    for (auto& [id, q] : g_queues) {
        // A thread without a queue reports 0.
        if (q->threadId == threadId) return q->sent.size();
    }
    return 0;
}

size_t LiveWindows() {
    std::lock_guard<std::mutex> g(g_mx);
    return g_windows.size();
}

size_t RegisteredClasses() {
    std::lock_guard<std::mutex> g(g_mx);
    size_t n = 0;
    // Counts user classes only.
    for (auto& c : g_classes) n += !c->system;
    return n;
}

int CursorShowCount() {
    std::lock_guard<std::mutex> g(g_mx);
    return g_cursorCount;
}

HCURSOR CurrentCursor() { return GetCursor(); }

void ResetUser() {
    // Top-level windows are destroyed one at a time, topmost first, taking the lock again each
    // time because destruction runs procedures that may create or destroy windows.
    for (;;) {
        HWND h = nullptr;
        {
            std::lock_guard<std::mutex> g(g_mx);
            if (g_top.empty()) break;
            h = g_top.front()->handle;
        }
        DestroyWindow(h);
    }
    std::lock_guard<std::mutex> g(g_mx);
    // User classes without windows are removed and system classes stay.
    g_classes.erase(std::remove_if(g_classes.begin(), g_classes.end(),
                                   [](const std::unique_ptr<WndClass>& c) { return !c->system && c->windows == 0; }),
                    g_classes.end());
    // Queue contents are cleared, but the queues, their thread ids and any pending sends remain.
    for (auto& [id, q] : g_queues) {
        q->posted.clear();
        q->input.clear();
        q->timers.clear();
        q->quit = false;
        q->modeless.clear();
    }
    g_capture = g_focus = g_active = nullptr;
    g_cursorCount = 0;
    g_cursorShape = nullptr;
    g_buttonDown = false;
    g_cursor = POINT{0, 0};
}

}  // namespace win32sim

namespace userinternal {
// Returns a copy, so the caller runs the handler without holding g_mx.
win32sim::MessageBoxHandler BoxHandler() {
    std::lock_guard<std::mutex> g(g_mx);
    return g_boxHandler;
}
}  // namespace userinternal
