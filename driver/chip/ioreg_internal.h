// Helpers shared by the files of the chip layer; not for other layers.
#pragma once

#include "driver/chip/ioreg.h"
#include "driver/core/usbcam.h"

namespace ioreg {

// The variant test that also records the answer in IsPZ140.
BOOLEAN TestVariant(PDEVICE_OBJECT Fdo);
// The variant test alone.
BOOLEAN IsPz(PDEVICE_OBJECT Fdo);

inline WORD Word(const UCHAR* image, DWORD offset) {
    return static_cast<WORD>(image[offset] | image[offset + 1] << 8);
}
inline VOID PutWord(PUCHAR image, DWORD offset, WORD value) {
    image[offset] = static_cast<UCHAR>(value);
    image[offset + 1] = static_cast<UCHAR>(value >> 8);
}
inline DWORD Dword(const UCHAR* image, DWORD offset) {
    return Word(image, offset) | static_cast<DWORD>(Word(image, offset + 2)) << 16;
}
inline VOID PutDword(PUCHAR image, DWORD offset, DWORD value) {
    PutWord(image, offset, static_cast<WORD>(value));
    PutWord(image, offset + 2, static_cast<WORD>(value >> 16));
}

// A register write sequence with a running status: each write is issued only
// while every earlier one succeeded; delays are always taken.
class Sequence {
public:
    explicit Sequence(PDEVICE_OBJECT fdo, NTSTATUS start = STATUS_SUCCESS) : fdo_(fdo), status_(start) {}
    NTSTATUS Write(BYTE bank, WORD reg, WORD value) {
        if (NT_SUCCESS(status_)) status_ = IOREG_WriteRegister(fdo_, bank, reg, value);
        return status_;
    }
    NTSTATUS Read(BYTE bank, WORD reg, DWORD length, PWORD value) {
        if (NT_SUCCESS(status_)) status_ = IOREG_ReadRegister(fdo_, bank, reg, length, value);
        return status_;
    }
    VOID Delay(DWORD ms) { delayms(ms); }
    BOOLEAN Ok() const { return NT_SUCCESS(status_); }
    NTSTATUS Status() const { return status_; }
    VOID Set(NTSTATUS st) { status_ = st; }

private:
    PDEVICE_OBJECT fdo_;
    NTSTATUS status_;
};

// EEPROM layout offsets.
namespace ee {
constexpr DWORD kMarker = 0x022;
constexpr DWORD kOption = 0x104;
constexpr DWORD kStepCount = 0x106;
constexpr DWORD kSteps = 0x108;
constexpr DWORD kChecksum = 0x1FE;
constexpr WORD kValid = 0xAA55;
// PZ140
constexpr DWORD kPzTg = 0x024, kPzCcdsp = 0x058, kPzUsbOption = 0x0C2, kPzUsb = 0x0C4, kPzGlobal = 0x0D8,
                kPzCompress = 0x0E0, kPzI2c = 0x0F0, kPzTv = 0x0F8, kPzIdentity2 = 0x0FC, kPzColourEnable = 0x1D6,
                kPzTgMask = 0x1DE, kPzCcdspMask = 0x1E6, kPzUsbMask = 0x1F4, kPzGlobalMask = 0x1F6,
                kPzCompressMask = 0x1F8, kPzI2cMask = 0x1FA, kPzTvMask = 0x1FC;
// base
constexpr DWORD kBsFe = 0x024, kBsIp = 0x044, kBsUsb = 0x0C4, kBsFeMask = 0x1E6, kBsIpMask = 0x1EA,
                kBsUsbMask = 0x1FA;
}  // namespace ee

// Image offset of colour set n (1..4).
inline DWORD ColourSetOffset(BOOLEAN pz, DWORD n) { return pz ? 0x11C + 20 * n : 0x11D + 19 * n; }
inline BOOLEAN ColourSetEnabled(const UCHAR* image, BOOLEAN pz, DWORD n) {
    if (n < 1 || n > 4) return FALSE;
    if (pz) return (Word(image, ee::kPzColourEnable) >> (n - 1)) & 1;
    return (Dword(image, ee::kBsIpMask) >> (23 + n)) & 1;
}

// The video-input mode flag the setters and the picture mode test.
inline BOOLEAN VideoInActive() { return ZoomParmitr->VideoIn == 1; }

VOID ResetMatrixGlobals();
VOID ResetModeGlobals();
VOID ResetI2cGlobals();

}  // namespace ioreg
