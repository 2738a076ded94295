// The callbacks the image class driver calls.
#pragma once

#include "driver/core/devext.h"
#include "platform/imgcls/imgcls.h"

// Property-set record filled by IMGCLS_GetPropertySystemInfo.
#define IMGCLS_PROPSET_INFO_SIZE 28
#define IMGCLS_PROPSET_ANSWER 0x70
#define IMGCLS_PROPERTY_COUNT 21

// The new device's extension record comes back through Record.
NTSTATUS IMGCLS_CreateDeviceObject(PDEVICE_OBJECT PhysicalDevice, PDEVICE_EXTENSION* Record);
NTSTATUS IMGCLS_StartDevice(PVOID DeviceRecord, PIRP Irp, PIMGCLS_REGISTRATION Registration, PDEVICE_OBJECT Fdo);
NTSTATUS IMGCLS_PnPControl(PVOID DeviceRecord, PIRP Irp);
NTSTATUS IMGCLS_WriteChannel(PVOID DeviceRecord, PIRP Irp);
// Fills Info with the record for property set SetNumber, the record the size constant above
// describes.
NTSTATUS IMGCLS_GetPropertySystemInfo(ULONG_PTR Reserved, ULONG SetNumber, PVOID Info);
