#include "driver/core/usbsti.h"

#include <initializer_list>

#include "driver/chip/ioreg.h"
#include "driver/core/usbcam.h"
#include "driver/core/usbreg.h"

NTSTATUS USBSTI_SetDriverStatus(PDEVICE_OBJECT Fdo, DWORD Status) {
    if (Status < 1 || Status > 8) return STATUS_SUCCESS;
    NTSTATUS st = USBREG_WriteRegistryEx(-1, REGID_DriverStatus, static_cast<LONG>(Status));
    switch (Status) {
        case 2:
            for (ULONG id : {REGID_TimerTrigger, REGID_SnapShoot, REGID_SnapShot, REGID_StillShoot, REGID_StillShot})
                st = USBREG_WriteRegistryEx(-1, id, 0);
            break;
        case 3:
            USBSTI_Start(Fdo);
            break;
        case 4:
            for (ULONG id : {REGID_TWAINUI95, REGID_SnapShoot, REGID_SnapShot, REGID_StillShoot, REGID_StillShot})
                st = USBREG_WriteRegistryEx(-1, id, 0);
            break;
        case 8:
            USBSTI_Stop(Fdo);
            break;
        default:
            break;
    }
    return st;
}

static VOID PollWorker(PVOID Parameter) { USBSTI_DpcRoutine(static_cast<PDEVICE_OBJECT>(Parameter)); }

VOID USBSTI_Start(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    WriteUCharRelease(&ext->PollRun, 1);
    // A restart after a PnP stop finds the routine still running: one is enough.
    if (ext->PollActive) return;
    ext->StillBuf = nullptr;
    ext->StillLeft = 0;
    ext->StillDonePending = 0;
    ext->AeTick = 0;
    ext->PollActive = 1;
    KeClearEvent(&ext->PollExitEvent);
    ExInitializeWorkItem(&ext->PollWorkItem, PollWorker, Fdo);
    ExQueueWorkItem(&ext->PollWorkItem, DelayedWorkQueue);
}

VOID USBSTI_Stop(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    WriteUCharRelease(&ext->PollRun, 0);
    // The record must outlive the routine: wait for its last pass to end.
    if (ext->PollActive) {
        KeWaitForSingleObject(&ext->PollExitEvent, Executive, KernelMode, FALSE, nullptr);
        ext->PollActive = 0;
    }
}

VOID USBSTI_DpcRoutine(PDEVICE_OBJECT Fdo) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    if (!ReadUCharAcquire(&ext->Streaming)) {
        BYTE pressed = 0;
        IOREG_ReadSnapButton(Fdo, &pressed);
        if (pressed) {
            LONG presses = 0;
            USBREG_ReadRegistryEx(-1, REGID_zButton, &presses);
            USBREG_WriteRegistryEx(-1, REGID_zButton, presses + 1);
            USBREG_WriteRegistryEx(-1, REGID_TimerTrigger, 1);
        }
    }
    if (ReadUCharAcquire(&ext->PollRun)) {
        delayms(20);
        // A stop during the pause ends the routine here rather than a pass later.
        if (ReadUCharAcquire(&ext->PollRun)) {
            ExQueueWorkItem(&ext->PollWorkItem, DelayedWorkQueue);
            return;
        }
    }
    KeSetEvent(&ext->PollExitEvent, IO_NO_INCREMENT, FALSE);
}
