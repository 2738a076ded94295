// What the Windows test programs share: pass/fail lines, whole-file reading
// and writing, little-endian fields, bitmap headers and files, the product key's values
// and the user who answers the data source's message boxes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace client {

inline int g_failures = 0;
inline void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++g_failures;
}

inline bool ReadAll(const std::string& path, std::vector<unsigned char>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}
inline bool WriteAll(const std::string& path, const unsigned char* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}
inline bool WriteAll(const std::string& path, const std::vector<unsigned char>& data) {
    return WriteAll(path, data.data(), data.size());
}

// The header of a 24-bit bottom-up RGB picture, the form players ask
// decompressors for.
inline BITMAPINFOHEADER Rgb24Header(LONG width, LONG height, DWORD sizeImage) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    h.biSizeImage = sizeImage;
    return h;
}

inline void Put16(std::vector<unsigned char>& b, size_t at, uint16_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint32_t Get32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A packed DIB (header, colour table, rows) as a bitmap file.
inline std::vector<unsigned char> BitmapFile(const unsigned char* dib, size_t size) {
    std::vector<unsigned char> f(14 + size, 0);
    f[0] = 'B';
    f[1] = 'M';
    Put32(f, 2, static_cast<uint32_t>(14 + size));
    Put32(f, 10, 14 + 40 + Get32(dib + 32) * 4);
    std::memcpy(f.data() + 14, dib, size);
    return f;
}

constexpr const char kProductKey[] = "Software\\Orvane Zelto Company\\Zelto TQ4800 Digital Video Camera\\TQ4800";
constexpr const char kBoxCaption[] = "TQ4800";

inline bool SetProductValue(const char* name, DWORD value) {
    HKEY key;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kProductKey, &key) != ERROR_SUCCESS) return false;
    LONG rc = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// The user at the message boxes: every box captioned "TQ4800" is answered on
// this thread as it becomes active, keeping what each said. A hook, not a
// second thread: a thread polling the windows makes USER calls across threads
// (GetWindowTextA sends a message to the box's thread) and would start while
// this thread is loading the source under the loader lock.
inline std::vector<std::string> g_boxes;
inline HHOOK g_hook = nullptr;

inline LRESULT CALLBACK AnswerBox(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_ACTIVATE) {
        HWND window = reinterpret_cast<HWND>(wp);
        char cls[32] = {}, caption[64] = {};
        GetClassNameA(window, cls, sizeof cls);
        GetWindowTextA(window, caption, sizeof caption);
        if (std::strcmp(cls, "#32770") == 0 && std::strcmp(caption, kBoxCaption) == 0) {
            char text[512] = {};
            // The box's text is its static control 0xFFFF.
            GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
            g_boxes.push_back(std::string(caption) + ": " + text);
            PostMessageA(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(g_hook, code, wp, lp);
}
inline bool AnswerBoxes() {
    g_hook = SetWindowsHookExA(WH_CBT, AnswerBox, nullptr, GetCurrentThreadId());
    return g_hook != nullptr;
}
inline std::vector<std::string> TakeBoxes() {
    std::vector<std::string> b;
    b.swap(g_boxes);
    return b;
}

}  // namespace client
