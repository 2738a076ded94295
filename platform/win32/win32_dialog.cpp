// Dialogs on the window manager: templates from the module's resource script,
// modal and modeless dialogs with their controls, message boxes, and the
// test hook that plays the user of a modal dialog.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/gdi_internal.h"
#include "platform/win32/module_internal.h"
#include "platform/win32/user_internal.h"

namespace win32internal {
// Declared here and called by MessageBoxA with the caller's raw text, caption and type, before any
// window is built, so a box whose window fails to appear is still recorded.
void RecordMessageBox(LPCSTR text, LPCSTR caption, UINT type);
}

using namespace userinternal;

namespace {

// ---- resource script reader ----

std::string Trim(const std::string& s) {
    // Both ends are cut with isspace on an unsigned char, so bytes above 127 never reach it as
    // negative values; an all-space string gives an empty result.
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
    // Quoted pieces keep their quotes and a comma inside them does not split; an empty input still
    // yields one empty argument, so the result is never empty on success.
    out->clear();
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted) {
            cur += c;
            if (c == '"') {
                // Inside quotes the first of a doubled quote is appended and the second is
                // skipped, so the pair stays inside the text and does not close it.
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
    // A quote still open at the end of the statement fails the whole split rather than returning a
    // partial argument list.
    if (quoted) return false;
    // The last argument is flushed here because only commas push inside the loop; "a, b" gives "a"
    // and "b".
    out->push_back(Trim(cur));
    return true;
}

bool Unquote(const std::string& s, std::string* out) {
    // Text must both start and end with a quote and be at least two characters long; anything
    // else, such as a bare number, is reported as not text.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    out->clear();
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        *out += s[i];
        // A doubled quote inside the text adds one quote and skips its partner, so "say ""hi"""
        // yields say "hi".
        if (s[i] == '"') ++i;
    }
    return true;
}

bool Number(const std::string& s, int* v) {
    const std::string u = Upper(Trim(s));
    // Identifiers are matched after trimming and upper-casing, so "idok" is accepted; IDC_STATIC
    // maps to -1 because static controls share that id.
    if (u == "IDOK") return *v = IDOK, true;
    if (u == "IDCANCEL") return *v = IDCANCEL, true;
    if (u == "IDC_STATIC") return *v = -1, true;
    if (u.empty()) return false;
    char* end = nullptr;
    // Base 0 lets strtol read hex such as 0x10 as 16, and the end check rejects trailing text like
    // "12px" instead of taking the leading digits.
    const long r = std::strtol(u.c_str(), &end, 0);
    if (*end != '\0') return false;
    *v = static_cast<int>(r);
    return true;
}

std::vector<std::string> Styles(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    // A sentinel "|" is appended so the last piece is flushed by the same branch; "WS_CHILD | NOT
    // WS_VISIBLE" gives two trimmed names and empty pieces are dropped.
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
    // The known kinds are checked before any field is read, so a misspelled statement fails with
    // its own name rather than with a bad argument count.
    if (!SplitArgs(rest, &a)) return *error = "unterminated text in " + kind, false;
    static const char* const kKnown[] = {"LTEXT",     "RTEXT",      "CTEXT",        "SCROLLBAR",   "PUSHBUTTON", "DEFPUSHBUTTON",
                                         "GROUPBOX",  "CHECKBOX",   "AUTOCHECKBOX", "RADIOBUTTON", "AUTORADIOBUTTON", "CONTROL"};
    if (std::find(std::begin(kKnown), std::end(kKnown), kind) == std::end(kKnown))
        return *error = "unknown control statement " + kind, false;
    c->kind = kind;
    size_t at = 0;
    // Every accepted kind except SCROLLBAR takes quoted text as its first argument; at then marks
    // where the id starts, 1 with text and 0 without.
    const bool hasText = kind != "SCROLLBAR";
    if (hasText) {
        if (a.empty() || !Unquote(a[0], &c->text)) return *error = kind + " needs its text first", false;
        at = 1;
    }
    if (kind == "CONTROL") {
        // CONTROL "text", id, class, style, x, y, cx, cy
        if (a.size() < 8) return *error = "CONTROL needs text, id, class, style and a rectangle", false;
        std::string cls;
        // The class may be quoted or bare; either way it is stored upper-cased, and
        // CreateFromTemplate later uses it as the window class.
        if (!Unquote(a[2], &cls)) cls = a[2];
        c->cls = Upper(cls);
        c->styles = Styles(a[3]);
        if (!Number(a[1], &c->id) || !Number(a[4], &c->x) || !Number(a[5], &c->y) || !Number(a[6], &c->cx) ||
            !Number(a[7], &c->cy))
            return *error = "CONTROL with a bad number", false;
        return true;
    }
    // Short forms need id, x, y, cx and cy after the optional text; a sixth value, when present,
    // is read as the style list.
    if (a.size() < at + 5) return *error = kind + " needs an id and a rectangle", false;
    if (!Number(a[at], &c->id) || !Number(a[at + 1], &c->x) || !Number(a[at + 2], &c->y) ||
        !Number(a[at + 3], &c->cx) || !Number(a[at + 4], &c->cy))
        return *error = kind + " with a bad number", false;
    // These styles are added on top of the kind's defaults in CreateFromTemplate rather than
    // replacing them.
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

}  // namespace

namespace win32sim {

bool ParseDialogTemplates(const std::string& text, std::vector<DialogTemplate>* out, std::string* error) {
    std::string dummy;
    // A null error pointer is pointed at a local string, so every failure path below can write its
    // message without checking.
    if (!error) error = &dummy;
    out->clear();
    DialogTemplate* cur = nullptr;
    bool inBody = false;
    size_t lineNo = 0;
    int skipDepth = 0;  // 1: inside a skipped statement's header, more: inside its block
    size_t pos = 0;
    // Using <= makes a final line without a newline get read; text ending in a newline produces
    // one more empty line, which the empty-line check skips.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        // Comments: "//" outside quotes.
        bool quoted = false;
        // The quote flag flips on every quote, so "//" inside a caption is kept and a doubled
        // quote flips twice and leaves the state unchanged.
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (!quoted && line[i] == '/' && line[i + 1] == '/') {
                line.resize(i);
                break;
            }
        }
        line = Trim(line);
        // Lines starting with # are skipped whole, so preprocessor lines in the script never reach
        // the parser.
        if (line.empty() || line[0] == '#') continue;
        const size_t sp = line.find_first_of(" \t");
        const std::string first = Upper(line.substr(0, sp));
        const std::string rest = sp == std::string::npos ? "" : Trim(line.substr(sp));
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        // Body state is tested before header state because cur stays set while controls are read;
        // only END or } returns to top level.
        if (inBody) {
            if (first == "END" || first == "}") {
                inBody = false;
                cur = nullptr;
                continue;
            }
            DialogControl c{};
            std::string why;
            if (!ParseControl(first, rest, &c, &why)) return fail(why);
            // cur points into out; it stays valid because a new template is pushed only at top
            // level, after END has cleared cur.
            cur->controls.push_back(c);
            continue;
        }
        // Between the DIALOG line and BEGIN only STYLE, EXSTYLE, CAPTION and FONT are accepted;
        // any other word fails with its line number.
        if (cur) {
            if (first == "BEGIN" || first == "{") {
                inBody = true;
            } else if (first == "STYLE") {
                cur->styles = Styles(rest);
            } else if (first == "EXSTYLE") {
                // Extended styles of the frame: none that changes a dialog here.
            } else if (first == "CAPTION") {
                if (!Unquote(rest, &cur->caption)) return fail("CAPTION needs quoted text");
            } else if (first == "FONT") {
                std::vector<std::string> a;
                // FONT needs at least a size and a quoted face, for example 8, "MS Shell Dlg"; any
                // further arguments are ignored.
                if (!SplitArgs(rest, &a) || a.size() < 2 || !Number(a[0], &cur->fontSize) || !Unquote(a[1], &cur->font))
                    return fail("FONT needs a size and a quoted face");
            } else {
                return fail("unexpected " + first + " in the dialog header");
            }
            continue;
        }
        // Statements of the script that are not dialogs: string tables and
        // version blocks are skipped whole, bitmaps and the language line.
        if (skipDepth > 0) {
            // Depth 1 is the skipped statement's header; STRINGTABLE, BEGIN, END moves 1 to 2 and
            // back to 1, which resets to 0, and nested blocks only change the count.
            if (first == "BEGIN" || first == "{") ++skipDepth;
            if ((first == "END" || first == "}") && --skipDepth == 1) skipDepth = 0;
            continue;
        }
        const size_t sp2 = rest.find_first_of(" \t");
        const std::string kw = Upper(rest.substr(0, sp2));
        // The resource kind is the second word, as in NAME BITMAP file; these one-line statements
        // are dropped with no block tracking.
        if (first == "LANGUAGE" || kw == "BITMAP" || kw == "ICON" || kw == "CURSOR") continue;
        // These statements own a BEGIN/END block, so they switch to skip mode and header lines
        // before BEGIN are passed over too.
        if (first == "STRINGTABLE" || kw == "VERSIONINFO") {
            skipDepth = 1;
            continue;
        }
        // NAME DIALOG x, y, cx, cy
        if (kw != "DIALOG" && kw != "DIALOGEX") return fail("expected NAME DIALOG x, y, cx, cy");
        std::vector<std::string> a;
        DialogTemplate t;
        t.name = line.substr(0, sp);
        // A quoted dialog name loses its quotes so it can match a lookup by plain name.
        if (!t.name.empty() && t.name.front() == '"') Unquote(t.name, &t.name);
        if (!SplitArgs(sp2 == std::string::npos ? "" : rest.substr(sp2), &a) || a.size() < 4 || !Number(a[0], &t.x) ||
            !Number(a[1], &t.y) || !Number(a[2], &t.cx) || !Number(a[3], &t.cy))
            return fail("DIALOG needs x, y, cx, cy");
        out->push_back(t);
        // Following lines are header lines of this dialog until BEGIN starts its body.
        cur = &out->back();
    }
    // Reaching the end with a dialog header or body still open is an error, even if every line so
    // far was valid.
    if (inBody || cur) return *error = "dialog without END", false;
    // Depth 1 (a skipped statement with no block yet) is accepted at the end; only an open block
    // fails.
    if (skipDepth > 1) return *error = "block without END", false;
    return true;
}

}  // namespace win32sim

namespace {

std::mutex g_dlgLock;  // guards the records below; never held while a procedure runs
// Each dialog built from a template owns a copy here, keyed by its window; the entry is erased
// when the dialog gets WM_NCDESTROY.
std::map<HWND, std::unique_ptr<win32sim::DialogTemplate>> g_templates;
// Copied out under the lock by RunTemplate and then called without the lock, so the handler may
// create dialogs or set a new handler.
win32sim::DialogHandler g_handler;
// One entry per modal run that got a window, in completion order; DialogRuns returns a copy.
std::vector<win32sim::DialogRun> g_runs;

struct StyleName {
    const char* name;
    DWORD value;
};
const StyleName kStyles[] = {
    {"WS_OVERLAPPED", WS_OVERLAPPED}, {"WS_POPUP", WS_POPUP},           {"WS_CHILD", WS_CHILD},
    {"WS_VISIBLE", WS_VISIBLE},       {"WS_DISABLED", WS_DISABLED},     {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
    {"WS_CLIPCHILDREN", WS_CLIPCHILDREN}, {"WS_CAPTION", WS_CAPTION},   {"WS_BORDER", WS_BORDER},
    {"WS_DLGFRAME", WS_DLGFRAME},     {"WS_VSCROLL", WS_VSCROLL},       {"WS_HSCROLL", WS_HSCROLL},
    {"WS_SYSMENU", WS_SYSMENU},       {"WS_THICKFRAME", WS_THICKFRAME}, {"WS_GROUP", WS_GROUP},
    {"WS_TABSTOP", WS_TABSTOP},       {"WS_MINIMIZEBOX", WS_MINIMIZEBOX}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
    {"DS_ABSALIGN", DS_ABSALIGN},     {"DS_SYSMODAL", DS_SYSMODAL},     {"DS_SETFONT", DS_SETFONT},
    {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_NOIDLEMSG", DS_NOIDLEMSG},   {"DS_SETFOREGROUND", DS_SETFOREGROUND},
    {"DS_3DLOOK", DS_3DLOOK},         {"DS_CENTER", DS_CENTER},         {"SS_LEFT", SS_LEFT},
    {"SS_CENTER", SS_CENTER},         {"SS_RIGHT", SS_RIGHT},           {"SS_BLACKRECT", SS_BLACKRECT},
    {"SS_GRAYRECT", SS_GRAYRECT},     {"SS_WHITERECT", SS_WHITERECT},   {"SS_BLACKFRAME", SS_BLACKFRAME},
    {"SS_SIMPLE", SS_SIMPLE},         {"SS_LEFTNOWORDWRAP", SS_LEFTNOWORDWRAP}, {"SS_ETCHEDFRAME", SS_ETCHEDFRAME},
    {"SS_NOPREFIX", SS_NOPREFIX},     {"SS_SUNKEN", SS_SUNKEN},         {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON}, {"BS_CHECKBOX", BS_CHECKBOX}, {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
    {"BS_RADIOBUTTON", BS_RADIOBUTTON}, {"BS_GROUPBOX", BS_GROUPBOX},   {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
    {"BS_OWNERDRAW", BS_OWNERDRAW},   {"SBS_HORZ", SBS_HORZ},           {"SBS_VERT", SBS_VERT},
    {"LBS_NOTIFY", LBS_NOTIFY},
};

// Names apply left to right starting from start, so with start WS_CHILD|WS_VISIBLE the list NOT
// WS_VISIBLE, WS_TABSTOP gives WS_CHILD|WS_TABSTOP.
DWORD StyleBits(const std::vector<std::string>& names, DWORD start) {
    DWORD v = start;
    for (const std::string& n : names) {
        std::string u = Upper(n);
        bool clear = false;
        // A leading NOT turns the name into bits to clear; the comparison runs on the upper-cased
        // name, so "not" works as well.
        if (u.rfind("NOT ", 0) == 0) {
            clear = true;
            u = Trim(u.substr(4));
        }
        DWORD bits = 0;
        char* end = nullptr;
        const unsigned long num = std::strtoul(u.c_str(), &end, 0);
        // A name that is entirely a number, hex included, is used as raw bits; an empty name skips
        // this and matches nothing below.
        if (!u.empty() && *end == '\0') {
            bits = static_cast<DWORD>(num);
        } else {
            // Names not in kStyles give 0 bits, so an unknown style neither fails the parse nor
            // changes the window.
            for (const StyleName& s : kStyles) {
                if (u == s.name) bits = s.value;
            }
        }
        v = clear ? (v & ~bits) : (v | bits);
    }
    return v;
}

std::string TemplateName(LPCSTR templateName) {
    const auto v = reinterpret_cast<uintptr_t>(templateName);
    // Values below 0x10000 are integer resource ids rather than pointers, so they are never
    // dereferenced; id 101 becomes "#101".
    return v < 0x10000 ? "#" + std::to_string(v) : std::string(templateName);
}

bool FindTemplate(HINSTANCE instance, LPCSTR templateName, win32sim::DialogTemplate* out) {
    if (!templateName) return false;
    const std::string name = TemplateName(templateName);
    std::string script;
    // The script is read and parsed again on every lookup; a parse error is written to the debug
    // output and counts as not found.
    if (!win32internal::ModuleResourceScript(instance, &script)) return false;
    std::vector<win32sim::DialogTemplate> templates;
    std::string error;
    if (!win32sim::ParseDialogTemplates(script, &templates, &error)) {
        OutputDebugStringA(("dialog: resource script: " + error + "\n").c_str());
        return false;
    }
    auto it = std::find_if(templates.begin(), templates.end(), [&](const win32sim::DialogTemplate& t) {
        // Names compare case-insensitively; an id lookup "#101" also matches a template literally
        // named 101.
        return Upper(t.name) == Upper(name) || (name[0] == '#' && t.name == name.substr(1));
    });
    if (it == templates.end()) return false;
    *out = *it;
    return true;
}

// Converts dialog units to pixels with rounding to nearest: 10 units at base 6 over 4 gives (60 +
// 2) / 4 = 15.
int Scale(int v, int unit, int div) { return (v * unit + div / 2) / div; }

struct ControlKind {
    const char* kind;
    const char* cls;
    DWORD style;
};
// Default class and style for each short control statement; CONTROL is absent on purpose so its
// class comes from the statement.
const ControlKind kKinds[] = {
    {"LTEXT", "Static", SS_LEFT | WS_GROUP},
    {"RTEXT", "Static", SS_RIGHT | WS_GROUP},
    {"CTEXT", "Static", SS_CENTER | WS_GROUP},
    {"SCROLLBAR", "ScrollBar", SBS_HORZ},
    {"PUSHBUTTON", "Button", BS_PUSHBUTTON | WS_TABSTOP},
    {"DEFPUSHBUTTON", "Button", BS_DEFPUSHBUTTON | WS_TABSTOP},
    {"GROUPBOX", "Button", BS_GROUPBOX},
    {"CHECKBOX", "Button", BS_CHECKBOX | WS_TABSTOP},
    {"AUTOCHECKBOX", "Button", BS_AUTOCHECKBOX | WS_TABSTOP},
    {"RADIOBUTTON", "Button", BS_RADIOBUTTON},
    {"AUTORADIOBUTTON", "Button", BS_AUTORADIOBUTTON},
};

// Builds the dialog window and its controls; WM_INITDIALOG, then shown when
// the template (or a modal run) says so.
HWND CreateFromTemplate(HINSTANCE instance, const win32sim::DialogTemplate& tpl, HWND owner, DLGPROC proc,
                        LPARAM param, bool modal) {
    EnsureSystemClasses();
    const POINT bu = DialogBaseUnits();
    // Without a STYLE line the dialog gets popup, border and system menu; with one, only the
    // listed bits apply, starting from 0.
    DWORD style = tpl.styles.empty() ? (WS_POPUP | WS_BORDER | WS_SYSMENU) : StyleBits(tpl.styles, 0);
    if (!tpl.caption.empty()) style |= WS_CAPTION;
    // WS_VISIBLE is taken out of the creation style so controls are built and WM_INITDIALOG runs
    // before the window is shown; modal runs are always shown.
    const bool visible = modal || (style & WS_VISIBLE);
    style &= ~WS_VISIBLE;
    // A modal frame style changes both the extended style and the inset, so the window size below
    // includes the thicker frame.
    const DWORD exStyle = (style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0;
    const RECT inset = InsetFor(style, exStyle, (style & WS_CHILD) != 0);
    // Template sizes are client sizes; with base units 6 by 13, cx 200 gives 300 pixels and cy 100
    // gives 163, and the frame inset is then added.
    const int cw = Scale(tpl.cx, bu.x, 4), ch = Scale(tpl.cy, bu.y, 8);
    const int ww = cw + inset.left + inset.right, wh = ch + inset.top + inset.bottom;
    int x = Scale(tpl.x, bu.x, 4), y = Scale(tpl.y, bu.y, 8);
    // DS_CENTER centers the whole window on the screen and ignores the template position.
    if (style & DS_CENTER) {
        x = (GetSystemMetrics(SM_CXSCREEN) - ww) / 2;
        y = (GetSystemMetrics(SM_CYSCREEN) - wh) / 2;
    } else if (owner && !(style & DS_ABSALIGN) && !(style & WS_CHILD)) {
        // Otherwise the template position is taken relative to the owner's client origin, unless
        // DS_ABSALIGN or a child dialog keeps it as given.
        POINT o{0, 0};
        ClientToScreen(owner, &o);
        x += o.x;
        y += o.y;
    }
    HWND dlg = CreateWindowExA(exStyle, "#32770",
                               tpl.caption.c_str(), style, x, y, ww, wh, owner, nullptr, instance, nullptr);
    if (!dlg) return nullptr;
    {
        std::lock_guard<std::mutex> g(Lock());
        // The dialog procedure is attached only after creation, so messages sent during
        // CreateWindowExA find no procedure and go to DefDlgProcA.
        if (Wnd* w = Find(dlg)) {
            w->isDialog = true;
            w->dlgProc = proc;
        }
    }
    {
        std::lock_guard<std::mutex> g(g_dlgLock);
        // Stored under the dialog lock only after the window lock is released, so the two locks
        // are never held together here.
        g_templates[dlg] = std::make_unique<win32sim::DialogTemplate>(tpl);
    }
    HFONT font = DialogFont();
    HWND firstTab = nullptr;
    for (const win32sim::DialogControl& c : tpl.controls) {
        const char* cls = nullptr;
        // Every control starts as a visible child; the kind's defaults are added, then the
        // template's own styles can add bits or clear them with NOT.
        DWORD cs = WS_CHILD | WS_VISIBLE;
        for (const ControlKind& k : kKinds) {
            if (c.kind == k.kind) {
                cls = k.cls;
                cs |= k.style;
            }
        }
        std::string clsName;
        // No match in kKinds means a CONTROL statement; clsName keeps the class string alive for
        // the CreateWindowExA call below.
        if (!cls) {
            clsName = c.cls;  // CONTROL: the class named in the statement
            cls = clsName.c_str();
        }
        cs = StyleBits(c.styles, cs);
        HWND ctl = CreateWindowExA(WS_EX_NOPARENTNOTIFY, cls, c.text.c_str(), cs, Scale(c.x, bu.x, 4),
                                   Scale(c.y, bu.y, 8), Scale(c.cx, bu.x, 4), Scale(c.cy, bu.y, 8), dlg,
                                   reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), instance, nullptr);
        // A control whose class cannot be created is logged and skipped, and the rest of the
        // dialog is still built.
        if (!ctl) {
            OutputDebugStringA(("dialog " + tpl.name + ": no control class " + std::string(cls) + "\n").c_str());
            continue;
        }
        SendMessageA(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // The first enabled control with a tab stop, in template order, is passed to WM_INITDIALOG
        // as the suggested focus.
        if (!firstTab && (cs & WS_TABSTOP) && !(cs & WS_DISABLED)) firstTab = ctl;
    }
    SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // A nonzero return from WM_INITDIALOG asks for default focus; IsWindow guards against the
    // procedure having destroyed the dialog meanwhile.
    if (SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), param) && firstTab && IsWindow(dlg))
        SetFocus(firstTab);
    if (IsWindow(dlg) && visible) ShowWindow(dlg, SW_SHOW);
    // A dialog destroyed during initialisation is reported as a creation failure by returning
    // null.
    return IsWindow(dlg) ? dlg : nullptr;
}

bool IsDialogWindow(HWND h) {
    std::lock_guard<std::mutex> g(Lock());
    Wnd* w = Find(h);
    return w && w->isDialog;
}

bool Ended(HWND h) {
    std::lock_guard<std::mutex> g(Lock());
    Wnd* w = Find(h);
    // A window that no longer exists counts as ended, so callers stop touching a destroyed dialog.
    return !w || w->ended;
}

void ForgetTemplate(HWND dlg) {
    std::lock_guard<std::mutex> g(g_dlgLock);
    g_templates.erase(dlg);
}

}  // namespace

namespace userinternal {

POINT DialogBaseUnits() {
    static POINT cached{0, 0};
    static std::once_flag once;
    // Measured once per process with the dialog font and cached; later font changes do not alter
    // the result.
    std::call_once(once, [] {
        HDC dc = GetDC(nullptr);
        HGDIOBJ old = SelectObject(dc, DialogFont());
        SIZE s{0, 0};
        GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &s);
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
        // s.cx over 26 is twice the average width of 52 letters, so +1 then /2 rounds to nearest:
        // 312 pixels gives 12, then 13 / 2 = 6.
        cached = POINT{(s.cx / 26 + 1) / 2, tm.tmHeight};
        // If measurement fails, 6 by 13 is used so Scale never multiplies by zero or a negative
        // unit.
        if (cached.x <= 0) cached.x = 6;
        if (cached.y <= 0) cached.y = 13;
    });
    return cached;
}

LRESULT CALLBACK DialogClassProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    DLGPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> g(Lock());
        Wnd* w = Find(h);
        if (w && w->isDialog) proc = w->dlgProc;
    }
    if (proc) {
        const INT_PTR r = proc(h, m, wp, lp);
        // For these messages the procedure's return value is the result itself, so a nonzero value
        // is passed straight back.
        switch (m) {
            case WM_INITDIALOG:
            case WM_CTLCOLORBTN:
            case WM_CTLCOLORDLG:
            case WM_CTLCOLORSTATIC:
                if (r) return r;
                break;
            default:
                // For any other message a nonzero return means handled, and the result comes from
                // the window's msgResult rather than from the procedure.
                if (r) {
                    std::lock_guard<std::mutex> g(Lock());
                    Wnd* w = Find(h);
                    return w ? w->msgResult : 0;
                }
        }
    }
    return DefDlgProcA(h, m, wp, lp);
}

}  // namespace userinternal

LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND: {
            RECT r;
            GetClientRect(dialog, &r);
            FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        case WM_CLOSE:
            // Closing a dialog is pressing its Cancel button.
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            return 0;
        case WM_INITDIALOG:
        case WM_GETDLGCODE:
            return 0;
        case WM_NCDESTROY:
            ForgetTemplate(dialog);
            return 0;
        case DM_GETDEFID: {
            // Direct children are scanned in window order; the first button whose type is
            // BS_DEFPUSHBUTTON gives the default id.
            for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                char cls[16];
                GetClassNameA(c, cls, sizeof cls);
                if (Upper(cls) == "BUTTON" && (GetWindowLongA(c, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                    return MAKELONG(GetDlgCtrlID(c), DC_HASDEFID);
            }
            // With no default push button, IDOK is still reported as the default, so Return always
            // sends a command.
            return MAKELONG(IDOK, DC_HASDEFID);
        }
        default:
            return DefWindowProcA(dialog, message, wParam, lParam);
    }
}

namespace win32sim {

void SetDialogHandler(DialogHandler handler) {
    std::lock_guard<std::mutex> g(g_dlgLock);
    g_handler = std::move(handler);
}

const DialogTemplate* DialogTemplateOf(HWND dialog) {
    std::lock_guard<std::mutex> g(g_dlgLock);
    auto it = g_templates.find(dialog);
    return it == g_templates.end() ? nullptr : it->second.get();
}

void ClickButton(HWND dialog, int id) {
    // Stops on windows that are not dialogs and on dialogs already ended, so a handler cannot
    // click after EndDialog.
    if (!IsDialogWindow(dialog) || Ended(dialog)) return;
    HWND c = GetDlgItem(dialog, id);
    char cls[16] = "";
    if (c) GetClassNameA(c, cls, sizeof cls);
    // Real buttons get BM_CLICK so their own handling runs; a disabled button swallows the click,
    // as a user could not press it.
    if (c && Upper(cls) == "BUTTON") {
        if (IsWindowEnabled(c)) SendMessageA(c, BM_CLICK, 0, 0);
        return;
    }
    // With no control of that id, or one that is not a button, the command goes straight to the
    // dialog; this lets IDCANCEL reach a dialog without a Cancel button.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(c));
}

void Scroll(HWND dialog, int barId, int code, int thumbPos) {
    if (!IsDialogWindow(dialog) || Ended(dialog)) return;
    HWND bar = GetDlgItem(dialog, barId);
    char cls[16] = "";
    if (!bar || !GetClassNameA(bar, cls, sizeof cls) || Upper(cls) != "SCROLLBAR") return;
    // The bar's SBS_VERT bit chooses between WM_VSCROLL and WM_HSCROLL; the thumb position travels
    // in the high word of wParam.
    const UINT msg = (GetWindowLongA(bar, GWL_STYLE) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    SendMessageA(dialog, msg, MAKEWPARAM(code, thumbPos), reinterpret_cast<LPARAM>(bar));
}

std::string ControlText(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return std::string();
    // One extra byte holds the terminator; the string is then cut to the count actually copied.
    std::string s(static_cast<size_t>(GetWindowTextLengthA(c)) + 1, '\0');
    s.resize(static_cast<size_t>(GetWindowTextA(c, s.data(), static_cast<int>(s.size()))));
    return s;
}

std::vector<DialogRun> DialogRuns() {
    std::lock_guard<std::mutex> g(g_dlgLock);
    // Returned by value so callers can read it while new runs are being appended.
    return g_runs;
}

}  // namespace win32sim

namespace {

// A modal run: the owner is disabled, the hook plays the user, and a dialog
// still open afterwards gets Escape.
INT_PTR RunModal(HWND dlg, HWND owner, const std::function<void(HWND)>& handler, INT_PTR escape) {
    // The owner is disabled only if it was enabled, and only then re-enabled, so an owner that
    // started disabled stays disabled.
    const bool disabled = owner && IsWindowEnabled(owner);
    if (disabled) EnableWindow(owner, FALSE);
    // The handler runs synchronously on this thread and plays the user; there is no message loop,
    // so it must end the dialog itself or leave that to Escape.
    if (handler && !Ended(dlg)) handler(dlg);
    // A dialog still open gets its escape id clicked; the result stays -1 if even that does not
    // end it.
    if (!Ended(dlg) && escape != 0) win32sim::ClickButton(dlg, static_cast<int>(escape));
    INT_PTR result = -1;
    {
        std::lock_guard<std::mutex> g(Lock());
        // ended and result are set by EndDialog; without it the run returns -1.
        if (Wnd* w = Find(dlg); w && w->ended) result = w->result;
    }
    if (disabled) EnableWindow(owner, TRUE);
    // The dialog is destroyed here whether or not it ended, so EndDialog only needs to mark and
    // hide it.
    DestroyWindow(dlg);
    return result;
}

HWND TopLevelOf(HWND h) {
    while (h && (GetWindowLongA(h, GWL_STYLE) & WS_CHILD)) h = GetParent(h);
    return h;
}

}  // namespace

namespace {

INT_PTR RunTemplate(HINSTANCE instance, const win32sim::DialogTemplate& tpl, HWND parent, DLGPROC proc,
                    LPARAM initParam) {
    // The owner is the nearest top-level window of parent, so a control handle passed as parent
    // disables its whole frame.
    HWND owner = TopLevelOf(parent);
    HWND dlg = CreateFromTemplate(instance, tpl, owner, proc, initParam, true);
    if (!dlg) return -1;
    win32sim::DialogHandler handler;
    {
        std::lock_guard<std::mutex> g(g_dlgLock);
        // The handler is copied so a concurrent SetDialogHandler cannot change it mid-run.
        handler = g_handler;
    }
    const INT_PTR result = RunModal(dlg, owner, handler, IDCANCEL);
    std::lock_guard<std::mutex> g(g_dlgLock);
    // Recorded after the run with the template's name and final result, -1 included; a dialog that
    // failed to create is not recorded.
    g_runs.push_back({tpl.name, result});
    return result;
}

}  // namespace

INT_PTR userinternal::DialogBoxTemplate(const win32sim::DialogTemplate& tpl, HWND parent, DLGPROC proc, LPARAM param) {
    // Templates built in memory have no module, so a null instance is used; a null procedure fails
    // with -1 as DialogBoxParamA does.
    return proc ? RunTemplate(nullptr, tpl, parent, proc, param) : -1;
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam) {
    win32sim::DialogTemplate tpl;
    if (!proc || !FindTemplate(instance, templateName, &tpl)) return -1;
    return RunTemplate(instance, tpl, parent, proc, initParam);
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam) {
    win32sim::DialogTemplate tpl;
    if (!proc || !FindTemplate(instance, templateName, &tpl)) return nullptr;
    HWND dlg = CreateFromTemplate(instance, tpl, parent, proc, initParam, false);
    if (dlg) {
        std::lock_guard<std::mutex> g(Lock());
        // Added to the modeless list of the dialog's thread queue; modeless dialogs never pass
        // through RunModal.
        if (Wnd* w = Find(dlg)) w->queue->modeless.push_back(dlg);
    }
    return dlg;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    {
        std::lock_guard<std::mutex> g(Lock());
        Wnd* w = Find(dialog);
        if (!w || !w->isDialog) return FALSE;
        // EndDialog only records the result and hides the window; destroying it is left to
        // RunModal or, for modeless dialogs, to the caller.
        w->ended = true;
        w->result = result;
    }
    ShowWindow(dialog, SW_HIDE);
    return TRUE;
}

BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg || !dialog || !IsWindow(dialog)) return FALSE;
    // Messages for other windows are refused with FALSE; IsChild covers controls nested at any
    // depth below the dialog.
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        switch (static_cast<int>(msg->wParam)) {
            case VK_ESCAPE:
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
                return TRUE;
            case VK_RETURN: {
                // Return clicks the default id from DM_GETDEFID, which is IDOK when no default
                // push button exists.
                const int id = LOWORD(SendMessageA(dialog, DM_GETDEFID, 0, 0));
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
                return TRUE;
            }
            case VK_TAB:
                // Tab always moves forward; focus goes to the first tab stop when the focused
                // window is not one.
                SetFocus(GetNextDlgTabItem(dialog, GetFocus(), FALSE));
                return TRUE;
            default:
                break;
        }
    }
    // Every other message for the dialog is translated and dispatched here and TRUE is returned,
    // so the caller must not dispatch it again.
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> stops;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const LONG s = GetWindowLongA(c, GWL_STYLE);
        if ((s & WS_TABSTOP) && (s & WS_VISIBLE) && !(s & WS_DISABLED)) stops.push_back(c);
    }
    if (stops.empty()) return nullptr;
    // Only visible, enabled tab stops count; a control that is not among them restarts at the
    // first stop.
    auto it = std::find(stops.begin(), stops.end(), control);
    if (it == stops.end()) return stops.front();
    const long i = it - stops.begin(), n = static_cast<long>(stops.size());
    // Adding n - 1 steps back without going negative: with 3 stops, previous from index 0 gives (0
    // + 2) % 3 = 2, and next from index 2 gives 0.
    return stops[static_cast<size_t>((i + (previous ? n - 1 : 1)) % n)];
}

HWND GetDlgItem(HWND dialog, int id) {
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // Only direct children are searched, in window order, and the first match wins when ids
        // repeat.
        if (GetDlgCtrlID(c) == id) return c;
    }
    return nullptr;
}

int GetDlgCtrlID(HWND control) {
    std::lock_guard<std::mutex> g(Lock());
    Wnd* w = Find(control);
    // A window without a parent has no control id and reports 0.
    return w && w->parent ? static_cast<int>(w->id) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
    HWND c = GetDlgItem(dialog, id);
    if (!c || !text || size <= 0) return 0;
    return static_cast<UINT>(GetWindowTextA(c, text, size));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageA(c, message, wParam, lParam) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The signed form reads the bits as an int, so 0xFFFFFFFF is written as -1.
    const std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemTextA(dialog, id, s.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    char text[32];
    if (translated) *translated = FALSE;
    // Text longer than 31 characters is cut to fit the buffer, and empty text fails here with
    // translated left FALSE.
    if (!GetDlgItemTextA(dialog, id, text, sizeof text)) return 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The whole text must be a decimal number; "12a" and, for unsigned reads, "-5" return 0 with
    // translated FALSE.
    if (end == text || *end != '\0' || (!isSigned && v < 0)) return 0;
    if (translated) *translated = TRUE;
    return static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return FALSE;
    SendMessageA(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c ? static_cast<UINT>(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

// The window argument is ignored; all dialogs share the global base units, so x uses bu.x over 4
// and y uses bu.y over 8.
BOOL MapDialogRect(HWND, LPRECT rect) {
    if (!rect) return FALSE;
    const POINT bu = DialogBaseUnits();
    rect->left = Scale(rect->left, bu.x, 4);
    rect->right = Scale(rect->right, bu.x, 4);
    rect->top = Scale(rect->top, bu.y, 8);
    rect->bottom = Scale(rect->bottom, bu.y, 8);
    return TRUE;
}

LONG GetDialogBaseUnits() {
    const POINT bu = DialogBaseUnits();
    // Width goes in the low word and height in the high word.
    return MAKELONG(bu.x, bu.y);
}

// ---------------------------------------------------------------- message boxes

namespace {

INT_PTR CALLBACK BoxProc(HWND box, UINT m, WPARAM wp, LPARAM) {
    // Any button click ends the box with that button's id as the result.
    if (m == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
        EndDialog(box, LOWORD(wp));
        return TRUE;
    }
    // Nonzero only for WM_INITDIALOG; every other message falls through to DefDlgProcA.
    return m == WM_INITDIALOG;
}

struct BoxButton {
    int id;
    const char* text;
};

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    win32internal::RecordMessageBox(text, caption, type);
    std::vector<BoxButton> buttons;
    // Only the type bits choose the buttons; any value not listed gives a single OK button.
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
            break;
        case 2:
            buttons = {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
            break;
        case 3:
            buttons = {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
            break;
        case MB_YESNO:
            buttons = {{IDYES, "&Yes"}, {IDNO, "&No"}};
            break;
        case 5:
            buttons = {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
            break;
        default:
            buttons = {{IDOK, "OK"}};
    }
    // Escape answers Cancel, or OK on a box that has only OK.
    INT_PTR escape = buttons.size() == 1 ? IDOK : 0;
    for (const BoxButton& b : buttons) {
        if (b.id == IDCANCEL) escape = IDCANCEL;
    }
    // Without Cancel and with several buttons, the last button answers Escape: Yes/No gives IDNO,
    // and Abort/Retry/Ignore gives IDIGNORE.
    if (!escape) escape = buttons.back().id;

    EnsureSystemClasses();
    const std::string body = text ? text : "";
    std::vector<std::string> lines;
    // Text is split at each newline, with a null text treated as empty; "a\n" yields "a" and an
    // empty line, so the box is two lines tall.
    for (size_t a = 0;;) {
        const size_t b = body.find('\n', a);
        lines.push_back(body.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos) break;
        a = b + 1;
    }
    HDC dc = GetDC(nullptr);
    HGDIOBJ oldFont = SelectObject(dc, DialogFont());
    // The line height starts at 13 so an empty text still gets a text row of that height.
    int textW = 0, lineH = 13;
    for (const std::string& l : lines) {
        SIZE s{0, 0};
        GetTextExtentPoint32A(dc, l.c_str(), static_cast<int>(l.size()), &s);
        textW = std::max<int>(textW, s.cx);
        lineH = std::max<int>(lineH, s.cy);
    }
    SelectObject(dc, oldFont);
    ReleaseDC(nullptr, dc);
    const bool icon = (type & MB_ICONMASK) != 0;
    const int iconW = icon ? 32 + 12 : 0;
    const int textH = lineH * static_cast<int>(lines.size());
    // Buttons are 75 pixels wide with 6 between them: two buttons need 2 * 75 + 6 = 156.
    const int buttonsW = static_cast<int>(buttons.size()) * 75 + (static_cast<int>(buttons.size()) - 1) * 6;
    // Width is the wider of text row and button row plus margins: text 100 with no icon and two
    // buttons gives max(124, 180) = 180.
    const int clientW = std::max(12 + iconW + textW + 12, buttonsW + 24);
    const int topH = std::max(icon ? 32 : 0, textH);
    // Height stacks the top margin, the taller of icon and text, a gap, the 23-pixel button row
    // and the bottom margin; one 13-pixel line with no icon gives 74.
    const int clientH = 12 + topH + 14 + 23 + 12;
    const DWORD style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | WS_SYSMENU;
    const RECT inset = InsetFor(style, WS_EX_DLGMODALFRAME, false);
    const int ww = clientW + inset.left + inset.right, wh = clientH + inset.top + inset.bottom;
    HWND top = TopLevelOf(owner);
    // The box is centered on the screen rather than over its owner; a null caption is shown as
    // "Error".
    HWND box = CreateWindowExA(WS_EX_DLGMODALFRAME | ((type & MB_TOPMOST) ? WS_EX_TOPMOST : 0), "#32770",
                               caption ? caption : "Error", style, (GetSystemMetrics(SM_CXSCREEN) - ww) / 2,
                               (GetSystemMetrics(SM_CYSCREEN) - wh) / 2, ww, wh, top, nullptr, nullptr, nullptr);
    if (!box) return 0;
    {
        std::lock_guard<std::mutex> g(Lock());
        // Marked as a dialog with BoxProc after creation, as CreateFromTemplate does, so
        // DialogClassProc routes its messages.
        if (Wnd* w = Find(box)) {
            w->isDialog = true;
            w->dlgProc = BoxProc;
        }
    }
    HFONT font = DialogFont();
    if (icon) {
        HWND ic = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "Static", "", WS_CHILD | WS_VISIBLE | SS_ICON, 12, 12, 32,
                                  32, box, reinterpret_cast<HMENU>(static_cast<intptr_t>(0x14)), nullptr, nullptr);
        // The icon's kind is the box type's icon bits, kept for drawing.
        SetWindowLongPtrA(ic, GWL_USERDATA, static_cast<LONG_PTR>(type & MB_ICONMASK));
    }
    // The label is centered vertically against the icon: a single 13-pixel line beside a 32-pixel
    // icon starts at 12 + (32 - 13) / 2 = 21.
    HWND label = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "Static", body.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                                 12 + iconW, 12 + (topH - textH) / 2, textW + 2, textH, box,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(0xFFFF)), nullptr, nullptr);
    SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The button row is centered: 180 wide with 156 of buttons starts at 12, and each next button
    // starts 81 pixels further right.
    int bx = (clientW - buttonsW) / 2;
    for (size_t i = 0; i < buttons.size(); ++i) {
        // The first button listed is the default push button, so Return answers OK or Yes, or
        // Abort or Retry, depending on the type.
        HWND b = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "Button", buttons[i].text,
                                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), bx,
                                 12 + topH + 14, 75, 23, box,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(buttons[i].id)), nullptr, nullptr);
        SendMessageA(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        bx += 75 + 6;
    }
    ShowWindow(box, SW_SHOW);
    // Shown before the run because RunModal never shows a window; the result is the clicked id, or
    // -1 if nothing ended the box.
    return static_cast<int>(RunModal(box, top, BoxHandler(), escape));
}
