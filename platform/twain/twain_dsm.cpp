// The source manager. The lock guards its records only: it is never held while
// a source's DS_Entry, the module loader or the dialog runs, because a source
// calls back into DSM_Entry (its notifications) from inside its own triplets.
#include "platform/twain/twain_dsm.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/machine.h"
#include "platform/win32/user_internal.h"
#include "platform/win32/windows.h"

namespace {

// Posted to the application's window for a source's notification; in the
// range of registered messages, so it meets none of the application's own.
constexpr UINT kNotifyMessage = 0xC7A1;
// The profile file, section and key where the selection dialog stores the chosen source's Windows
// path. DefaultIndex reads that path back and compares it without regard to case.
constexpr char kIniFile[] = "TWAIN.INI";
constexpr char kIniSection[] = "TWAIN";
constexpr char kIniDefault[] = "Default Source";

// One installed source as Scan reports it. A source that is not open carries the identity its
// module returned, with Id set to zero. An open source carries the identity from its open record,
// Id included.
struct Found {
    TW_IDENTITY identity;
    std::string path;  // Windows path of the .ds module
};

// A source loaded for one application. The module stays loaded until MSG_CLOSEDS succeeds or
// ResetSourceManager runs. app is the Id of the session that opened it. FindOpen matches on both
// app and identity.Id.
struct OpenSource {
    TW_IDENTITY identity;
    std::string path;
    HMODULE module;
    DSENTRYPROC entry;
    TW_UINT32 app;
};

// One session, keyed by the Id that MSG_OPENDSM hands out. window is both the selection dialog's
// owner and the target of the session's notifications. condition is what DAT_STATUS reads back for
// this session.
struct App {
    HWND window = nullptr;
    std::vector<Found> found;  // the list GETFIRST took, walked by GETNEXT
    size_t next = 0;
    TW_UINT16 condition = TWCC_SUCCESS;
};

// A notification that has been posted but not yet handed over. serial travels as the posted
// message's lParam, so Relay can match the message it is shown back to this record.
struct Notification {
    TW_UINT32 app, source;
    TW_UINT16 msg;
    LPARAM serial;
};

// nextId numbers applications and sources from one counter, so no session Id equals a source Id
// until a reset.
struct Manager {
    std::mutex lock;
    TW_UINT32 nextId = 1;
    std::map<TW_UINT32, App> apps;
    std::vector<OpenSource> open;
    std::vector<Notification> pending;
    LPARAM nextSerial = 1;
    TW_UINT16 strayCondition = TWCC_SUCCESS;  // for callers that have no session
};

// A function-local static: it is built on first use and shared by every DSM_Entry call, whichever
// thread makes it.
Manager& M() {
    static Manager m;
    return m;
}

// Lower-case copy, used to compare paths and extensions without case. The cast to unsigned char
// keeps bytes above 127 from reaching tolower as negative values.
std::string Folded(std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

// Product names are TW_STR32: at most 33 characters and a NUL.
std::string Name(const TW_IDENTITY& id) {
    // Stops at the first NUL, or takes the whole array when there is none. A name that fills the
    // field therefore still comes out bounded.
    return std::string(id.ProductName, std::find(std::begin(id.ProductName), std::end(id.ProductName), '\0'));
}

// The condition the caller reads back with DAT_STATUS (lock held).
TW_UINT16& ConditionOf(Manager& m, const TW_IDENTITY* origin) {
    // A null origin, or an Id with no session, falls back to strayCondition. A caller without a
    // session still reads back its last failure that way.
    auto it = origin ? m.apps.find(TW_UINT32{origin->Id}) : m.apps.end();
    return it == m.apps.end() ? m.strayCondition : it->second.condition;
}

// Takes the lock itself, so no caller may hold it. It stores the condition where that caller's
// DAT_STATUS will find it and passes rc through unchanged.
TW_UINT16 Answer(const TW_IDENTITY* origin, TW_UINT16 rc, TW_UINT16 condition) {
    Manager& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    ConditionOf(m, origin) = condition;
    return rc;
}
TW_UINT16 Fail(const TW_IDENTITY* origin, TW_UINT16 condition) { return Answer(origin, TWRC_FAILURE, condition); }
TW_UINT16 Succeed(const TW_IDENTITY* origin, TW_UINT16 rc = TWRC_SUCCESS) { return Answer(origin, rc, TWCC_SUCCESS); }

// Why a triplet names no source of this application (lock held): none open
// is the application's state, another one is a wrong destination.
TW_UINT16 NoSuchSource(Manager& m, TW_UINT32 app) {
    // Example: session 3 has source 7 open and names source 9, which gives TWCC_BADDEST. Session 3
    // with nothing open gives TWCC_SEQERROR.
    const bool any = std::any_of(m.open.begin(), m.open.end(), [&](const OpenSource& s) { return s.app == app; });
    return any ? TWCC_BADDEST : TWCC_SEQERROR;
}

// The pointer aims into m.open and is good only while the lock stays held and the vector is not
// changed. Callers therefore copy entry out before they unlock.
OpenSource* FindOpen(Manager& m, TW_UINT32 app, TW_UINT32 source) {
    for (OpenSource& s : m.open) {
        if (s.app == app && s.identity.Id == source) return &s;
    }
    return nullptr;
}

// The sources installed on the machine, in path order. Each module is loaded
// only to be asked its identity; an open one answers from its record.
std::vector<Found> Scan(pTW_IDENTITY app) {
    // The folder is a Windows path that MapPath turns into the host path to walk. Results are
    // rebuilt as Windows paths so LoadLibraryA can take them.
    const std::string folder = machine::WindowsDirectory() + "\\twain_32";
    const std::filesystem::path host = machine::MapPath(folder);
    std::error_code ec;
    std::vector<std::string> paths;
    // The error_code overloads end the walk instead of throwing. A missing, unmapped or unreadable
    // folder yields an empty list.
    if (!host.empty() && std::filesystem::is_directory(host, ec)) {
        for (auto it = std::filesystem::recursive_directory_iterator(
                 host, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // Only regular files count, and only those whose extension folds to ".ds", so
            // "SCAN.DS" qualifies too.
            if (!it->is_regular_file(ec) || Folded(it->path().extension().string()) != ".ds") continue;
            // Example: host/vendor/scan.ds becomes "vendor\scan.ds", and then folder +
            // "\vendor\scan.ds".
            std::string relative = it->path().lexically_relative(host).string();
            std::replace(relative.begin(), relative.end(), '/', '\\');
            paths.push_back(folder + "\\" + relative);
        }
    }
    // Sorting on folded paths fixes the GETFIRST/GETNEXT order, and the fallback default at index
    // 0. It makes both independent of directory iteration order and of case.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return Folded(a) < Folded(b); });
    std::vector<Found> found;
    Manager& m = M();
    for (const std::string& path : paths) {
        {
            // The lock is held only for the lookup. It is dropped before LoadLibraryA and DS_Entry
            // run the module's code.
            std::lock_guard<std::mutex> g(m.lock);
            auto open = std::find_if(m.open.begin(), m.open.end(),
                                     [&](const OpenSource& s) { return Folded(s.path) == Folded(path); });
            // A source that is already open is not loaded a second time. Its record's identity,
            // including its Id, is listed instead.
            if (open != m.open.end()) {
                found.push_back({open->identity, path});
                continue;
            }
        }
        HMODULE module = LoadLibraryA(path.c_str());
        // A module is left out without a word if it fails to load, lacks DS_Entry, or refuses the
        // identity request.
        if (!module) continue;
        auto entry = reinterpret_cast<DSENTRYPROC>(GetProcAddress(module, "DS_Entry"));
        TW_IDENTITY identity{};
        if (entry && entry(app, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity) == TWRC_SUCCESS) {
            identity.Id = 0;  // Ids belong to open sources only
            found.push_back({identity, path});
        }
        // The module is released whether or not it answered, so Scan leaves nothing loaded.
        FreeLibrary(module);
    }
    return found;
}

// The source the user chose last, or the first one.
size_t DefaultIndex(const std::vector<Found>& found) {
    // When no remembered path matches, index 0 (the first source in path order) comes back.
    // Callers must check that found is not empty before indexing with the result.
    char remembered[260] = {};  // a path on the machine
    GetPrivateProfileStringA(kIniSection, kIniDefault, "", remembered, sizeof remembered, kIniFile);
    for (size_t i = 0; i < found.size(); ++i) {
        if (Folded(found[i].path) == Folded(remembered)) return i;
    }
    return 0;
}

// ---- the selection dialog ----

constexpr int kSourceList = 100;

struct Selection {
    std::vector<std::string> names;
    int current = -1;
    int chosen = -1;
};

// The Selection lives in RunSelectDialog's frame. Its pointer arrives as WM_INITDIALOG's lParam
// and is kept in DWLP_USER for the messages that follow.
INT_PTR CALLBACK SelectProc(HWND dlg, UINT message, WPARAM wp, LPARAM lp) {
    auto* s = reinterpret_cast<Selection*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            s = reinterpret_cast<Selection*>(lp);
            for (const std::string& n : s->names)
                SendDlgItemMessageA(dlg, kSourceList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
            SendDlgItemMessageA(dlg, kSourceList, LB_SETCURSEL, static_cast<WPARAM>(s->current), 0);
            return TRUE;
        case WM_COMMAND: {
            // The Select button and a double-click in the list both count as a choice. The list
            // sends LBN_DBLCLK only because of its LBS_NOTIFY style.
            const bool pick = LOWORD(wp) == IDOK || (LOWORD(wp) == kSourceList && HIWORD(wp) == LBN_DBLCLK);
            if (pick) {
                // LB_GETCURSEL returns -1 when nothing is selected, and RunSelectDialog treats
                // that as a cancel.
                s->chosen = static_cast<int>(SendDlgItemMessageA(dlg, kSourceList, LB_GETCURSEL, 0, 0));
                EndDialog(dlg, IDOK);
                return TRUE;
            }
            if (LOWORD(wp) == IDCANCEL) {
                EndDialog(dlg, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

// The index the user chose, or -1 when they cancelled.
int RunSelectDialog(HWND parent, const std::vector<Found>& found, size_t current) {
    Selection s;
    // Names are added in the order of found, so list index i always refers to found[i].
    for (const Found& f : found) s.names.push_back(Name(f.identity));
    s.current = static_cast<int>(current);
    win32sim::DialogTemplate t;
    t.name = "SelectSource";
    t.caption = "Select Source";
    t.font = "MS Sans Serif";
    t.fontSize = 8;
    t.styles = {"DS_MODALFRAME", "DS_CENTER", "WS_POPUP", "WS_CAPTION", "WS_SYSMENU"};
    t.cx = 186;
    t.cy = 100;
    t.controls = {
        {-1, "STATIC", "&Sources:", "LTEXT", {}, 7, 7, 120, 8},
        {kSourceList, "LISTBOX", "", "CONTROL", {"LBS_NOTIFY", "WS_BORDER", "WS_VSCROLL", "WS_TABSTOP"}, 7, 18, 116, 75},
        {IDOK, "BUTTON", "Select", "DEFPUSHBUTTON", {}, 131, 18, 48, 14},
        {IDCANCEL, "BUTTON", "Cancel", "PUSHBUTTON", {}, 131, 36, 48, 14},
    };
    const INT_PTR r = userinternal::DialogBoxTemplate(t, parent, SelectProc, reinterpret_cast<LPARAM>(&s));
    // Returns -1 on cancel, on close, with no selection, or with an out-of-range index. Any
    // non-negative result can therefore index found directly.
    if (r != IDOK || s.chosen < 0 || s.chosen >= static_cast<int>(found.size())) return -1;
    return s.chosen;
}

// ---- triplets ----

TW_UINT16 Parent(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data) {
    Manager& m = M();
    if (msg == MSG_OPENDSM) {
        // data points at the application's window handle. It must be a live window, because
        // notifications will be posted to it.
        HWND window = data ? *static_cast<HWND*>(data) : nullptr;
        if (!IsWindow(window)) return Fail(origin, TWCC_BADVALUE);
        std::lock_guard<std::mutex> g(m.lock);
        // A second MSG_OPENDSM under an existing Id keeps the session and answers TWCC_SEQERROR;
        // no second Id is issued.
        if (m.apps.count(TW_UINT32{origin->Id})) {
            m.apps[TW_UINT32{origin->Id}].condition = TWCC_SEQERROR;
            return TWRC_FAILURE;
        }
        // The new Id is written back through origin, and every later lookup is keyed on it.
        // Example: the first application after a reset gets Id 1.
        origin->Id = m.nextId++;
        m.apps[TW_UINT32{origin->Id}].window = window;
        return TWRC_SUCCESS;
    }
    if (msg == MSG_CLOSEDSM) {
        std::lock_guard<std::mutex> g(m.lock);
        auto it = m.apps.find(TW_UINT32{origin->Id});
        // NoSuchSource returns TWCC_BADDEST exactly when this application still has a source open,
        // so MSG_CLOSEDSM is refused in that case as well.
        if (it == m.apps.end() || NoSuchSource(m, origin->Id) == TWCC_BADDEST) {
            ConditionOf(m, origin) = TWCC_SEQERROR;  // not open, or sources still open
            return TWRC_FAILURE;
        }
        m.apps.erase(it);
        // Once the session is erased, the caller's DAT_STATUS reads strayCondition. Clearing it
        // makes that read report success.
        m.strayCondition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    return Fail(origin, TWCC_BADPROTOCOL);
}

TW_UINT16 OpenDs(pTW_IDENTITY origin, pTW_IDENTITY wanted) {
    // Scan runs without the lock, since it loads modules. An empty product name takes the default
    // source. Otherwise the first source in path order whose name matches exactly, case included,
    // is chosen.
    const std::vector<Found> found = Scan(origin);
    const std::string name = Name(*wanted);
    size_t index = found.size();
    if (name.empty()) {
        if (!found.empty()) index = DefaultIndex(found);
    } else {
        for (index = 0; index < found.size() && Name(found[index].identity) != name; ++index) {
        }
    }
    if (index == found.size()) return Fail(origin, TWCC_NODS);
    const Found& source = found[index];
    Manager& m = M();
    {
        std::lock_guard<std::mutex> g(m.lock);
        // A second application opening the same module path, compared without case, gets
        // TWCC_MAXCONNECTIONS.
        for (const OpenSource& s : m.open) {
            // A 1.x source serves one session at a time.
            if (Folded(s.path) == Folded(source.path)) {
                ConditionOf(m, origin) = TWCC_MAXCONNECTIONS;
                return TWRC_FAILURE;
            }
        }
    }
    // This load is separate from Scan's, and it is the one kept for the session.
    HMODULE module = LoadLibraryA(source.path.c_str());
    auto entry = module ? reinterpret_cast<DSENTRYPROC>(GetProcAddress(module, "DS_Entry")) : nullptr;
    if (!entry) {
        if (module) FreeLibrary(module);
        return Fail(origin, TWCC_OPERATIONERROR);
    }
    *wanted = source.identity;
    {
        // The Id is assigned before MSG_OPENDS, so the source learns its own Id while opening. The
        // record is pushed only after success, so until then the source's notifications fail with
        // TWCC_BADDEST.
        std::lock_guard<std::mutex> g(m.lock);
        wanted->Id = m.nextId++;
    }
    const TW_UINT16 rc = entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, wanted);
    if (rc != TWRC_SUCCESS) {
        // The source goes away with its condition, so the manager keeps it.
        TW_STATUS status{};
        entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        FreeLibrary(module);
        wanted->Id = 0;
        // Uses the source's own condition. If the source reports TWCC_SUCCESS despite failing,
        // TWCC_BUMMER is used instead.
        return Answer(origin, rc, status.ConditionCode != TWCC_SUCCESS ? status.ConditionCode : TWCC_BUMMER);
    }
    std::lock_guard<std::mutex> g(m.lock);
    m.open.push_back({*wanted, source.path, module, entry, origin->Id});
    ConditionOf(m, origin) = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

TW_UINT16 CloseDs(pTW_IDENTITY origin, pTW_IDENTITY source) {
    Manager& m = M();
    DSENTRYPROC entry;
    {
        std::lock_guard<std::mutex> g(m.lock);
        // entry is copied out under the lock, because the record may move once the lock is
        // dropped.
        OpenSource* s = FindOpen(m, origin->Id, source->Id);
        if (!s) {
            ConditionOf(m, origin) = NoSuchSource(m, origin->Id);
            return TWRC_FAILURE;
        }
        entry = s->entry;
    }
    const TW_UINT16 rc = entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, source);
    if (rc != TWRC_SUCCESS) return Succeed(origin, rc);  // still open; its status tells why
    HMODULE module = nullptr;
    {
        std::lock_guard<std::mutex> g(m.lock);
        // The record is looked up again rather than reusing s, since m.open may have changed while
        // the source ran.
        auto it = std::find_if(m.open.begin(), m.open.end(), [&](const OpenSource& s) {
            return s.app == origin->Id && s.identity.Id == source->Id;
        });
        if (it != m.open.end()) {
            module = it->module;
            m.open.erase(it);
        }
        // Notifications still pending from this source are dropped, so Relay can never deliver
        // them after the close.
        std::erase_if(m.pending, [&](const Notification& n) { return n.source == source->Id; });
        ConditionOf(m, origin) = TWCC_SUCCESS;
    }
    // The module is freed after the lock is released, because unloading runs the module's code.
    if (module) FreeLibrary(module);
    return TWRC_SUCCESS;
}

TW_UINT16 Identity(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data) {
    auto* identity = static_cast<pTW_IDENTITY>(data);
    if (!identity) return Fail(origin, TWCC_BADVALUE);
    Manager& m = M();
    switch (msg) {
        case MSG_GETFIRST:
        case MSG_GETNEXT: {
            std::vector<Found> fresh;
            // Only GETFIRST rescans; GETNEXT walks the stored list. A new session that calls
            // GETNEXT first gets TWRC_ENDOFLIST.
            if (msg == MSG_GETFIRST) fresh = Scan(origin);
            std::lock_guard<std::mutex> g(m.lock);
            auto it = m.apps.find(TW_UINT32{origin->Id});
            if (it == m.apps.end()) {
                m.strayCondition = TWCC_SEQERROR;
                return TWRC_FAILURE;
            }
            App& app = it->second;
            if (msg == MSG_GETFIRST) {
                app.found = std::move(fresh);
                app.next = 0;
            }
            app.condition = TWCC_SUCCESS;
            // Example with two sources: GETFIRST returns found[0] and sets next to 1. GETNEXT
            // returns found[1]. The following GETNEXT gets TWRC_ENDOFLIST with the condition at
            // success.
            if (app.next >= app.found.size()) return TWRC_ENDOFLIST;
            *identity = app.found[app.next++].identity;
            return TWRC_SUCCESS;
        }
        case MSG_GETDEFAULT: {
            const std::vector<Found> found = Scan(origin);
            if (found.empty()) return Fail(origin, TWCC_NODS);
            *identity = found[DefaultIndex(found)].identity;
            return Succeed(origin);
        }
        case MSG_USERSELECT: {
            const std::vector<Found> found = Scan(origin);
            if (found.empty()) return Fail(origin, TWCC_NODS);
            size_t current = DefaultIndex(found);
            for (size_t i = 0; i < found.size(); ++i) {
                // The identity passed in preselects by product name, and the last match in path
                // order wins. An empty name keeps the default.
                if (!Name(*identity).empty() && Name(found[i].identity) == Name(*identity)) current = i;
            }
            HWND parent = nullptr;
            {
                std::lock_guard<std::mutex> g(m.lock);
                if (auto it = m.apps.find(TW_UINT32{origin->Id}); it != m.apps.end()) parent = it->second.window;
            }
            const int chosen = RunSelectDialog(parent, found, current);
            if (chosen < 0) return Succeed(origin, TWRC_CANCEL);
            const Found& f = found[static_cast<size_t>(chosen)];
            // The path is stored rather than the name, so DefaultIndex can tell apart two sources
            // with the same product name.
            WritePrivateProfileStringA(kIniSection, kIniDefault, f.path.c_str(), kIniFile);
            *identity = f.identity;
            return Succeed(origin);
        }
        case MSG_OPENDS:
            return OpenDs(origin, identity);
        case MSG_CLOSEDS:
            return CloseDs(origin, identity);
        default:
            return Fail(origin, TWCC_BADPROTOCOL);
    }
}

// A source's notification (DAT_NULL), posted to its application's window.
TW_UINT16 Notify(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT16 msg) {
    // Only these four messages are accepted as notifications; any other is refused with
    // TWCC_BADPROTOCOL.
    if (msg != MSG_XFERREADY && msg != MSG_CLOSEDSREQ && msg != MSG_CLOSEDSOK && msg != MSG_DEVICEEVENT)
        return Fail(origin, TWCC_BADPROTOCOL);
    Manager& m = M();
    HWND window;
    Notification n{};
    {
        std::lock_guard<std::mutex> g(m.lock);
        // Here origin is the source and dest the application. The source must be open for that
        // very application.
        if (!dest || !FindOpen(m, dest->Id, origin->Id)) {
            m.strayCondition = TWCC_BADDEST;
            return TWRC_FAILURE;
        }
        // serial grows with each notification, so every posted message matches at most one record.
        n = Notification{dest->Id, origin->Id, msg, m.nextSerial++};
        m.pending.push_back(n);
        window = m.apps[TW_UINT32{dest->Id}].window;
    }
    // Recorded before posting: the application may take the message at once.
    if (PostMessageA(window, kNotifyMessage, msg, n.serial)) return TWRC_SUCCESS;
    std::lock_guard<std::mutex> g(m.lock);
    // If posting fails, the record is removed so pending holds nothing that will never arrive.
    std::erase_if(m.pending, [&](const Notification& p) { return p.serial == n.serial; });
    m.strayCondition = TWCC_BUMMER;
    return TWRC_FAILURE;
}

TW_UINT16 Relay(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    Manager& m = M();
    DSENTRYPROC entry;
    {
        std::lock_guard<std::mutex> g(m.lock);
        OpenSource* s = FindOpen(m, origin->Id, dest->Id);
        if (!s) {
            ConditionOf(m, origin) = NoSuchSource(m, origin->Id);
            return TWRC_FAILURE;
        }
        entry = s->entry;
        // The manager-side condition is cleared before the call, so a failure inside the source is
        // read from the source's own status.
        ConditionOf(m, origin) = TWCC_SUCCESS;
    }
    const TW_UINT16 rc = entry(origin, dg, dat, msg, data);
    // Only a MSG_PROCESSEVENT that the source declined is examined further; every other result
    // passes straight through.
    if (rc != TWRC_NOTDSEVENT || dg != DG_CONTROL || dat != DAT_EVENT || msg != MSG_PROCESSEVENT || !data) return rc;
    // The source left the event alone: it may be one of the manager's own.
    auto* event = static_cast<pTW_EVENT>(data);
    const auto* posted = static_cast<const MSG*>(event->pEvent);
    if (!posted || posted->message != kNotifyMessage) return rc;
    std::lock_guard<std::mutex> g(m.lock);
    auto it = std::find_if(m.pending.begin(), m.pending.end(), [&](const Notification& n) {
        // Matching on both the application and the source matters. Example: source 5 posts serial
        // 9, and the event is first offered to source 6. No record matches, so TWRC_NOTDSEVENT
        // comes back, and the same message later turns into source 5's notification.
        return n.serial == posted->lParam && n.app == origin->Id && n.source == dest->Id;
    });
    if (it == m.pending.end()) return rc;  // another source's, or already delivered
    // The notification's message becomes TWMessage, and erasing the record makes that delivery
    // happen only once.
    event->TWMessage = it->msg;
    m.pending.erase(it);
    return TWRC_DSEVENT;
}

}  // namespace

extern "C" TW_UINT16 TW_CALLINGSTYLE DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                               TW_MEMREF data) {
    // The checks run in order. DAT_NULL is handled before the session check because a calling
    // source has no session. DAT_STATUS without a destination and DAT_PARENT come next, so a
    // caller can read status and open a session without already having one.
    if (!origin) return Fail(nullptr, TWCC_BADVALUE);
    if (dg == DG_CONTROL && dat == DAT_NULL) return Notify(origin, dest, msg);
    if (dg == DG_CONTROL && dat == DAT_STATUS && !dest) {
        if (msg != MSG_GET) return Fail(origin, TWCC_BADPROTOCOL);
        if (!data) return Fail(origin, TWCC_BADVALUE);
        Manager& m = M();
        std::lock_guard<std::mutex> g(m.lock);
        *static_cast<pTW_STATUS>(data) = TW_STATUS{ConditionOf(m, origin), 0};
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_PARENT) return Parent(origin, msg, data);
    {
        Manager& m = M();
        std::lock_guard<std::mutex> g(m.lock);
        if (!m.apps.count(TW_UINT32{origin->Id})) {
            m.strayCondition = TWCC_SEQERROR;  // the manager is not open for this caller
            return TWRC_FAILURE;
        }
    }
    if (dg == DG_CONTROL && dat == DAT_IDENTITY) return Identity(origin, msg, data);
    // Any remaining triplet must name a destination, and it is relayed to that open source.
    if (!dest) return Fail(origin, TWCC_BADPROTOCOL);
    return Relay(origin, dest, dg, dat, msg, data);
}

namespace win32sim {

void ResetSourceManager() {
    std::vector<OpenSource> open;
    {
        Manager& m = M();
        std::lock_guard<std::mutex> g(m.lock);
        // The open sources are swapped out under the lock and their modules freed after it is
        // released, since unloading runs module code.
        open.swap(m.open);
        m.apps.clear();
        m.pending.clear();
        m.nextId = 1;
        m.nextSerial = 1;
        m.strayCondition = TWCC_SUCCESS;
    }
    for (const OpenSource& s : open) FreeLibrary(s.module);
}

}  // namespace win32sim
