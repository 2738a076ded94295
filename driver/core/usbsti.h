// Driver status reporting and the 20 ms poll routine.
#pragma once

#include "driver/core/devext.h"

NTSTATUS USBSTI_SetDriverStatus(PDEVICE_OBJECT Fdo, DWORD Status);
VOID USBSTI_Start(PDEVICE_OBJECT Fdo);
VOID USBSTI_Stop(PDEVICE_OBJECT Fdo);
VOID USBSTI_DpcRoutine(PDEVICE_OBJECT Fdo);
