// The preview object: seven strips, the capture context that connects a
// capture window to the camera with the user's stored capture settings, the
// button handler and the layout switch.
#include "preview/preview.h"

#include <cstdio>
#include <cstring>

#include "dib/dib.h"
#include "platform/vfw/vfw.h"
#include "preview/strip.h"

namespace {

using vmstrip::kLayouts;
using vmstrip::Strip;

// Per-user key that LoadSettings reads and SaveSettings writes; both add the value names from
// kDwordSettings and the two string names.
constexpr const char* kSettingsKey = "Software\\Microsoft\\Multimedia Tools\\";
// Machine-wide key that WriteProductValue creates or opens for buttons 3 and 4.
constexpr const char* kProductKey = "Software\\Orvane Zelto Company\\ZELTO TQ4800 Digital Video Camera\\TQ4800";
// VM_GetCaptureImg saves the current frame to this path, reads it back, then deletes it.
constexpr const char* kCaptureFile = "C:\\VLXT274.BMP";
constexpr int kCaptureWindowId = 999;
// Interval in milliseconds between preview frames, passed with WM_CAP_SET_PREVIEWRATE; 33 ms gives
// about 30 frames a second.
constexpr UINT kPreviewRateMs = 33;

struct Capture {
    HWND window;
    // Up to ten drivers, sized to match the 160 and 80 character buffers CreateCapture passes to
    // capGetDriverDescriptionA.
    char names[10][160];
    char versions[10][80];
    // Counts the indexes that returned a description, from 0 up to the first one that fails.
    int driverCount;
    bool connected, previewing, overlaying;
    bool screenCapture;
    CAPDRIVERCAPS caps;
    CAPSTATUS status;
    CAPTUREPARMS parms;
    char captureFile[261];
    char mciDevice[22];
    bool settingsLoaded;  // only loaded settings are written back
};

// One block per preview, allocated by VM_Create with GHND so every field starts zeroed; callers
// reach it through Lock and Unlock on the handle.
struct Preview {
    HWND owner;
    // Index into strips of the layout on show; starts at 0 and changes only in SwitchLayout.
    int current;
    Strip* strips[kLayouts];
    int visible;
    // Null when VM_Create was given noCapture.
    Capture* capture;
};

// Library-wide: the chosen driver and whether the preview plays.
int g_driverIndex = 0;
// Shared by every preview in the process; each successful CreateCapture resets it to true.
bool g_playing = true;

// Both helpers tolerate a null handle, so exports can return early without checking it first.
Preview* Lock(HGLOBAL h) { return h ? static_cast<Preview*>(GlobalLock(h)) : nullptr; }
void Unlock(HGLOBAL h) {
    if (h) GlobalUnlock(h);
}

// ---- stored capture settings ----

struct DwordSetting {
    const char* name;
    DWORD fallback;
    // Byte offset of the target field; Field turns it back into a DWORD reference.
    size_t offset;  // into CAPTUREPARMS
    // Boolean entries are stored in the parameters as 0 or 1, whatever nonzero value the registry
    // holds.
    bool boolean;
};
#define PARM(f) offsetof(CAPTUREPARMS, f)
const DwordSetting kDwordSettings[] = {
    {"MicroSecPerFrame", 66666, PARM(dwRequestMicroSecPerFrame), false},
    {"CaptureAudio", 0, PARM(fCaptureAudio), true},  // default: the status's audio hardware
    {"LimitEnabled", 0, PARM(fLimitEnabled), true},
    {"TimeLimit", 30, PARM(wTimeLimit), false},
    {"MCIControl", 0, PARM(fMCIControl), true},
    {"StepMCIDevice", 0, PARM(fStepMCIDevice), true},
    {"MCIStartTime", 10000, PARM(dwMCIStartTime), false},
    {"MCIStopTime", 20000, PARM(dwMCIStopTime), false},
    {"StepCapture2x", 0, PARM(fStepCaptureAt2x), true},
    {"StepCaptureAverageFrames", 3, PARM(wStepCaptureAverageFrames), false},
    {"AVStreamMaster", 0, PARM(AVStreamMaster), false},
    {"CaptureToDisk", 1, PARM(fUsingDOSMemory), true},
    {"IndexSize", 27000, PARM(dwIndexSize), false},
};
#undef PARM

// Only valid because every field named in kDwordSettings is DWORD, UINT or BOOL, which the
// static_assert pins to the same width.
DWORD& Field(CAPTUREPARMS& p, size_t offset) {
    static_assert(sizeof(UINT) == sizeof(DWORD) && sizeof(BOOL) == sizeof(DWORD));
    return *reinterpret_cast<DWORD*>(reinterpret_cast<char*>(&p) + offset);
}

DWORD Fallback(const DwordSetting& s, const Capture& c) {
    // Audio capture defaults to whether the driver reports audio hardware; all other settings use
    // their table default.
    return std::strcmp(s.name, "CaptureAudio") == 0 ? static_cast<DWORD>(c.status.fAudioHardware) : s.fallback;
}

// On any failure (no key, missing value, wrong type or size) *value is left untouched, so callers
// preload it with the default.
bool ReadDword(HKEY key, const char* name, DWORD* value) {
    DWORD type = 0, size = sizeof(DWORD), v = 0;
    if (!key || RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(DWORD))
        return false;
    *value = v;
    return true;
}

void ReadString(HKEY key, const char* name, char* out, DWORD size, const char* fallback) {
    DWORD type = 0, got = size;
    if (!key || RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &got) != ERROR_SUCCESS ||
        type != REG_SZ) {
        // A missing value or one that is not REG_SZ falls back to the default, truncated by
        // snprintf to fit.
        std::snprintf(out, size, "%s", fallback);
        return;
    }
    // A stored string that fills the buffer may have no terminator, so the last byte is forced to
    // zero.
    out[size - 1] = '\0';
}

void LoadSettings(Capture* c) {
    HKEY key = nullptr;
    // With no key, every read below falls back to its default instead of failing.
    if (RegOpenKeyA(HKEY_CURRENT_USER, kSettingsKey, &key) != ERROR_SUCCESS) key = nullptr;
    ReadString(key, "CaptureFile", c->captureFile, sizeof c->captureFile, "");
    ReadString(key, "MCIDevice", c->mciDevice, sizeof c->mciDevice, "VideoDisc");
    for (const DwordSetting& s : kDwordSettings) {
        // The value starts as the default and ReadDword overwrites it only when a valid DWORD is
        // stored.
        DWORD v = Fallback(s, *c);
        ReadDword(key, s.name, &v);
        Field(c->parms, s.offset) = s.boolean ? (v != 0) : v;
    }
    // The audio format: what the capture window holds, overlaid with what was
    // stored; set only when the wave mapper would take it.
    DWORD largest = 0;
    // The buffer must hold the largest format any installed codec uses; if ACM cannot say, a bare
    // WAVEFORMATEX is assumed.
    if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest) != MMSYSERR_NOERROR) largest = sizeof(WAVEFORMATEX);
    DWORD type = 0, stored = 0;
    // A call with a null buffer only asks for the stored size; a missing value leaves stored at 0.
    if (key && RegQueryValueExA(key, "WaveFormatBinary", nullptr, &type, nullptr, &stored) != ERROR_SUCCESS) stored = 0;
    // Example: ACM reports 50 bytes and 20 are stored, so 50 bytes are allocated, and the stored
    // blob overlays only the start of the window's format.
    const DWORD size = largest > stored ? largest : stored;
    HGLOBAL buffer = size >= sizeof(WAVEFORMATEX) ? GlobalAlloc(GPTR, size) : nullptr;
    if (buffer) {
        auto* format = static_cast<BYTE*>(GlobalLock(buffer));
        // The window's current format is loaded first, so a short or missing stored blob leaves
        // the rest valid.
        SendMessageA(c->window, WM_CAP_GET_AUDIOFORMAT, size, reinterpret_cast<LPARAM>(format));
        DWORD got = stored;
        if (stored && type == REG_BINARY) RegQueryValueExA(key, "WaveFormatBinary", nullptr, &type, format, &got);
        // WAVE_FORMAT_QUERY only asks the wave mapper whether it accepts the format without
        // opening a device, so a rejected stored format leaves the window's format unchanged.
        if (waveInOpen(nullptr, WAVE_MAPPER, reinterpret_cast<LPCWAVEFORMATEX>(format), 0, 0, WAVE_FORMAT_QUERY) ==
            MMSYSERR_NOERROR)
            SendMessageA(c->window, WM_CAP_SET_AUDIOFORMAT, size, reinterpret_cast<LPARAM>(format));
        GlobalUnlock(buffer);
        GlobalFree(buffer);
    }
    if (key) RegCloseKey(key);
    // Marks the context as holding real settings so SaveSettings may write them back.
    c->settingsLoaded = true;
}

// A DWORD is written only when it differs from what the registry holds (a
// missing value counting as its default).
void SaveSettings(const Capture* c) {
    // A context that failed before loading them holds zeros, not the user's
    // settings: writing those would overwrite what is stored.
    if (!c->settingsLoaded) return;
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CURRENT_USER, kSettingsKey, &key) != ERROR_SUCCESS) return;
    // Both strings are written every time, terminator included.
    RegSetValueExA(key, "CaptureFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(c->captureFile),
                   static_cast<DWORD>(std::strlen(c->captureFile) + 1));
    RegSetValueExA(key, "MCIDevice", 0, REG_SZ, reinterpret_cast<const BYTE*>(c->mciDevice),
                   static_cast<DWORD>(std::strlen(c->mciDevice) + 1));
    CAPTUREPARMS p = c->parms;
    for (const DwordSetting& s : kDwordSettings) {
        // held is what the registry effectively holds: the stored DWORD, or the default when none
        // is stored.
        DWORD held = Fallback(s, *c);
        ReadDword(key, s.name, &held);
        const DWORD v = Field(p, s.offset);
        // Example: TimeLimit unstored and still 30 writes nothing; changed to 60, it writes 60.
        if (v != held) RegSetValueExA(key, s.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    RegCloseKey(key);
}

// ---- the capture context ----

LRESULT CALLBACK OnCaptureYield(HWND) {
    MSG m;
    // Handles at most one message per callback so the owner's window keeps responding while the
    // capture window works; returning TRUE lets the operation go on.
    if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return TRUE;
}

// Takes a context at any stage of CreateCapture; the block must come from GlobalLock, since it is
// found again through GlobalHandle.
void DestroyCapture(Capture* c) {
    if (!c) return;
    if (c->window && IsWindow(c->window)) {
        // The yield callback is cleared and the driver released before the window is destroyed.
        SendMessageA(c->window, WM_CAP_SET_CALLBACK_YIELD, 0, 0);
        SendMessageA(c->window, WM_CAP_DRIVER_DISCONNECT, 0, 0);
    }
    // Saves from the struct, not the window, so it still works when creation failed before
    // connecting.
    SaveSettings(c);
    if (c->window && IsWindow(c->window)) DestroyWindow(c->window);
    HGLOBAL h = GlobalHandle(c);
    GlobalUnlock(h);
    GlobalFree(h);
}

bool OlderThan410() {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) return false;
    // Example: 4.0 gives true, 4.10 gives false; if the version cannot be read the system counts
    // as not older.
    return v.dwMajorVersion < 4 || (v.dwMajorVersion == 4 && v.dwMinorVersion < 10);
}

Capture* CreateCapture(HWND strip) {
    // GPTR zero-fills, so the counters and flags start at 0 and settingsLoaded starts false.
    HGLOBAL mem = GlobalAlloc(GPTR, sizeof(Capture));
    if (!mem) return nullptr;
    auto* c = static_cast<Capture*>(GlobalLock(mem));
    // The driver: the first whose name starts "Microsof".
    int taken = -1;
    for (int i = 0; i < 10; ++i) {
        if (!capGetDriverDescriptionA(static_cast<UINT>(i), c->names[i], 160, c->versions[i], 80)) break;
        ++c->driverCount;
        // The second prefix is accepted only on systems older than 4.10, and only the first match
        // is taken.
        if (taken < 0 && (std::strncmp(c->names[i], "Microsof", 8) == 0 ||
                          (OlderThan410() && std::strncmp(c->names[i], "vlxcam", 6) == 0))) {
            taken = i;
        }
    }
    if (taken >= 0) {
        // With no match the index keeps its previous value, unless nine or more drivers were
        // listed, in which case creation fails.
        g_driverIndex = taken;
    } else if (c->driverCount >= 9) {
        DestroyCapture(c);
        return nullptr;
    }
    // Created at 160 by 120 inside the given strip; SwitchLayout later reparents and resizes it.
    c->window = capCreateCaptureWindowA(nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 160, 120, strip, kCaptureWindowId);
    // WM_CAP_GET_SEQUENCE_SETUP fills parms with the window's defaults before LoadSettings
    // overlays the stored values.
    if (!c->window ||
        !SendMessageA(c->window, WM_CAP_GET_SEQUENCE_SETUP, sizeof c->parms, reinterpret_cast<LPARAM>(&c->parms))) {
        DestroyCapture(c);
        return nullptr;
    }
    // Runs before connecting, so the settings are loaded and later saved even when the driver
    // connection fails.
    LoadSettings(c);
    if (!SendMessageA(c->window, WM_CAP_DRIVER_CONNECT, static_cast<WPARAM>(g_driverIndex), 0)) {
        c->connected = c->previewing = c->overlaying = false;
        DestroyCapture(c);
        return nullptr;
    }
    c->connected = true;
    SendMessageA(c->window, WM_CAP_DRIVER_GET_CAPS, sizeof c->caps, reinterpret_cast<LPARAM>(&c->caps));
    SendMessageA(c->window, WM_CAP_GET_STATUS, sizeof c->status, reinterpret_cast<LPARAM>(&c->status));
    char name[160] = "", version[80] = "";
    c->screenCapture = capGetDriverDescriptionA(static_cast<UINT>(c->driverCount), name, sizeof name, version,
                                                sizeof version) &&
                       std::strstr(name, "Screen Capture") != nullptr;
    SendMessageA(c->window, WM_CAP_SET_PREVIEWRATE, kPreviewRateMs, 0);
    // previewing and overlaying are still zero from the allocation, so the preview starts off;
    // VM_SetVisible later toggles it on.
    SendMessageA(c->window, WM_CAP_SET_PREVIEW, c->previewing, 0);
    if (c->caps.fHasOverlay) SendMessageA(c->window, WM_CAP_SET_OVERLAY, c->overlaying, 0);
    SendMessageA(c->window, WM_CAP_SET_CALLBACK_YIELD, 0, reinterpret_cast<LPARAM>(&OnCaptureYield));
    g_playing = true;
    return c;
}

void TogglePreview(Capture* c) {
    if (!c || !c->window) return;
    CAPSTATUS s{};
    SendMessageA(c->window, WM_CAP_GET_STATUS, sizeof s, reinterpret_cast<LPARAM>(&s));
    // Flips the live state the window reports, not a cached flag, so repeated calls alternate
    // correctly.
    SendMessageA(c->window, WM_CAP_SET_PREVIEW, !s.fLiveWindow, 0);
}

bool VideoSize(Capture* c, int* w, int* h) {
    // Refreshes the cached status as a side effect, which VideoFormatDialog and SaveSettings then
    // see.
    if (!c || !c->window ||
        !SendMessageA(c->window, WM_CAP_GET_STATUS, sizeof c->status, reinterpret_cast<LPARAM>(&c->status)))
        return false;
    *w = static_cast<int>(c->status.uiImageWidth);
    *h = static_cast<int>(c->status.uiImageHeight);
    return true;
}

void VideoFormatDialog(Capture* c) {
    if (!c || !c->window || !c->caps.fHasDlgVideoFormat) return;
    // The status is refreshed only when the dialog reports success.
    if (SendMessageA(c->window, WM_CAP_DLG_VIDEOFORMAT, 0, 0))
        SendMessageA(c->window, WM_CAP_GET_STATUS, sizeof c->status, reinterpret_cast<LPARAM>(&c->status));
}

void SwitchLayout(Preview* p, int w, int h) {
    int chosen = -1;
    // Only the first six table entries are matched on an exact video size; a size with no match
    // leaves the layout unchanged.
    for (int i = 0; i < 6 && chosen < 0; ++i) {
        if (vmstrip::kLayoutTable[i].videoWidth == w && vmstrip::kLayoutTable[i].videoHeight == h) chosen = i;
    }
    if (chosen < 0) return;
    // Example: 640 by 480 on a screen wider than 640 uses the seventh layout instead of the
    // matched one.
    if (w == 640 && h == 480 && GetSystemMetrics(SM_CXFULLSCREEN) > 640) chosen = 6;
    Strip* to = p->strips[chosen];
    if (p->capture && p->capture->window) {
        const RECT& v = vmstrip::kLayoutTable[chosen].video;
        // The capture window moves into the new strip and goes to the bottom of its z-order at the
        // layout's video rectangle.
        SetParent(p->capture->window, to->window);
        SetWindowPos(p->capture->window, HWND_BOTTOM, v.left, v.top, v.right - v.left, v.bottom - v.top,
                     SWP_NOOWNERZORDER);
    }
    // Hides the old strip before showing the new one; when they are the same strip it ends up
    // shown.
    vmstrip::Show(p->strips[p->current], 0);
    vmstrip::Show(to, 1);
    p->current = chosen;
}

void WriteProductValue(const char* name, DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kProductKey, &key) != ERROR_SUCCESS) return;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// Play and Pause: the live preview toggles and buttons 0 and 3 take the pair
// of glyphs that shows whether a picture can be taken.
void PlayOrPause(Preview* p, Strip* s, const int (*pairs)[2]) {
    TogglePreview(p->capture);
    const int group = vmstrip::GlyphGroup(s->layout);
    // Both buttons are disabled while their glyphs change and are enabled again afterward.
    EnableWindow(s->buttons[3].window, FALSE);
    EnableWindow(s->buttons[0].window, FALSE);
    // Each glyph group has a pair: the first entry goes to button 0, the second to button 3.
    vmstrip::SetGlyph(s, 0, pairs[group][0]);
    vmstrip::SetGlyph(s, 3, pairs[group][1]);
    EnableWindow(s->buttons[3].window, TRUE);
    EnableWindow(s->buttons[0].window, TRUE);
}

void OnButton(Strip* s, int controlId, WPARAM, void* previewHandle) {
    auto handle = static_cast<HGLOBAL>(previewHandle);
    Preview* p = Lock(handle);
    if (!p) return;
    bool known = false;
    // A strip that does not belong to this preview gets index -1 and does nothing.
    for (Strip* x : p->strips) known |= x == s;
    const int index = known ? vmstrip::ButtonIndex(s, controlId) : -1;
    switch (index) {
        case 0:
            // Button 0 only notifies the owner, and only while the preview plays.
            if (g_playing) SendMessageA(p->owner, WM_USER + 4, 0, 0);
            break;
        case 1:
            // Play and Pause act only on a real change of state, so repeated presses do nothing.
            if (!g_playing) {
                PlayOrPause(p, s, vmstrip::kPlayGlyphs);
                g_playing = true;
            }
            break;
        case 2:
            if (g_playing) {
                PlayOrPause(p, s, vmstrip::kPauseGlyphs);
                g_playing = false;
            }
            break;
        case 3: {
            WriteProductValue("TWAINUI95", 1);
            int w, h;
            // The size is read before and after the dialog; the layout changes only if the dialog
            // changed the video size.
            if (g_playing && VideoSize(p->capture, &w, &h)) {
                VideoFormatDialog(p->capture);
                int w2, h2;
                if (VideoSize(p->capture, &w2, &h2) && (w2 != w || h2 != h)) SwitchLayout(p, w2, h2);
            }
            break;
        }
        case 4:
            // Unlike button 3, this opens the dialog whether or not the preview plays and never
            // changes the layout.
            WriteProductValue("TWAINUI95", 2);
            VideoFormatDialog(p->capture);
            break;
        case 5:
            SendMessageA(p->owner, WM_USER + 3, 0, 0);
            break;
        default:
            break;
    }
    Unlock(handle);
}

void DestroyAll(HGLOBAL handle, Preview* p) {
    // Works on a partly built preview: strips not yet created and a missing capture are still null
    // from GHND.
    for (Strip*& s : p->strips) {
        vmstrip::Destroy(s);
        s = nullptr;
    }
    DestroyCapture(p->capture);
    p->capture = nullptr;
    GlobalUnlock(handle);
    GlobalFree(handle);
}

}  // namespace

extern "C" {

HGLOBAL VM_Create(HINSTANCE instance, HWND owner, int noCapture) {
    // GHND zero-fills, so capture starts null and visible starts 0.
    HGLOBAL handle = GlobalAlloc(GHND, sizeof(Preview));
    if (!handle) return nullptr;
    Preview* p = Lock(handle);
    p->owner = owner;
    p->current = 0;
    for (int i = 0; i < kLayouts; ++i) {
        p->strips[i] = vmstrip::Create(owner, instance, i, OnButton, handle);
        if (!p->strips[i]) {
            DestroyAll(handle, p);
            return nullptr;
        }
    }
    if (!noCapture) {
        // The capture window starts in the first strip; SwitchLayout then moves it to the layout
        // that fits the video size.
        p->capture = CreateCapture(p->strips[p->current]->window);
        if (!p->capture) {
            DestroyAll(handle, p);
            return nullptr;
        }
        int w = 0, h = 0;
        if (VideoSize(p->capture, &w, &h)) SwitchLayout(p, w, h);
    }
    Unlock(handle);
    return handle;
}

void VM_Destroy(HGLOBAL preview) {
    Preview* p = Lock(preview);
    if (p) DestroyAll(preview, p);
}

int VM_SetVisible(HGLOBAL preview, int visible) {
    Preview* p = Lock(preview);
    if (!p) return 0;
    p->visible = visible;
    // Hiding every strip first means only the current one can remain shown.
    if (visible) {
        for (Strip* s : p->strips) vmstrip::Show(s, 0);
    }
    vmstrip::Show(p->strips[p->current], visible == 1 ? 1 : 0);
    if (visible) TogglePreview(p->capture);
    Unlock(preview);
    return 1;
}

int VM_SetBrightness(HGLOBAL, int) { return 0; }
int VM_GetBrightness(HGLOBAL, int) __attribute__((alias("VM_SetBrightness")));

void* VM_GetCaptureImg(HGLOBAL preview) {
    Preview* p = Lock(preview);
    if (!p) return nullptr;
    HWND window = p->capture ? p->capture->window : nullptr;
    // The preview is unlocked before the capture window does its slower work of saving the file.
    Unlock(preview);
    if (!window || !SendMessageA(window, WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<LPARAM>(kCaptureFile)))
        return nullptr;
    char name[] = "C:\\VLXT274.BMP";
    char* dib = DIB_ReadFileLocked(name);
    // The file is deleted whether or not it could be read back.
    DeleteFileA(kCaptureFile);
    if (!dib) return nullptr;
    // Only a 32-bit image with a 40-byte header is converted; if conversion fails, the 32-bit
    // image is returned as it is.
    if (DibRd32(dib) == 40 && DibRd16(dib + bih::biBitCount) == 32) {
        void* converted = vmpreview::Dib32To24(dib);
        if (converted) return converted;
    }
    return dib;
}

int VM_GetAllMovieWH(int* pairs) {
    if (pairs) {
        pairs[0] = vmstrip::kLayoutTable[0].videoWidth;
        pairs[1] = vmstrip::kLayoutTable[0].videoHeight;
    }
    // Returns 1 even when pairs is null.
    return 1;
}

}  // extern "C"

namespace vmpreview {

int CurrentLayout(HGLOBAL preview) {
    Preview* p = Lock(preview);
    if (!p) return -1;
    const int c = p->current;
    Unlock(preview);
    return c;
}

HWND StripWindow(HGLOBAL preview, int layout) {
    Preview* p = Lock(preview);
    // Checks the range before indexing strips.
    if (!p || layout < 0 || layout >= kLayouts) return nullptr;
    HWND h = p->strips[layout]->window;
    Unlock(preview);
    return h;
}

HWND CaptureWindow(HGLOBAL preview) {
    Preview* p = Lock(preview);
    if (!p) return nullptr;
    HWND h = p->capture ? p->capture->window : nullptr;
    Unlock(preview);
    return h;
}

bool Playing() { return g_playing; }

void* Dib32To24(void* locked32) {
    char* src = static_cast<char*>(locked32);
    const int w = static_cast<int>(DIBWidth(src));
    const int h = static_cast<int>(DIBHeight(src));
    // The signed height is copied into the new header unchanged, so the row order is kept; only
    // the row count uses its magnitude.
    const int rows = h < 0 ? -h : h;
    // Only pixels the block really holds are read.
    const size_t block = GlobalSize(GlobalHandle(src));
    // Rejects sizes outside 1 to 65535 and any image whose 4-byte pixel rows would run past the
    // allocated block.
    if (w <= 0 || rows <= 0 || w > 65535 || rows > 65535 ||
        static_cast<size_t>(FindDIBBits(src) - src) + static_cast<size_t>(w) * 4 * static_cast<size_t>(rows) > block)
        return nullptr;
    // 24-bit rows are padded to a multiple of 4 bytes; example: width 5 gives 15 bytes, padded to
    // 16.
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t(3);
    // 40-byte header with no color table; GHND zero-fills the header fields not written below and
    // the row padding.
    HGLOBAL out = GlobalAlloc(GHND, 40 + stride * static_cast<size_t>(rows));
    if (!out) return nullptr;
    char* dst = static_cast<char*>(GlobalLock(out));
    DibWr32(dst + bih::biSize, 40);
    DibWr32(dst + bih::biWidth, static_cast<uint32_t>(w));
    DibWr32(dst + bih::biHeight, static_cast<uint32_t>(h));
    DibWr16(dst + bih::biPlanes, 1);
    DibWr16(dst + bih::biBitCount, 24);
    DibWr32(dst + bih::biCompression, BI_RGB);
    DibWr32(dst + bih::biSizeImage, static_cast<uint32_t>(stride * static_cast<size_t>(rows)));
    const char* from = FindDIBBits(src);
    for (int y = 0; y < rows; ++y) {
        // Source rows need no padding, since 4-byte pixels always fill whole words.
        const char* s = from + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        char* d = dst + 40 + static_cast<size_t>(y) * stride;
        // Copies the first three bytes of each pixel and drops the fourth.
        for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
    }
    // The source block is freed only after the conversion has succeeded.
    HGLOBAL old = GlobalHandle(src);
    GlobalUnlock(old);
    GlobalFree(old);
    return dst;
}

}  // namespace vmpreview
