// System services: profile (.INI) files, string and bitmap resources from a
// module's script, language, tick count and sleep, the last error, COM
// initialisation, and the registry calls beyond open/query/set. Included by
// windows.h after the base types; names and constants are the platform's.
#pragma once

using INT = int;
using LANGID = WORD;
using HRESULT = LONG;
using PHKEY = HKEY*;

// ---- errors ----
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr LONG ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr LONG ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
// Per thread, as on the platform.
DWORD GetLastError();
void SetLastError(DWORD error);

// ---- profile files ----
// A bare file name is a file in the Windows directory; otherwise the name is
// a path on the machine. The non-private calls use WIN.INI.
DWORD GetPrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue, LPSTR returned, DWORD size,
                               LPCSTR fileName);
UINT GetPrivateProfileIntA(LPCSTR appName, LPCSTR keyName, INT defaultValue, LPCSTR fileName);
BOOL WritePrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR string, LPCSTR fileName);
DWORD GetPrivateProfileSectionA(LPCSTR appName, LPSTR returned, DWORD size, LPCSTR fileName);
DWORD GetPrivateProfileSectionNamesA(LPSTR returned, DWORD size, LPCSTR fileName);
DWORD GetProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue, LPSTR returned, DWORD size);
UINT GetProfileIntA(LPCSTR appName, LPCSTR keyName, INT defaultValue);
BOOL WriteProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR string);

// ---- resources ----
#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#endif
#ifndef MAKEINTRESOURCE
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#endif
// The module's STRINGTABLE entry `id`: at most size-1 characters and a NUL;
// the characters copied, 0 when there is none.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

// ---- language ----
inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_GERMAN = 0x07;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD LANG_FRENCH = 0x0C;
inline constexpr WORD LANG_JAPANESE = 0x11;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD SUBLANG_ENGLISH_US = 0x01;
inline constexpr WORD SUBLANG_ENGLISH_UK = 0x02;
#ifndef MAKELANGID
#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(l) (static_cast<WORD>(l) & 0x3FF)
#define SUBLANGID(l) (static_cast<WORD>(l) >> 10)
#endif
LANGID GetSystemDefaultLangID();
LANGID GetUserDefaultLangID();

// ---- time ----
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
// Milliseconds of platform time (wraps after 49.7 days, as on the platform).
DWORD GetTickCount();
void Sleep(DWORD milliseconds);

// ---- COM ----
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
#ifndef SUCCEEDED
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#endif
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
// Counted per thread: S_OK the first time, S_FALSE while already initialised
// in the same mode; each successful call wants one CoUninitialize.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();

// ---- registry ----
#define HKEY_USERS (reinterpret_cast<HKEY>(uintptr_t(0x80000003)))
#define HKEY_DYN_DATA (reinterpret_cast<HKEY>(uintptr_t(0x80000006)))
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
// Subkeys enumerate in the order they were created.
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR className,
                   LPDWORD classSize, PFILETIME lastWriteTime);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize);
LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                      LPDWORD maxValueLength, LPDWORD securityDescriptorSize, PFILETIME lastWriteTime);
// On an NT version (win32sim::SetVersion) a key with subkeys is refused;
// on the Windows platform the whole tree goes.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
LONG RegDeleteValueA(HKEY key, LPCSTR name);

namespace win32sim {
// The language both default-language calls report (1033, US English, until set).
void SetSystemDefaultLangID(LANGID language);
// How many CoInitialize calls of the calling thread are not yet undone.
int ComInitCount();
}  // namespace win32sim
