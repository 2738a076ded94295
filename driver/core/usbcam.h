// Driver core: entry, Plug and Play, USB configuration and the vendor command
// channel.
#pragma once

#include <source_location>

#include "driver/core/devext.h"

// Per-instance diagnostics; written only, never used for decisions.
extern DWORD l_instance;
extern DWORD l_status[USBCAM_MAX_INSTANCES];
extern DWORD l_error[USBCAM_MAX_INSTANCES];
extern LONG l_reentry;

// The diagnostic words are written from the completion path and the control
// path at once: every change is one atomic operation.
inline VOID USBCAM_DiagOr(DWORD* word, DWORD bits) { __atomic_fetch_or(word, bits, __ATOMIC_RELAXED); }
inline VOID USBCAM_DiagAnd(DWORD* word, DWORD bits) { __atomic_fetch_and(word, bits, __ATOMIC_RELAXED); }
inline VOID USBCAM_DiagSet(DWORD* word, DWORD value) { __atomic_store_n(word, value, __ATOMIC_RELAXED); }

// l_status bits
#define LST_SLOT 0x00000001
#define LST_RECORD 0x00000002
#define LST_OPENED 0x00000004
#define LST_STREAMING 0x00000008
#define LST_STOP_REQUESTED 0x00100000
#define LST_DRAINED 0x00200000
#define LST_CLOSED 0x00400000
#define LST_REMOVED 0x00800000
#define LST_USB_PENDING 0x01000000
#define LST_SHORT_PACKET 0x20000000

// l_error bits
#define LER_OPEN_REFUSED 0x00000001
#define LER_USB_FAILED 0x00000002
#define LER_NO_MEM_DESC_URB 0x00000008
#define LER_NO_MEM_DESC_BUF 0x00000010
#define LER_START_FAILED 0x00000020
#define LER_RESET_FAILED 0x00000080
#define LER_NO_MEM_RESET 0x00000100
#define LER_ALT_SELECT_FAILED 0x00200000

#define USBCAM_POOL_TAG 0x206B6444  // 'Ddk '
#define USBCAM_USBDI_VERSION 0x100

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
NTSTATUS USBCAM_PnPAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
NTSTATUS USBCAM_Dispatch(PDEVICE_OBJECT Fdo, PIRP Irp);
NTSTATUS USBCAM_Create(PDEVICE_OBJECT Fdo, PIRP Irp);
NTSTATUS USBCAM_Close(PDEVICE_OBJECT Fdo, PIRP Irp);
PDEVICE_EXTENSION USBCAM_DeviceExtension(PDEVICE_OBJECT Fdo);
VOID USBCAM_IncrementIoCount(PDEVICE_OBJECT Fdo, ULONG Tag);
VOID USBCAM_DecrementIoCount(PDEVICE_OBJECT Fdo, ULONG Tag);
VOID USBCAM_IoCompleteRequest(PIRP Irp, CHAR Boost);

PVOID tExAllocatePool(POOL_TYPE PoolType, SIZE_T Size,
                      std::source_location where = std::source_location::current());
VOID tExFreePool(PVOID P);

// USB configuration and lifecycle.
NTSTATUS USBCAM_CallUSBD(PDEVICE_OBJECT Fdo, PURB Urb);
NTSTATUS USBCAM_StartDevice(PDEVICE_OBJECT Fdo);
NTSTATUS USBCAM_StopDevice(PDEVICE_OBJECT Fdo);
NTSTATUS USBCAM_RemoveDevice(PDEVICE_OBJECT Fdo);
NTSTATUS USBCAM_ConfigureDevice(PDEVICE_OBJECT Fdo);
NTSTATUS USBCAM_SelectInterface(PDEVICE_OBJECT Fdo, PUSB_CONFIGURATION_DESCRIPTOR ConfigDesc,
                                PUSBD_INTERFACE_INFORMATION Interface, BYTE AlternateSetting);
NTSTATUS USBCAM_SelectAlternateInterface(PDEVICE_OBJECT Fdo, BYTE AlternateSetting);
NTSTATUS USBCAM_BuildPipeList(PDEVICE_OBJECT Fdo);
extern const USHORT USBCAM_AltPacketSize[8];

// Vendor command channel.
NTSTATUS USBCAM_Vorlex_VendorCMD(PDEVICE_OBJECT Fdo, DWORD Direction, BYTE Request, WORD Value, WORD Index,
                                 DWORD Length, PUCHAR Buffer);
NTSTATUS Vorlex_ResetPipe(PDEVICE_OBJECT Fdo, PUSBD_PIPE_INFORMATION Pipe);

// A fresh load of the driver image: its globals back to their initial values,
// as the loader gives them. Used by hosts that load the driver more than once
// in one process.
VOID USBCAM_ResetDriverImage();
