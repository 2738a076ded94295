// TQ4800.ds as a loadable module: the attach, and (on our platform) the
// imports a Windows loader would bind from Pixmend.dll and tq4800v.dll, bound
// here when the module is attached and released when it is detached.
#include "datasource/twain_source.h"

#if defined(_WIN32)
// The system's loader binds Pixmend.dll and tq4800v.dll through their import
// libraries before the attach.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) { return DS_LibraryAttach(instance, reason); }
#else
#include "datasource/imports.h"

namespace {

HMODULE g_pixmend = nullptr;
HMODULE g_preview = nullptr;

using RawToRGBProc = decltype(&RawToRGB);
using ResampleProc = decltype(&ResampleImage_2);
using CreateProc = decltype(&VM_Create);
using DestroyProc = decltype(&VM_Destroy);
using VisibleProc = decltype(&VM_SetVisible);

RawToRGBProc g_rawToRgb = nullptr;
ResampleProc g_resample = nullptr;
CreateProc g_create = nullptr;
DestroyProc g_destroy = nullptr;
VisibleProc g_visible = nullptr;

template <typename T>
bool Bind(HMODULE module, const char* name, T* proc) {
    *proc = reinterpret_cast<T>(GetProcAddress(module, name));
    return *proc != nullptr;
}

void Unbind() {
    if (g_pixmend) FreeLibrary(g_pixmend);
    if (g_preview) FreeLibrary(g_preview);
    g_pixmend = g_preview = nullptr;
}

}  // namespace

extern "C" {

void RawToRGB(int o1, int o3, int om1, int om3, int g1, int g3, int gm1, int gm3, int phase, int black, float contrast,
              int pivot, int strength, int m00, int m01, int m02, int m10, int m11, int m12, int m20, int m21, int m22,
              uint8_t* raw, uint8_t* out) {
    g_rawToRgb(o1, o3, om1, om3, g1, g3, gm1, gm3, phase, black, contrast, pivot, strength, m00, m01, m02, m10, m11,
               m12, m20, m21, m22, raw, out);
}
void* ResampleImage_2(void* source, unsigned short width, unsigned short height) {
    return g_resample(source, width, height);
}
HGLOBAL VM_Create(HINSTANCE instance, HWND owner, int noCapture) { return g_create(instance, owner, noCapture); }
void VM_Destroy(HGLOBAL preview) { g_destroy(preview); }
int VM_SetVisible(HGLOBAL preview, int visible) { return g_visible(preview, visible); }

BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) {
        DS_LibraryAttach(instance, reason);
        Unbind();
        return TRUE;
    }
    if (reason != DLL_PROCESS_ATTACH) return DS_LibraryAttach(instance, reason);
    // A missing library or entry point fails the load, as missing imports do.
    g_pixmend = LoadLibraryA("Pixmend.dll");
    g_preview = LoadLibraryA("tq4800v.dll");
    const bool bound = g_pixmend && g_preview && Bind(g_pixmend, "RawToRGB", &g_rawToRgb) &&
                       Bind(g_preview, "ResampleImage_2", &g_resample) && Bind(g_preview, "VM_Create", &g_create) &&
                       Bind(g_preview, "VM_Destroy", &g_destroy) && Bind(g_preview, "VM_SetVisible", &g_visible);
    if (!bound || !DS_LibraryAttach(instance, reason)) {
        Unbind();
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"

#endif  // _WIN32
