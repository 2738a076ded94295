// Driver status reporting and the 20 ms poll routine.
#pragma once

#include "driver/core/devext.h"

NTSTATUS USBSTI_SetDriverStatus(PDEVICE_OBJECT Fdo, DWORD Status);
VOID USBSTI_Start(PDEVICE_OBJECT Fdo);
VOID USBSTI_Stop(PDEVICE_OBJECT Fdo);
// Runs from a work item and requeues itself until USBSTI_Stop clears PollRun.
VOID USBSTI_DpcRoutine(PDEVICE_OBJECT Fdo);

// Still capture.
#define STILL_HEADER_BYTES 30
NTSTATUS USBSTI_SetSnapMode(PDEVICE_OBJECT Fdo, LONG SizeCode);
NTSTATUS USBSTI_Allocate(PDEVICE_OBJECT Fdo);
NTSTATUS USBSTI_Free(PDEVICE_OBJECT Fdo);
DWORD USBSTI_SetSize(PDEVICE_EXTENSION Ext);
// Action is a bit set: 0x40 restarts and appends, 0x80 appends, 0x10 ends the still and 0x20 skips
// the packet.
NTSTATUS USBSTI_CapturePacket(PDEVICE_EXTENSION Ext, const UCHAR* Payload, DWORD Length, DWORD Action);
NTSTATUS USBSTI_CaptureComplete(PDEVICE_OBJECT Fdo);
