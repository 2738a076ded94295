// Modal dialogs without a window system: the template (from the module's
// resource script) gives the controls, the dialog procedure gets the messages
// the user's actions would cause, and a test hook plays the user.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>

#include "platform/win32/module_internal.h"
#include "platform/win32/windows.h"

namespace {

constexpr uint32_t kWindowMagic = 0x57494E44u;  // "WIND"

struct Dialog;

struct Window {
    uint32_t magic = kWindowMagic;
    Dialog* dialog = nullptr;
    const win32sim::DialogControl* control = nullptr;  // null for the dialog itself
    std::string text;
    int scrollMin = 0, scrollMax = 0, scrollPos = 0;
};

struct Dialog {
    Window self;
    win32sim::DialogTemplate tpl;
    std::vector<std::unique_ptr<Window>> controls;
    DLGPROC proc = nullptr;
    bool ended = false;
    INT_PTR result = 0;
};

std::mutex g_lock;  // guards the records below, never held while a procedure runs
std::set<const Window*> g_windows;
win32sim::DialogHandler g_handler;
std::vector<win32sim::DialogRun> g_runs;

Window* Live(HWND h) {
    std::lock_guard<std::mutex> g(g_lock);
    auto* w = reinterpret_cast<Window*>(h);
    return g_windows.count(w) && w->magic == kWindowMagic ? w : nullptr;
}

Dialog* DialogOf(HWND h) {
    Window* w = Live(h);
    return w && !w->control ? w->dialog : nullptr;
}

Window* Control(HWND dialog, int id) {
    Dialog* d = DialogOf(dialog);
    if (!d) return nullptr;
    for (auto& c : d->controls) {
        if (c->control->id == id) return c.get();
    }
    return nullptr;
}

// ---- resource script reader ----

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Splits a statement's arguments at top-level commas; quoted strings keep
// their quotes so that a caller can tell text from numbers.
bool SplitArgs(const std::string& s, std::vector<std::string>* out) {
    out->clear();
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted) {
            cur += c;
            if (c == '"') {
                if (i + 1 < s.size() && s[i + 1] == '"') {
                    ++i;  // "" is a quote inside the text
                } else {
                    quoted = false;
                }
            }
        } else if (c == '"') {
            quoted = true;
            cur += c;
        } else if (c == ',') {
            out->push_back(Trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (quoted) return false;
    out->push_back(Trim(cur));
    return true;
}

bool Unquote(const std::string& s, std::string* out) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    out->clear();
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        *out += s[i];
        if (s[i] == '"') ++i;
    }
    return true;
}

bool Number(const std::string& s, int* v) {
    const std::string u = Upper(Trim(s));
    if (u == "IDOK") return *v = IDOK, true;
    if (u == "IDCANCEL") return *v = IDCANCEL, true;
    if (u == "IDC_STATIC") return *v = -1, true;
    if (u.empty()) return false;
    char* end = nullptr;
    const long r = std::strtol(u.c_str(), &end, 0);
    if (*end != '\0') return false;
    *v = static_cast<int>(r);
    return true;
}

std::vector<std::string> Styles(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s + "|") {
        if (c == '|') {
            if (!Trim(cur).empty()) out.push_back(Trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

// One control statement: KIND args.
bool ParseControl(const std::string& kind, const std::string& rest, win32sim::DialogControl* c, std::string* error) {
    std::vector<std::string> a;
    if (!SplitArgs(rest, &a)) return *error = "unterminated text in " + kind, false;
    static const char* const kKnown[] = {"LTEXT", "RTEXT", "CTEXT", "SCROLLBAR", "PUSHBUTTON", "DEFPUSHBUTTON", "CONTROL"};
    if (std::find(std::begin(kKnown), std::end(kKnown), kind) == std::end(kKnown))
        return *error = "unknown control statement " + kind, false;
    c->kind = kind;
    size_t at = 0;
    const bool hasText = kind != "SCROLLBAR";
    if (hasText) {
        if (a.empty() || !Unquote(a[0], &c->text)) return *error = kind + " needs its text first", false;
        at = 1;
    }
    if (kind == "CONTROL") {
        // CONTROL "text", id, class, style, x, y, cx, cy
        if (a.size() < 8) return *error = "CONTROL needs text, id, class, style and a rectangle", false;
        std::string cls;
        if (!Unquote(a[2], &cls)) cls = a[2];
        c->cls = Upper(cls);
        c->styles = Styles(a[3]);
        if (!Number(a[1], &c->id) || !Number(a[4], &c->x) || !Number(a[5], &c->y) || !Number(a[6], &c->cx) ||
            !Number(a[7], &c->cy))
            return *error = "CONTROL with a bad number", false;
        return true;
    }
    if (a.size() < at + 5) return *error = kind + " needs an id and a rectangle", false;
    if (!Number(a[at], &c->id) || !Number(a[at + 1], &c->x) || !Number(a[at + 2], &c->y) ||
        !Number(a[at + 3], &c->cx) || !Number(a[at + 4], &c->cy))
        return *error = kind + " with a bad number", false;
    if (a.size() > at + 5) c->styles = Styles(a[at + 5]);
    if (kind == "LTEXT" || kind == "RTEXT" || kind == "CTEXT") {
        c->cls = "STATIC";
    } else if (kind == "SCROLLBAR") {
        c->cls = "SCROLLBAR";
    } else {
        c->cls = "BUTTON";
    }
    return true;
}

bool IsVertical(const win32sim::DialogControl& c) {
    return std::find(c.styles.begin(), c.styles.end(), "SBS_VERT") != c.styles.end();
}

}  // namespace

namespace win32sim {

bool ParseDialogTemplates(const std::string& text, std::vector<DialogTemplate>* out, std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    out->clear();
    DialogTemplate* cur = nullptr;
    bool inBody = false;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        // Comments: "//" outside quotes.
        bool quoted = false;
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (!quoted && line[i] == '/' && line[i + 1] == '/') {
                line.resize(i);
                break;
            }
        }
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t sp = line.find_first_of(" \t");
        const std::string first = Upper(line.substr(0, sp));
        const std::string rest = sp == std::string::npos ? "" : Trim(line.substr(sp));
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        if (inBody) {
            if (first == "END" || first == "}") {
                inBody = false;
                cur = nullptr;
                continue;
            }
            DialogControl c{};
            std::string why;
            if (!ParseControl(first, rest, &c, &why)) return fail(why);
            cur->controls.push_back(c);
            continue;
        }
        if (cur) {
            if (first == "BEGIN" || first == "{") {
                inBody = true;
            } else if (first == "STYLE" || first == "EXSTYLE") {
                // The look of the frame: nothing to keep headless.
            } else if (first == "CAPTION") {
                if (!Unquote(rest, &cur->caption)) return fail("CAPTION needs quoted text");
            } else if (first == "FONT") {
                std::vector<std::string> a;
                if (!SplitArgs(rest, &a) || a.size() < 2 || !Number(a[0], &cur->fontSize) || !Unquote(a[1], &cur->font))
                    return fail("FONT needs a size and a quoted face");
            } else {
                return fail("unexpected " + first + " in the dialog header");
            }
            continue;
        }
        // NAME DIALOG x, y, cx, cy
        const size_t sp2 = rest.find_first_of(" \t");
        const std::string kw = Upper(rest.substr(0, sp2));
        if (kw != "DIALOG" && kw != "DIALOGEX") return fail("expected NAME DIALOG x, y, cx, cy");
        std::vector<std::string> a;
        DialogTemplate t;
        t.name = line.substr(0, sp);
        if (!t.name.empty() && t.name.front() == '"') Unquote(t.name, &t.name);
        if (!SplitArgs(sp2 == std::string::npos ? "" : rest.substr(sp2), &a) || a.size() < 4 || !Number(a[0], &t.x) ||
            !Number(a[1], &t.y) || !Number(a[2], &t.cx) || !Number(a[3], &t.cy))
            return fail("DIALOG needs x, y, cx, cy");
        out->push_back(t);
        cur = &out->back();
    }
    if (inBody || cur) return *error = "dialog without END", false;
    return true;
}

void SetDialogHandler(DialogHandler handler) {
    std::lock_guard<std::mutex> g(g_lock);
    g_handler = std::move(handler);
}

const DialogTemplate* DialogTemplateOf(HWND dialog) {
    Dialog* d = DialogOf(dialog);
    return d ? &d->tpl : nullptr;
}

void ClickButton(HWND dialog, int id) {
    Dialog* d = DialogOf(dialog);
    if (!d || d->ended) return;
    Window* c = Control(dialog, id);
    d->proc(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(c));
}

void Scroll(HWND dialog, int barId, int code, int thumbPos) {
    Dialog* d = DialogOf(dialog);
    Window* bar = Control(dialog, barId);
    if (!d || d->ended || !bar || bar->control->cls != "SCROLLBAR") return;
    const UINT msg = IsVertical(*bar->control) ? WM_VSCROLL : WM_HSCROLL;
    d->proc(dialog, msg, MAKEWPARAM(code, thumbPos), reinterpret_cast<LPARAM>(bar));
}

std::string ControlText(HWND dialog, int id) {
    Window* c = Control(dialog, id);
    return c ? c->text : std::string();
}

std::vector<DialogRun> DialogRuns() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_runs;
}

}  // namespace win32sim

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND, DLGPROC proc, LPARAM initParam) {
    if (!proc || !templateName) return -1;
    std::string name;
    const auto v = reinterpret_cast<uintptr_t>(templateName);
    if (v < 0x10000) {
        name = "#" + std::to_string(v);  // MAKEINTRESOURCE
    } else {
        name = templateName;
    }
    std::string script;
    if (!win32internal::ModuleResourceScript(instance, &script)) return -1;
    std::vector<win32sim::DialogTemplate> templates;
    std::string error;
    if (!win32sim::ParseDialogTemplates(script, &templates, &error)) {
        OutputDebugStringA(("DialogBoxParam: resource script: " + error + "\n").c_str());
        return -1;
    }
    auto it = std::find_if(templates.begin(), templates.end(), [&](const win32sim::DialogTemplate& t) {
        return Upper(t.name) == Upper(name) || (name[0] == '#' && t.name == name.substr(1));
    });
    if (it == templates.end()) return -1;

    auto d = std::make_unique<Dialog>();
    d->tpl = *it;
    d->proc = proc;
    d->self.dialog = d.get();
    d->self.text = d->tpl.caption;
    for (const win32sim::DialogControl& c : d->tpl.controls) {
        auto w = std::make_unique<Window>();
        w->dialog = d.get();
        w->control = &c;
        w->text = c.text;
        d->controls.push_back(std::move(w));
    }
    win32sim::DialogHandler handler;
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_windows.insert(&d->self);
        for (auto& c : d->controls) g_windows.insert(c.get());
        handler = g_handler;
    }
    HWND h = reinterpret_cast<HWND>(&d->self);
    proc(h, WM_INITDIALOG, 0, initParam);
    if (!d->ended && handler) handler(h);
    if (!d->ended) win32sim::ClickButton(h, IDCANCEL);  // the user gives up: Escape
    const INT_PTR result = d->ended ? d->result : -1;
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_windows.erase(&d->self);
        for (auto& c : d->controls) g_windows.erase(c.get());
        g_runs.push_back({d->tpl.name, result});
    }
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    Dialog* d = DialogOf(dialog);
    if (!d) return FALSE;
    d->ended = true;
    d->result = result;
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) { return reinterpret_cast<HWND>(Control(dialog, id)); }

int GetDlgCtrlID(HWND control) {
    Window* w = Live(control);
    return w && w->control ? w->control->id : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    Window* c = Control(dialog, id);
    if (!c) return FALSE;
    c->text = text ? text : "";
    return TRUE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
    Window* c = Control(dialog, id);
    if (!c || !text || size <= 0) return 0;
    return static_cast<UINT>(GetWindowTextA(reinterpret_cast<HWND>(c), text, size));
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    Window* w = Live(window);
    if (!w) return FALSE;
    w->text = text ? text : "";
    return TRUE;
}

int GetWindowTextA(HWND window, LPSTR text, int size) {
    Window* w = Live(window);
    if (!w || !text || size <= 0) return 0;
    const int n = static_cast<int>(std::min<size_t>(w->text.size(), static_cast<size_t>(size - 1)));
    std::memcpy(text, w->text.data(), static_cast<size_t>(n));
    text[n] = '\0';
    return n;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Dialog* d = DialogOf(window);
    if (!d) return 0;
    return d->proc(window, message, wParam, lParam);
}

namespace {
Window* Bar(HWND window, int bar) {
    Window* w = Live(window);
    return w && bar == SB_CTL && w->control && w->control->cls == "SCROLLBAR" ? w : nullptr;
}
}  // namespace

int SetScrollPos(HWND window, int bar, int pos, BOOL) {
    Window* w = Bar(window, bar);
    if (!w) return 0;
    const int previous = w->scrollPos;
    w->scrollPos = std::clamp(pos, w->scrollMin, std::max(w->scrollMin, w->scrollMax));
    return previous;
}

int GetScrollPos(HWND window, int bar) {
    Window* w = Bar(window, bar);
    return w ? w->scrollPos : 0;
}

BOOL SetScrollRange(HWND window, int bar, int minPos, int maxPos, BOOL) {
    Window* w = Bar(window, bar);
    if (!w) return FALSE;
    w->scrollMin = minPos;
    w->scrollMax = maxPos;
    w->scrollPos = std::clamp(w->scrollPos, minPos, std::max(minPos, maxPos));
    return TRUE;
}

BOOL GetScrollRange(HWND window, int bar, LPINT minPos, LPINT maxPos) {
    Window* w = Bar(window, bar);
    if (!w || !minPos || !maxPos) return FALSE;
    *minPos = w->scrollMin;
    *maxPos = w->scrollMax;
    return TRUE;
}
