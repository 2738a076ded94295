// USB driver interface: descriptors, URBs and the USBD helper routines, with
// the names drivers use. URBs travel to the bus in internal device-control
// requests (IOCTL_INTERNAL_USB_SUBMIT_URB) sent to the lower device object.
#pragma once

#include "platform/nt/ntddk.h"

// The result of a URB. Negative values are failures, and USBD_SUCCESS tests exactly that sign.
typedef LONG USBD_STATUS;
typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

#define IOCTL_INTERNAL_USB_SUBMIT_URB 0x00220003

#define USBD_STATUS_SUCCESS ((USBD_STATUS)0x00000000)
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004)
#define USBD_STATUS_DEV_NOT_RESPONDING ((USBD_STATUS)0xC0000005)
#define USBD_STATUS_NO_BANDWIDTH ((USBD_STATUS)0xC0000012)
#define USBD_STATUS_INVALID_PARAMETER ((USBD_STATUS)0x80000300)
#define USBD_STATUS_INVALID_URB_FUNCTION ((USBD_STATUS)0x80000200)
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW ((USBD_STATUS)0xC0020000)
#define USBD_STATUS_DEVICE_GONE ((USBD_STATUS)0xC0007000)
// The cast to a signed LONG makes every value with the top bit set a failure. For example,
// USBD_STATUS_INVALID_PARAMETER (0x80000300) is negative as a LONG and fails, while
// USBD_STATUS_SUCCESS passes.
#define USBD_SUCCESS(s) ((LONG)(s) >= 0)

// Values for _URB_HEADER::Function. Each one decides which member of the URB union the request is
// read as.
#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_VENDOR_DEVICE 0x0018
#define URB_FUNCTION_RESET_PIPE 0x001E

// Values of bDescriptorType, and of DescriptorType in a get-descriptor request.
#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE 0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05

// TransferFlags bits. Bit 0 gives the direction, so OUT is simply the absence of IN, and the other
// bits can be ORed in; for example, IN | SHORT_TRANSFER_OK is 3.
#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 1
#define USBD_SHORT_TRANSFER_OK 2
#define USBD_START_ISO_TRANSFER_ASAP 4

#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 4096

// The order gives the values 0 to 3, the same order as the transfer-type bits of an endpoint's
// bmAttributes.
typedef enum _USBD_PIPE_TYPE { UsbdPipeTypeControl, UsbdPipeTypeIsochronous, UsbdPipeTypeBulk,
                               UsbdPipeTypeInterrupt } USBD_PIPE_TYPE;

#pragma pack(push, 1)
// Byte-packed, so each descriptor's sizeof equals its byte length on the wire; device descriptor:
// 18.
typedef struct _USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;

// wTotalLength covers this descriptor and every interface and endpoint descriptor after it, so a
// parser steps through them bLength by bLength up to that total. Packing keeps sizeof at 9 here;
// without it, the USHORT member would round the size up to 10.
typedef struct _USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
} USB_CONFIGURATION_DESCRIPTOR, *PUSB_CONFIGURATION_DESCRIPTOR;

typedef struct _USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
} USB_INTERFACE_DESCRIPTOR, *PUSB_INTERFACE_DESCRIPTOR;

// Packing keeps this at 7 bytes; without it, wMaxPacketSize would round the size up to 8.
typedef struct _USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Bit 7 set marks an IN endpoint and the low four bits give the endpoint number, so 0x81 is IN
    // endpoint 1.
    UCHAR bEndpointAddress;
    // The low two bits give the transfer type, in the order of USBD_PIPE_TYPE: 2 is bulk, 3 is
    // interrupt.
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
} USB_ENDPOINT_DESCRIPTOR, *PUSB_ENDPOINT_DESCRIPTOR;
#pragma pack(pop)

typedef struct _USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;

// A variable-length record: Pipes holds NumberOfPipes entries in the same allocation, which is
// sized with GET_USBD_INTERFACE_SIZE.
typedef struct _USBD_INTERFACE_INFORMATION {
    USHORT Length;  // of this record, with all its pipes
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;

// One pipe entry is already inside the struct, hence the minus one. For 3 endpoints, the size is
// the struct plus two more USBD_PIPE_INFORMATION.
#define GET_USBD_INTERFACE_SIZE(numEndpoints) \
    (sizeof(USBD_INTERFACE_INFORMATION) + sizeof(USBD_PIPE_INFORMATION) * ((numEndpoints) - 1))

// The common start of every URB. Length is the byte size of the whole URB, including any trailing
// interface or packet records.
struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// Length must cover every interface record that follows, each sized by its own Length, so the URB
// grows with the interfaces and their pipes.
struct _URB_SELECT_CONFIGURATION {
    struct _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // null: unconfigure
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;  // one per interface of the configuration
};

struct _URB_SELECT_INTERFACE {
    struct _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

// Fits a request that names only a pipe, such as URB_FUNCTION_RESET_PIPE.
struct _URB_PIPE_REQUEST {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

// Eight pointers of space reserved inside each transfer URB; it fixes the offsets of the fields
// that follow it.
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

// DescriptorType and Index pick the descriptor, LanguageId applies to string descriptors, and the
// descriptor lands in TransferBuffer or TransferBufferMDL, up to TransferBufferLength bytes.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

// Request, Value and Index become the setup packet's bRequest, wValue and wIndex; TransferFlags
// carries the direction bit.
struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

// One record per isochronous packet. Offset places the packet within the transfer buffer, and
// Status reports on that packet alone.
typedef struct _USBD_ISO_PACKET_DESCRIPTOR {
    ULONG Offset;
    ULONG Length;  // filled in by the bus
    USBD_STATUS Status;
} USBD_ISO_PACKET_DESCRIPTOR, *PUSBD_ISO_PACKET_DESCRIPTOR;

struct _URB_ISOCH_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    // Has NumberOfPackets entries in one allocation, sized with GET_ISO_URB_SIZE.
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

// Example: 8 packets give the struct plus seven more 12-byte descriptors (three 4-byte fields
// each), that is, 84 bytes beyond sizeof.
#define GET_ISO_URB_SIZE(n) (sizeof(struct _URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * ((n) - 1))

// Every member begins with _URB_HEADER, so UrbHeader.Function can be read before choosing a
// member. sizeof(URB) holds only one interface record or one iso packet, so larger requests need
// the size macros.
typedef union _URB {
    struct _URB_HEADER UrbHeader;
    struct _URB_SELECT_INTERFACE UrbSelectInterface;
    struct _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    struct _URB_PIPE_REQUEST UrbPipeRequest;
    struct _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    struct _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
} URB, *PURB;

typedef struct _USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
} USBD_VERSION_INFORMATION, *PUSBD_VERSION_INFORMATION;

VOID USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION VersionInformation);

// Builds a select-configuration URB (pool, freed with ExFreePool) for every
// interface of the descriptor at alternate setting 0; *Siz gets its length.
PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PUSHORT Siz);

// The interface descriptor with that number and alternate setting, or null.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptor(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                            UCHAR InterfaceNumber, UCHAR AlternateSetting);
