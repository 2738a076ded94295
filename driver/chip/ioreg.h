// Chip register layer: variant test, register access, EEPROM image, stream
// enable, snapshot button, power-down sequences and the exposure defaults.
#pragma once

#include "driver/core/devext.h"

// Bank codes (bRequest) of the two chip variants.
enum : BYTE {
    PZ_EEPROM = 0, PZ_USB = 2, PZ_GLOBAL = 3, PZ_COMPRESS = 4, PZ_TG = 5, PZ_CCDSP = 6, PZ_I2C = 7, PZ_TV = 8,
    BASE_FE = 0, BASE_IP = 1, BASE_USB = 2, BASE_EEPROM = 3,
};

#define PZ140_PRODUCT_ID 0x0B41

// Driver-wide: 1 when the most recent variant test found the PZ140 chip.
extern DWORD IsPZ140;
extern KEVENT I2CEVENT;

VOID IOREG_ResetGlobals();

NTSTATUS IOREG_PZ140_Exist(PDEVICE_OBJECT Fdo, PWORD Flag);
// One register write: OUT request, bRequest = bank, wValue = value, wIndex = register.
NTSTATUS IOREG_WriteRegister(PDEVICE_OBJECT Fdo, BYTE Bank, WORD Reg, WORD Value);
// One register read of 1 or 2 bytes, little-endian.
NTSTATUS IOREG_ReadRegister(PDEVICE_OBJECT Fdo, BYTE Bank, WORD Reg, DWORD Length, PWORD Value);
NTSTATUS Compress_MapTable_Read(PDEVICE_OBJECT Fdo, WORD Reg, PWORD Value);

VOID delayms(DWORD Milliseconds);

NTSTATUS IOREG_eeprom_read_all(PDEVICE_OBJECT Fdo, PUCHAR Image);
LONG IOREG_GetEepromField(const UCHAR* Image, DWORD Bank, DWORD Index);
BOOLEAN IOREG_eeprom_valid(PDEVICE_OBJECT Fdo, const UCHAR* Image);

NTSTATUS IOREG_StopIso(PDEVICE_OBJECT Fdo);
NTSTATUS IOREG_UninitialDevice(PDEVICE_OBJECT Fdo);
NTSTATUS IOREG_PZ140_ImgOff(PDEVICE_OBJECT Fdo);
NTSTATUS IOREG_ReadSnapButton(PDEVICE_OBJECT Fdo, PBYTE Pressed);

VOID AEAWB_default(PDEVICE_OBJECT Fdo);
VOID I2CEVENTInitial();
