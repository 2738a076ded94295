// The capture side's plain calls: the driver list, the device choice in
// SYSTEM.INI, and the audio answers of a machine without audio input.
#include <algorithm>
#include <cstring>

#include "platform/vfw/capture_driver.h"
#include "platform/vfw/capture_internal.h"
#include "platform/vfw/vfw.h"

namespace {

void CopyCut(LPSTR out, int size, const char* text) {
    if (out == nullptr || size <= 0) return;
    size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

int vfwcap::capinternal::SelectedDevice() {
    UINT device = GetPrivateProfileIntA("VFWWDM.DRV", "Device", 0, "SYSTEM.INI");
    return device > 0x7FFFFFFFu ? -1 : static_cast<int>(device);
}

BOOL VFWAPI capGetDriverDescriptionA(UINT wDriverIndex, LPSTR lpszName, int cbName, LPSTR lpszVer, int cbVer) {
    if (wDriverIndex != 0) return FALSE;
    CopyCut(lpszName, cbName, vfwcap::CaptureDriver::kName);
    CopyCut(lpszVer, cbVer, vfwcap::CaptureDriver::kVersion);
    return TRUE;
}

UINT WINAPI waveInGetNumDevs() { return 0; }

MMRESULT WINAPI waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD) {
    if (phwi != nullptr) *phwi = nullptr;
    return uDeviceID == WAVE_MAPPER ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
}

MMRESULT WINAPI acmMetrics(HACMOBJ hao, UINT uMetric, LPVOID pMetric) {
    if (pMetric == nullptr) return MMSYSERR_INVALPARAM;
    if (uMetric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
    if (hao != nullptr) return MMSYSERR_INVALHANDLE;  // no codec handles are ever given out
    DWORD size = sizeof(WAVEFORMATEX);
    std::memcpy(pMetric, &size, sizeof size);
    return MMSYSERR_NOERROR;
}
