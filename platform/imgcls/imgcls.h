// The image class driver as a minidriver sees it: the three imports and the
// callback registration record filled in at start.
#pragma once

#include "platform/nt/ntddk.h"

// Channel records are allocated by the class driver at this size, zero-filled.
#define IMGCLS_CHANNEL_EXTENSION_SIZE 1024

struct _IMGCLS_REGISTRATION;

typedef NTSTATUS (*PIMGCLS_START_DEVICE)(PVOID DeviceExtension, PIRP Irp, struct _IMGCLS_REGISTRATION* Registration,
                                         PDEVICE_OBJECT Fdo);
typedef NTSTATUS (*PIMGCLS_PNP_CONTROL)(PVOID DeviceExtension, PIRP Irp);
typedef NTSTATUS (*PIMGCLS_OPEN_CHANNEL)(PVOID DeviceExtension, PIRP Irp, PVOID ChannelExtension,
                                         PUNICODE_STRING ChannelName);
typedef NTSTATUS (*PIMGCLS_CLOSE_CHANNEL)(PVOID DeviceExtension, PIRP Irp, PVOID ChannelExtension);
typedef NTSTATUS (*PIMGCLS_READ_CHANNEL)(PVOID DeviceExtension, PIRP Irp);
typedef NTSTATUS (*PIMGCLS_WRITE_CHANNEL)(PVOID DeviceExtension, PIRP Irp);
typedef NTSTATUS (*PIMGCLS_IOCTL_CHANNEL)(PVOID DeviceExtension, PIRP Irp, PVOID ChannelExtension, ULONG Function,
                                          PVOID PropertyBlock);
typedef NTSTATUS (*PIMGCLS_GET_PROPERTY_SYSTEM_INFO)(ULONG_PTR Reserved, ULONG SetNumber, PVOID Info);

typedef struct _IMGCLS_REGISTRATION {
    ULONG Reserved0;
    ULONG Size;          // 0x78
    ULONG ChannelCount;  // channels the device offers
    ULONG Version;       // 2
    ULONG Reserved16;
    ULONG Reserved20;
    PIMGCLS_PNP_CONTROL PnPControl;
    PIMGCLS_OPEN_CHANNEL OpenChannel;
    PIMGCLS_CLOSE_CHANNEL CloseChannel;
    PIMGCLS_READ_CHANNEL ReadChannel;
    PIMGCLS_WRITE_CHANNEL WriteChannel;
    PIMGCLS_IOCTL_CHANNEL IOCTLChannel;
    PIMGCLS_GET_PROPERTY_SYSTEM_INFO GetPropertySystemInfo;
} IMGCLS_REGISTRATION, *PIMGCLS_REGISTRATION;

// Creates the device object above `PhysicalDeviceObject` with a zero-filled
// device record of `DeviceExtensionSize` bytes; returns the record, or null.
// *LowerDevice gets the device object below the new one.
PVOID ImgClsCreateDevice(PDEVICE_OBJECT PhysicalDeviceObject, ULONG DeviceExtensionSize, CCHAR StackSize,
                         PIMGCLS_START_DEVICE StartDevice, PDEVICE_OBJECT* LowerDevice);
// Called once at removal, after all teardown: frees the device object and record.
VOID ImgClsDestroyDevice(PDEVICE_OBJECT Fdo);
NTSTATUS ImgClsGetDeviceAndChannelExtensions(ULONG_PTR Reserved, PDEVICE_OBJECT Fdo, PVOID* DeviceExtension,
                                             PVOID* ChannelExtension);
