#include "driver/chip/ioreg.h"
#include "driver/core/usbcam.h"

DWORD IsPZ140;
KEVENT I2CEVENT;

VOID IOREG_ResetGlobals() { IsPZ140 = 0; }

NTSTATUS IOREG_PZ140_Exist(PDEVICE_OBJECT Fdo, PWORD Flag) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    WORD pz = ext->DeviceDesc != nullptr && ext->DeviceDesc->idProduct == PZ140_PRODUCT_ID ? 1 : 0;
    if (Flag) *Flag = pz;
    ext->IsPZ140Variant = pz;
    return STATUS_SUCCESS;
}

// The variant test that also records the answer driver-wide.
static BOOLEAN TestVariant(PDEVICE_OBJECT Fdo) {
    WORD pz = 0;
    IOREG_PZ140_Exist(Fdo, &pz);
    IsPZ140 = pz;
    return pz != 0;
}

NTSTATUS IOREG_WriteRegister(PDEVICE_OBJECT Fdo, BYTE Bank, WORD Reg, WORD Value) {
    return USBCAM_Vorlex_VendorCMD(Fdo, 0, Bank, Value, Reg, 0, nullptr);
}

NTSTATUS IOREG_ReadRegister(PDEVICE_OBJECT Fdo, BYTE Bank, WORD Reg, DWORD Length, PWORD Value) {
    UCHAR b[2] = {0, 0};
    if (Length > 2) Length = 2;
    NTSTATUS st = USBCAM_Vorlex_VendorCMD(Fdo, 1, Bank, 0, Reg, Length, b);
    if (Value) *Value = static_cast<WORD>(b[0] | (Length > 1 ? b[1] << 8 : 0));
    return st;
}

NTSTATUS Compress_MapTable_Read(PDEVICE_OBJECT Fdo, WORD Reg, PWORD Value) {
    NTSTATUS status = STATUS_SUCCESS;
    // Only the low byte of each read address is meaningful.
    auto read = [&](WORD address, WORD mask) -> WORD {
        WORD v = 0;
        if (NT_SUCCESS(status)) status = IOREG_ReadRegister(Fdo, PZ_COMPRESS, address, 2, &v);
        return static_cast<WORD>(v & 0xFF & mask);
    };
    WORD result = 0;
    switch (Reg) {
        case 0: result = read(0, 0x1F); break;
        case 1: {
            WORD a0 = read(0, 0x20);
            WORD a7 = read(7, 0x17);
            result = static_cast<WORD>((a7 & 0x07) | ((a0 >> 5) & 1) << 4 | ((a7 >> 4) & 1) << 5);
            read(1, 0xFF);  // the chip expects this read to close the sequence
            break;
        }
        case 4: result = read(4, 0xFF); break;
        case 5: result = read(6, 0xFF); break;
        case 6: result = read(1, 0xFF); break;
        case 7: result = read(2, 0xFF); break;
        case 8: case 9: case 10: case 11: case 12: result = read(static_cast<WORD>(Reg + 1), 0xFF); break;
        default:
            // Register 2 and the absent numbers have no read address: they read
            // as 0 without a bus request.
            result = 0;
            break;
    }
    if (Value) *Value = result;
    return status;
}

VOID delayms(DWORD Milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -static_cast<LONGLONG>(Milliseconds) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

NTSTATUS IOREG_eeprom_read_all(PDEVICE_OBJECT Fdo, PUCHAR Image) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    BYTE bank = TestVariant(Fdo) ? PZ_EEPROM : BASE_EEPROM;
    NTSTATUS status = STATUS_SUCCESS;
    for (WORD address = 0; address < 256 && NT_SUCCESS(status); address++)
        status = USBCAM_Vorlex_VendorCMD(Fdo, 1, bank, 1, address, 2, Image + 2 * address);
    if (ext->DeviceDesc != nullptr) {
        WORD vid = ext->DeviceDesc->idVendor, pid = ext->DeviceDesc->idProduct;
        Image[0] = static_cast<UCHAR>(vid);
        Image[1] = static_cast<UCHAR>(vid >> 8);
        Image[2] = static_cast<UCHAR>(pid);
        Image[3] = static_cast<UCHAR>(pid >> 8);
    }
    return status;
}

LONG IOREG_GetEepromField(const UCHAR* Image, DWORD Bank, DWORD Index) {
    auto word = [&](DWORD offset) { return static_cast<LONG>(Image[offset] | Image[offset + 1] << 8); };
    if (Bank == 5 && Index == 0) return word(0x104);
    if (IsPZ140) return Bank == 2 && Index == 0 ? word(0x0C2) : -1;
    return Bank == 2 && Index == 9 ? word(0x0D6) : -1;
}

NTSTATUS IOREG_StopIso(PDEVICE_OBJECT Fdo) {
    bool pz = TestVariant(Fdo);
    WORD reg = pz ? 0 : 1;
    WORD enable = pz ? 0x0001 : 0x0002;
    WORD v = 0;
    NTSTATUS status = IOREG_ReadRegister(Fdo, PZ_USB, reg, 2, &v);
    if (NT_SUCCESS(status)) status = IOREG_WriteRegister(Fdo, PZ_USB, reg, static_cast<WORD>(v & ~enable));
    return status;
}

NTSTATUS IOREG_UninitialDevice(PDEVICE_OBJECT Fdo) {
    NTSTATUS status = IOREG_StopIso(Fdo);
    if (!NT_SUCCESS(status)) return status;
    return IsPZ140 ? IOREG_WriteRegister(Fdo, PZ_GLOBAL, 3, 0) : IOREG_WriteRegister(Fdo, BASE_USB, 5, 0);
}

NTSTATUS IOREG_PZ140_ImgOff(PDEVICE_OBJECT Fdo) {
    // On the base chip these numbers are the EEPROM port and absent banks:
    // there is no image path to reset that way.
    if (!TestVariant(Fdo)) return STATUS_SUCCESS;
    static const struct { BYTE bank; WORD reg; WORD value; } kSteps[] = {
        {PZ_GLOBAL, 3, 0x20}, {PZ_GLOBAL, 3, 0x00}, {PZ_GLOBAL, 1, 0x00},
        {PZ_GLOBAL, 0, 0x01}, {PZ_TG, 0x10, 0x01}, {PZ_TG, 0x11, 0x0F},
    };
    NTSTATUS status = STATUS_SUCCESS;
    for (auto& s : kSteps) {
        if (!NT_SUCCESS(status)) break;
        status = IOREG_WriteRegister(Fdo, s.bank, s.reg, s.value);
    }
    return status;
}

NTSTATUS IOREG_ReadSnapButton(PDEVICE_OBJECT Fdo, PBYTE Pressed) {
    WORD v = 0;
    NTSTATUS status;
    if (TestVariant(Fdo)) {
        status = Compress_MapTable_Read(Fdo, 1, &v);
        *Pressed = static_cast<BYTE>(v & 0x02);
    } else {
        // The base chip reports its button only inside the video stream.
        status = IOREG_ReadRegister(Fdo, BASE_USB, 5, 2, &v);
        *Pressed = 0;
    }
    return status;
}

VOID AEAWB_default(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    ext->AeRef = 135;
    ext->AeShutter = 760;
    ext->AeGainOption = static_cast<WORD>(IOREG_GetEepromField(ext->Eeprom, 5, 0));
    ext->AeGain = ext->AeGainOption != 0 ? 300 : 256;
    ext->AeMinGain = ext->AeGain;
    ext->AeGainMode = 0;
    ext->AeRateState = 0;
    ext->MatrixState = 0;
    ext->LowLightState = 0;
    ext->AwbPhase = 0;
    ext->AwbRuns = 0;
    ext->AwbPeriod = 1;
    ext->AwbSumR = 0;
    ext->AwbSumB = 0;
}

VOID I2CEVENTInitial() { KeInitializeEvent(&I2CEVENT, SynchronizationEvent, TRUE); }

BOOLEAN IOREG_eeprom_valid(PDEVICE_OBJECT, const UCHAR* Image) {
    auto word = [&](DWORD offset) { return static_cast<WORD>(Image[offset] | Image[offset + 1] << 8); };
    if (word(0x022) != 0xAA55) return FALSE;
    WORD sum = 0;
    for (DWORD offset = 0x024; offset <= 0x1FE; offset += 2) sum = static_cast<WORD>(sum + word(offset));
    return sum == 0;
}
