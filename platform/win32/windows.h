// User-mode Win32 subset for the data source, the preview library and tools:
// global memory, files under the machine root, the registry store, version,
// debug output and message boxes. Declarations are ours, with the platform's
// names, argument orders and constants; nothing here shows a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
// Built for Windows: the platform's own declarations.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = unsigned int;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using HANDLE = void*;
using HGLOBAL = void*;
using HFILE = int;
using SIZE_T = size_t;
using WCHAR = char16_t;  // UTF-16 code unit, as on the real platform (and in ntdef.h)
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using LRESULT = LONG_PTR;
using LPARAM = LONG_PTR;
using WPARAM = UINT_PTR;
using LPINT = int*;
using HINSTANCE = void*;
using HMODULE = HINSTANCE;
using HLOCAL = void*;

#include "platform/win32/windef.h"

// Calling conventions only matter on 32-bit Windows.
#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef APIENTRY
#define APIENTRY
#endif

#ifndef LOWORD
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))
#define MAKELONG(a, b) (static_cast<LONG>(static_cast<WORD>(a) | static_cast<DWORD>(static_cast<WORD>(b)) << 16))
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---- global memory ----
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
HGLOBAL GlobalFree(HGLOBAL mem);  // nullptr on success
// The block at its new place (the handle may change), null on failure with
// the block untouched. GMEM_ZEROINIT zeroes the bytes added.
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
SIZE_T GlobalSize(HGLOBAL mem);
HGLOBAL GlobalHandle(LPCVOID pointer);

// ---- files (names are Windows paths on the simulated machine) ----
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~uintptr_t(0)))
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition, DWORD flags,
                   HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPVOID overlapped);
DWORD GetFileSize(HANDLE file, LPDWORD high);
BOOL CloseHandle(HANDLE object);
BOOL DeleteFileA(LPCSTR name);

// The 16-bit style file calls.
inline constexpr HFILE HFILE_ERROR = -1;
inline constexpr UINT OF_READ = 0x0000;
inline constexpr UINT OF_WRITE = 0x0001;
inline constexpr UINT OF_READWRITE = 0x0002;
inline constexpr UINT OF_CREATE = 0x1000;
inline constexpr int OFS_MAXPATHNAME = 128;
struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    WORD Reserved1;
    WORD Reserved2;
    char szPathName[OFS_MAXPATHNAME];
};
HFILE OpenFile(LPCSTR name, OFSTRUCT* info, UINT style);
LONG _llseek(HFILE file, LONG offset, int origin);
UINT _lread(HFILE file, LPVOID buffer, UINT bytes);
UINT _lwrite(HFILE file, LPCSTR buffer, UINT bytes);
long _hread(HFILE file, LPVOID buffer, long bytes);
long _hwrite(HFILE file, LPCSTR buffer, long bytes);
HFILE _lclose(HFILE file);

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);

// ---- registry ----
using HKEY = struct RegKey*;
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(uintptr_t(0x80000002)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(uintptr_t(0x80000001)))
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD KEY_READ = 0x20019;
inline constexpr DWORD KEY_WRITE = 0x20006;
inline constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, HKEY* result);
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, DWORD access, HKEY* result);
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, HKEY* result);
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegCloseKey(HKEY key);

// ---- system ----
struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
BOOL GetVersionExA(OSVERSIONINFOA* info);

void OutputDebugStringA(LPCSTR text);

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// ---- local memory (same heap as global memory here) ----
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL mem);  // nullptr on success

// ---- modules (shared libraries named by Windows paths on the machine) ----
// A bare file name is looked for in C:\WINDOWS\system32, then among the
// system's built-in modules (TWAIN_32.DLL, whose path is C:\WINDOWS\TWAIN_32.DLL),
// which live in the process. A module file that exports DllMain is told
// DLL_PROCESS_ATTACH at its first load (FALSE refuses the load) and
// DLL_PROCESS_DETACH before its last unload. A module's resources
// (dialog templates) are read from the text file beside it with the same name
// and the extension ".rc".
HMODULE LoadLibraryA(LPCSTR fileName);
// A module already loaded, by its file name (a bare name compares with the
// loaded modules' file names, without case); null when it is not loaded.
HMODULE GetModuleHandleA(LPCSTR moduleName);
BOOL FreeLibrary(HMODULE module);
using FARPROC = void (*)();
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
using DLLMAINPROC = BOOL (*)(HINSTANCE instance, DWORD reason, LPVOID reserved);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// ---- dialogs (headless: built from a template, driven by the test hook) ----
using DLGPROC = INT_PTR(CALLBACK*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr WORD BN_CLICKED = 0;
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;
inline constexpr int SB_LINEUP = 0;
inline constexpr int SB_LINELEFT = 0;
inline constexpr int SB_LINEDOWN = 1;
inline constexpr int SB_LINERIGHT = 1;
inline constexpr int SB_PAGEUP = 2;
inline constexpr int SB_PAGELEFT = 2;
inline constexpr int SB_PAGEDOWN = 3;
inline constexpr int SB_PAGERIGHT = 3;
inline constexpr int SB_THUMBPOSITION = 4;
inline constexpr int SB_THUMBTRACK = 5;
inline constexpr int SB_TOP = 6;
inline constexpr int SB_LEFT = 6;
inline constexpr int SB_BOTTOM = 7;
inline constexpr int SB_RIGHT = 7;
inline constexpr int SB_ENDSCROLL = 8;

#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif

// Runs the dialog named templateName in the module's resources modally; the
// result is what the dialog procedure passed to EndDialog, or -1 when the
// template cannot be found.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR text, int size);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Scroll bars: only SB_CTL (scroll-bar controls) is kept.
int SetScrollPos(HWND window, int bar, int pos, BOOL redraw);  // previous position
int GetScrollPos(HWND window, int bar);
BOOL SetScrollRange(HWND window, int bar, int minPos, int maxPos, BOOL redraw);
BOOL GetScrollRange(HWND window, int bar, LPINT minPos, LPINT maxPos);

// USER (windows, messages, dialogs, controls, input), GDI and the system
// services the user-mode deliverables call.
#include "platform/win32/wingdi.h"
#include "platform/win32/winuser.h"
#include "platform/win32/winsys.h"

// ---- controls of the simulation (tests and tools) ----
namespace win32sim {

// The system version GetVersionExA reports (default 5.0, NT platform).
void SetVersion(DWORD major, DWORD minor, DWORD platform = VER_PLATFORM_WIN32_NT);

// Debug output and message boxes are recorded, newest last.
struct MessageBoxCall {
    std::string text, caption;
    UINT type;
};
std::vector<std::string> DebugOutput();
std::vector<MessageBoxCall> MessageBoxes();
void ClearRecords();
// Debug output also goes to stderr when set (TQ_DEBUG_OUTPUT=1 sets it too).
void EchoDebugOutput(bool on);

// Global memory: blocks currently allocated, and a budget after which
// GlobalAlloc fails (negative: no limit) to walk out-of-memory paths.
size_t LiveGlobalBlocks();
void FailGlobalAllocAfter(long allocations);
// Replaces where global blocks get their memory (null, null: the C heap
// again). `take` returns `bytes` bytes, zeroed when `zero` is set.
void SetGlobalHeap(void* (*take)(size_t bytes, bool zero), void (*give)(void* block));

// Built-in modules (TWAIN_32.DLL): a test can take one off the machine, so
// that LoadLibraryA fails for it as on a system without it (already loaded
// handles stay valid).
void SetBuiltinModulePresent(const std::string& name, bool present);

// Dialogs: the handler acts as the user of every modal dialog, once its
// WM_INITDIALOG has been handled. When the handler returns with the dialog
// still open (or no handler is set) the user presses Escape (IDCANCEL).
using DialogHandler = std::function<void(HWND dialog)>;
void SetDialogHandler(DialogHandler handler);
struct DialogControl {
    int id;
    std::string cls;   // "STATIC", "SCROLLBAR", "BUTTON"
    std::string text;
    std::string kind;  // the template statement: "LTEXT", "SCROLLBAR", "DEFPUSHBUTTON", ...
    std::vector<std::string> styles;
    int x, y, cx, cy;  // dialog units
};
struct DialogTemplate {
    std::string name, caption, font;
    std::vector<std::string> styles;  // the STYLE statement's names (a "NOT " prefix clears one)
    int fontSize = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::vector<DialogControl> controls;
};
// The template of an open dialog (nullptr when the handle is none).
const DialogTemplate* DialogTemplateOf(HWND dialog);
// Parses the dialog templates of a resource script; false with *error set on
// text it does not understand.
bool ParseDialogTemplates(const std::string& text, std::vector<DialogTemplate>* out, std::string* error);
// What the user does: press a button (WM_COMMAND with BN_CLICKED), move a
// scroll bar (WM_HSCROLL or WM_VSCROLL with the code, and the thumb position
// for SB_THUMBPOSITION / SB_THUMBTRACK), read a control's text.
void ClickButton(HWND dialog, int id);
void Scroll(HWND dialog, int barId, int code, int thumbPos = 0);
std::string ControlText(HWND dialog, int id);
// Records of the dialogs run (template name and result), newest last.
struct DialogRun {
    std::string name;
    INT_PTR result;
};
std::vector<DialogRun> DialogRuns();

}  // namespace win32sim

#endif  // _WIN32
