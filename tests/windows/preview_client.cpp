// The preview library under the system's USER and GDI: a window made as the
// camera dialog makes it, VM_Create without capture and VM_SetVisible; then,
// for every layout, its strip alone (sized as the native tool sizes it) read
// back from the screen and written as OUTDIR\stripN.bmp for the test script
// to compare with the native headless screenshot. Also: with capture asked
// for and no capture device, VM_Create fails cleanly (0).
//   preview_client OUTDIR
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/tq4800/preview_window.h"

namespace {

using CreateFn = HGLOBAL (*)(HINSTANCE, HWND, int);
using DestroyFn = void (*)(HGLOBAL);
using VisibleFn = int (*)(HGLOBAL, int);

// Counts the failed checks; main's exit status is 1 whenever it is not zero.
int g_failures = 0;
// A failure is printed and counted but never stops the run, so the later layouts are still
// captured and written.
void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++g_failures;
}

// Takes wp and lp as a client width and height and sizes the window to hold them, adding one
// border width across and a border plus the caption down; SWP_NOMOVE keeps its place, and
// HWND_TOPMOST keeps other windows off the pixels read back later.
LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER + 2) {
        SetWindowPos(h, HWND_TOPMOST, 0, 0, static_cast<int>(wp) + GetSystemMetrics(SM_CXBORDER),
                     static_cast<int>(lp) + GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYCAPTION),
                     SWP_SHOWWINDOW | SWP_NOMOVE);
        return 0;
    }
    return DefWindowProcA(h, m, wp, lp);
}

// Dispatches the thread's messages for about ms milliseconds, in rounds of 10 ms; the test is <=,
// so Pump(300) runs 31 rounds, and Pump(0) still drains the queue once.
void Pump(int ms) {
    for (int waited = 0; waited <= ms; waited += 10) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        Sleep(10);
    }
}

// The window's pixels as the screen shows them, as a 24-bit bitmap file.
bool SaveWindow(HWND window, const std::string& path) {
    // Screen coordinates of the whole window, frame included; the copy below reads the screen
    // itself, so whatever covers that rectangle is what gets saved.
    RECT r;
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    // A positive height makes the section bottom-up, the row order a bitmap file stores, so the
    // bits are written out unchanged.
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = dib && bits;
    if (ok) {
        HGDIOBJ old = SelectObject(mem, dib);
        ok = BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != 0;
        // Drawing may still be queued; flushing it before the CPU reads the section's memory keeps
        // the copy complete.
        GdiFlush();
        SelectObject(mem, old);
    }
    // Rows are padded to four bytes, as in the section: w = 101 gives 303 bytes, rounded to 304.
    const DWORD stride = (DWORD(w) * 3 + 3) & ~3u, image = stride * DWORD(h);
    if (ok) {
        BITMAPFILEHEADER fh{};
        // The bytes 'B' 'M' read as one little-endian 16-bit value.
        fh.bfType = 0x4D42;
        // 14 + 40 = 54: a 24-bit picture has no colour table, so the rows follow the two headers.
        fh.bfOffBits = sizeof fh + sizeof(BITMAPINFOHEADER);
        fh.bfSize = fh.bfOffBits + image;
        bi.bmiHeader.biSizeImage = image;
        FILE* f = std::fopen(path.c_str(), "wb");
        ok = f && std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
             std::fwrite(bits, 1, image, f) == image;
        // Buffered data may only fail to reach the file when it is closed, so fclose's result
        // counts too.
        if (f) ok = std::fclose(f) == 0 && ok;
    }
    // The GDI objects are freed whether or not the capture worked.
    if (dib) DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: preview_client OUTDIR\n");
        return 2;
    }
    const std::string outDir = argv[1];
    HMODULE lib = LoadLibraryA("tq4800v.dll");
    Check(lib != nullptr, "tq4800v.dll loaded from the system folder");
    if (!lib) return 1;
    auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(lib, "VM_Create")));
    auto destroy = reinterpret_cast<DestroyFn>(reinterpret_cast<void*>(GetProcAddress(lib, "VM_Destroy")));
    auto visible = reinterpret_cast<VisibleFn>(reinterpret_cast<void*>(GetProcAddress(lib, "VM_SetVisible")));
    Check(create && destroy && visible, "VM_Create, VM_Destroy, VM_SetVisible by their plain names");
    if (!create || !destroy || !visible) return 1;

    HINSTANCE instance = GetModuleHandleA(nullptr);
    HWND owner = CreatePreviewOwner(instance, OwnerProc);
    // The cursor away from every button, so no tool tip shows.
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);

    std::printf("system colours: frame %06lx, face %06lx, highlight %06lx, shadow %06lx (0xBBGGRR)\n",
                static_cast<unsigned long>(GetSysColor(COLOR_WINDOWFRAME)),
                static_cast<unsigned long>(GetSysColor(COLOR_BTNFACE)),
                static_cast<unsigned long>(GetSysColor(COLOR_BTNHIGHLIGHT)),
                static_cast<unsigned long>(GetSysColor(COLOR_BTNSHADOW)));
    // By the checks' own texts, 0 asks for capture and 1 does not; with no capture device the
    // first must give null.
    Check(create(instance, owner, 0) == nullptr, "with capture and no capture device VM_Create gives 0");
    HGLOBAL preview = create(instance, owner, 1);
    Check(preview != nullptr, "VM_Create without capture");
    if (preview) {
        visible(preview, 1);
        // Lets the preview paint before the first strip is shown.
        Pump(300);
        for (int layout = 0; layout < 7; ++layout) {
            HWND strip = ShowStripAlone(owner, layout);
            Check(strip != nullptr, "layout " + std::to_string(layout) + ": its strip");
            if (!strip) continue;
            // Paints the owner now, before the wait lets the strip and its buttons paint too.
            UpdateWindow(owner);
            Pump(400);
            char path[MAX_PATH];
            std::snprintf(path, sizeof path, "%s\\strip%d.bmp", outDir.c_str(), layout);
            Check(SaveWindow(strip, path), "layout " + std::to_string(layout) + ": " + path);
            // The buttons' rectangles in the strip, for the comparison.
            std::snprintf(path, sizeof path, "%s\\strip%d.buttons", outDir.c_str(), layout);
            // One line per child of the strip, in the order GetWindow walks them, each rectangle
            // relative to the strip's top-left corner.
            if (FILE* f = std::fopen(path, "w")) {
                RECT s;
                GetWindowRect(strip, &s);
                for (HWND b = GetWindow(strip, GW_CHILD); b; b = GetWindow(b, GW_HWNDNEXT)) {
                    RECT r;
                    GetWindowRect(b, &r);
                    std::fprintf(f, "%ld %ld %ld %ld\n", r.left - s.left, r.top - s.top, r.right - s.left,
                                 r.bottom - s.top);
                }
                std::fclose(f);
            }
        }
        // The preview goes before the owner window it was created with.
        destroy(preview);
    }
    DestroyWindow(owner);
    std::printf("preview_client: %d failures\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
