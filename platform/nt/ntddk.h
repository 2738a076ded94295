// Our kernel: the WDM subset the camera driver uses, with the real names,
// argument orders and status codes. Built on host threads; each thread carries
// an IRQL, and the verifier checks (waiting or touching pageable services at
// DISPATCH_LEVEL, bad frees, semaphore overflows) stop the process.
#pragma once

#include <source_location>

#include "platform/nt/ntdef.h"

// ---------------------------------------------------------------- dispatcher

enum : UCHAR { DispatcherEventNotification = 0, DispatcherEventSynchronization = 1,
               // Values kept in DISPATCHER_HEADER.Type. After a satisfied wait, Satisfy resets a
               // synchronization event, decrements a semaphore and leaves a notification event
               // signalled.
               DispatcherSemaphore = 5 };

// KeWaitForSingleObject casts its object pointer straight to this header, so the header must be
// the first member of every waitable type, as it is in KEVENT and KSEMAPHORE.
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    // 1 once KeInitializeEvent or KeInitializeSemaphore has run. The set, clear, reset, release
    // and wait calls stop the process on any other value.
    UCHAR Initialized;
    USHORT Reserved;
    // 0 or 1 for events, and the current count for semaphores; any value above 0 counts as
    // signalled.
    LONG SignalState;
} DISPATCHER_HEADER;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    // Highest count KeReleaseSemaphore may reach; KeInitializeSemaphore stores it without checking
    // Count against it.
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous state; Increment and Wait are accepted but unused.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
VOID KeClearEvent(PRKEVENT Event);
// Returns the previous state, whereas KeClearEvent returns nothing.
LONG KeResetEvent(PRKEVENT Event);
// A snapshot read under the dispatcher lock, which can change as soon as the call returns.
LONG KeReadStateEvent(PRKEVENT Event);

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
// Adjustment must be positive and must not take the count above Limit, or the process stops.
// Returns the count before the release.
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);

// Timeout: null = forever; negative = relative, positive = absolute system
// time, both in 100 ns units of the platform clock.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// Interval uses the Timeout encoding above and must not be null; callable only at APC_LEVEL or
// below.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);

// ---------------------------------------------------------------- clock

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
// Platform time since start, in 100 ns units with no base, unlike KeQuerySystemTime.
ULONGLONG KeQueryInterruptTime();

// ---------------------------------------------------------------- IRQL, locks

KIRQL KeGetCurrentIrql();
// NewIrql must be at least the current level; the prior level is stored through OldIrql so it can
// be handed to KeLowerIrql.
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
// NewIrql must not exceed the current level.
VOID KeLowerIrql(KIRQL NewIrql);
// Returns the level held before the raise.
KIRQL KeRaiseIrqlToDpcLevel();

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Raises to DISPATCH_LEVEL, then spins until the lock is free; *OldIrql is the value to pass back
// to KeReleaseSpinLock.
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// Leaves the IRQL unchanged, so it is for callers already at DISPATCH_LEVEL.
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
// Stops the process when the lock is not held.
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

// Increment and decrement return the new value.
LONG InterlockedIncrement(LONG volatile* Addend);
LONG InterlockedDecrement(LONG volatile* Addend);
LONG InterlockedExchange(LONG volatile* Target, LONG Value);
// Returns the value before the addition.
LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value);
// Exchange comes before Comparand. Exchange is stored only when the target equals Comparand, and
// the value found is returned either way, so success is tested by comparing the result with
// Comparand.
LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand);
PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value);
// Same contract as InterlockedCompareExchange, on pointers.
PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange, PVOID Comparand);

// ---------------------------------------------------------------- lists

inline VOID InitializeListHead(PLIST_ENTRY Head) { Head->Flink = Head->Blink = Head; }
// A list is empty when the head links to itself, which InitializeListHead sets up, so every head
// must be initialised before use.
inline BOOLEAN IsListEmpty(const LIST_ENTRY* Head) { return Head->Flink == Head; }
// Unlinks Entry by joining its neighbours and leaves Entry's own links as they were. Returns TRUE
// when the list is now empty, because the two neighbours are the same only when both are the head.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
    PLIST_ENTRY f = Entry->Flink, b = Entry->Blink;
    b->Flink = f;
    f->Blink = b;
    return f == b;
}
// The list must not be empty; ExInterlockedRemoveHeadList checks IsListEmpty first.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY Head) {
    PLIST_ENTRY e = Head->Flink;
    RemoveEntryList(e);
    return e;
}
// Links Entry between the old last entry and the head in constant time; on an empty list both
// neighbours are the head.
inline VOID InsertTailList(PLIST_ENTRY Head, PLIST_ENTRY Entry) {
    PLIST_ENTRY b = Head->Blink;
    Entry->Flink = Head;
    Entry->Blink = b;
    b->Flink = Entry;
    Head->Blink = Entry;
}
// Links Entry between the head and the old first entry, so it becomes the first.
inline VOID InsertHeadList(PLIST_ENTRY Head, PLIST_ENTRY Entry) {
    PLIST_ENTRY f = Head->Flink;
    Entry->Flink = f;
    Entry->Blink = Head;
    f->Blink = Entry;
    Head->Flink = Entry;
}
// Return null when the list was empty.
PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY Head, PLIST_ENTRY Entry, PKSPIN_LOCK Lock);
// Both insert calls return the entry that was first before the insert, or null when the list was
// empty. All three hold Lock at DISPATCH_LEVEL around the list change.
PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY Head, PLIST_ENTRY Entry, PKSPIN_LOCK Lock);
PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY Head, PKSPIN_LOCK Lock);

// ---------------------------------------------------------------- pool

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag,
                            std::source_location where = std::source_location::current());
// The source_location default is evaluated at each call site, so the caller's file and line are
// captured, not this header's.
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes,
                     std::source_location where = std::source_location::current());
VOID ExFreePool(PVOID P);
VOID ExFreePoolWithTag(PVOID P, ULONG Tag);

// ---------------------------------------------------------------- work items

typedef VOID (*PWORKER_THREAD_ROUTINE)(PVOID Parameter);
// The two queues that WaitForWorkQueuesIdle waits on.
typedef enum _WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1 } WORK_QUEUE_TYPE;

typedef struct _WORK_QUEUE_ITEM {
    LIST_ENTRY List;
    PWORKER_THREAD_ROUTINE WorkerRoutine;
    PVOID Parameter;
} WORK_QUEUE_ITEM, *PWORK_QUEUE_ITEM;

inline VOID ExInitializeWorkItem(PWORK_QUEUE_ITEM Item, PWORKER_THREAD_ROUTINE Routine, PVOID Parameter) {
    Item->List.Flink = nullptr;
    Item->WorkerRoutine = Routine;
    Item->Parameter = Parameter;
}
VOID ExQueueWorkItem(PWORK_QUEUE_ITEM WorkItem, WORK_QUEUE_TYPE QueueType);

// ---------------------------------------------------------------- I/O manager

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_POWER 0x16
#define IRP_MJ_PNP 0x1b
// Equal to IRP_MJ_PNP, the highest code, so DRIVER_OBJECT.MajorFunction has 0x1c (28) entries,
// indexed 0 to 0x1b.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_SURPRISE_REMOVAL 0x17

#define DO_DIRECT_IO 0x00000010
#define DO_DEVICE_INITIALIZING 0x00000080

// Bits for IO_STACK_LOCATION.Control; IoMarkIrpPending sets SL_PENDING_RETURNED on the current
// location.
#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

typedef enum _DEVICE_POWER_STATE { PowerDeviceUnspecified = 0, PowerDeviceD0, PowerDeviceD1,
                                   PowerDeviceD2, PowerDeviceD3 } DEVICE_POWER_STATE;
typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 } POWER_STATE_TYPE;
typedef union _POWER_STATE {
    ULONG SystemState;
    DEVICE_POWER_STATE DeviceState;
} POWER_STATE;

typedef struct _IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _IRP;
struct _MDL;

typedef NTSTATUS (*PIO_COMPLETION_ROUTINE)(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp, PVOID Context);
typedef NTSTATUS (*PDRIVER_DISPATCH)(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef NTSTATUS (*PDRIVER_ADD_DEVICE)(struct _DRIVER_OBJECT* DriverObject, struct _DEVICE_OBJECT* PhysicalDeviceObject);
typedef VOID (*PDRIVER_UNLOAD)(struct _DRIVER_OBJECT* DriverObject);

// One element of an IRP's Stack array; IoGetNextIrpStackLocation steps to the element just below
// the current one.
typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            ULONG ShutdownType;
        } Power;
        struct {
            ULONG Length;
            ULONG Key;
            LONGLONG ByteOffset;
        } Read;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    struct _DEVICE_OBJECT* DeviceObject;
    PVOID FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

typedef struct _MDL {
    struct _MDL* Next;
    PVOID MappedSystemVa;
    ULONG ByteCount;
} MDL, *PMDL;

typedef struct _IRP {
    USHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    union {
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    // Number of IO_STACK_LOCATION entries in Stack; as a CHAR it cannot exceed 127.
    CHAR StackCount;
    CHAR CurrentLocation;
    BOOLEAN PendingReturned;
    BOOLEAN Cancel;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    PVOID UserBuffer;
    struct {
        struct {
            LIST_ENTRY ListEntry;
            // Points into Stack. The next lower driver's location is the element just before it,
            // so locations are used from the end of the array downward.
            PIO_STACK_LOCATION CurrentStackLocation;
            PVOID DriverContext[4];
        } Overlay;
    } Tail;
    BOOLEAN ThreadedIrp;  // built by IoBuildDeviceIoControlRequest: freed by completion
    // Declared with one element, so an IRP with StackCount n takes sizeof(IRP) plus n - 1 further
    // IO_STACK_LOCATION entries.
    IO_STACK_LOCATION Stack[1];  // StackCount entries follow
} IRP, *PIRP;

typedef struct _DRIVER_EXTENSION {
    struct _DRIVER_OBJECT* DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

typedef struct _DRIVER_OBJECT {
    USHORT Type;
    USHORT Size;
    struct _DEVICE_OBJECT* DeviceObject;
    PDRIVER_EXTENSION DriverExtension;
    UNICODE_STRING DriverName;
    PDRIVER_UNLOAD DriverUnload;
    // Dispatch routines indexed by IRP_MJ_ code.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    // Storage inside the driver object itself; DriverExtension is a separate pointer.
    DRIVER_EXTENSION Extension;
} DRIVER_OBJECT, *PDRIVER_OBJECT;

typedef struct _DEVICE_OBJECT {
    USHORT Type;
    USHORT Size;
    PDRIVER_OBJECT DriverObject;
    struct _DEVICE_OBJECT* NextDevice;
    struct _DEVICE_OBJECT* AttachedDevice;
    ULONG Flags;
    PVOID DeviceExtension;
    ULONG DeviceType;
    CCHAR StackSize;
} DEVICE_OBJECT, *PDEVICE_OBJECT;

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) { return Irp->Tail.Overlay.CurrentStackLocation; }
// The next lower driver's location, one element below the current one.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) { return Irp->Tail.Overlay.CurrentStackLocation - 1; }
VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp);
VOID IoSkipCurrentIrpStackLocation(PIRP Irp);
VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE Routine, PVOID Context,
                            BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel);
inline VOID IoMarkIrpPending(PIRP Irp) { IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED; }

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
VOID IoFreeIrp(PIRP Irp);
NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
VOID IoCompleteRequest(PIRP Irp, CHAR PriorityBoost);
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
PVOID MmGetSystemAddressForMdl(PMDL Mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);
inline ULONG MmGetMdlByteCount(PMDL Mdl) { return Mdl->ByteCount; }

// Device objects: created by whoever owns them (the bus, the image class
// driver); the extension is zero-filled pool.
PDEVICE_OBJECT IoCreateDeviceObject(PDRIVER_OBJECT Driver, ULONG ExtensionSize, CCHAR StackSize);
VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT Source, PDEVICE_OBJECT Target);
VOID IoDetachDevice(PDEVICE_OBJECT Target);
// The highest device object attached above this one (itself when none).
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject);

// ---------------------------------------------------------------- registry

#define RTL_REGISTRY_ABSOLUTE 0
// A single high bit, so it can be combined by OR with the low RelativeTo values.
#define RTL_REGISTRY_OPTIONAL 0x80000000

#define RTL_QUERY_REGISTRY_SUBKEY 0x00000001
#define RTL_QUERY_REGISTRY_TOPKEY 0x00000002
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004
#define RTL_QUERY_REGISTRY_NOVALUE 0x00000008
#define RTL_QUERY_REGISTRY_NOEXPAND 0x00000010
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020
#define RTL_QUERY_REGISTRY_DELETE 0x00000040
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24

#define REG_NONE 0
#define REG_SZ 1
#define REG_BINARY 3
#define REG_DWORD 4

typedef NTSTATUS (*PRTL_QUERY_REGISTRY_ROUTINE)(PWSTR ValueName, ULONG ValueType, PVOID ValueData,
                                                ULONG ValueLength, PVOID Context, PVOID EntryContext);

typedef struct _RTL_QUERY_REGISTRY_TABLE {
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    PWSTR Name;
    PVOID EntryContext;
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                PVOID Context, PVOID Environment);
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType,
                               PVOID ValueData, ULONG ValueLength);

VOID RtlInitUnicodeString(PUNICODE_STRING Destination, PCWSTR Source);
VOID RtlZeroMemory(PVOID Destination, SIZE_T Length);
VOID RtlCopyMemory(PVOID Destination, const VOID* Source, SIZE_T Length);
VOID RtlFillMemory(PVOID Destination, SIZE_T Length, UCHAR Fill);

// ---------------------------------------------------------------- debugging

[[noreturn]] VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4);
// Prints only if TQ_DBGPRINT was set at the first call; always returns 0.
ULONG DbgPrint(const char* Format, ...);

// ---------------------------------------------------------------- ordered flag access

// Flags that one thread sets and another polls (stop requests, run flags).
inline UCHAR ReadUCharAcquire(const volatile UCHAR* p) {
    return __atomic_load_n(const_cast<const UCHAR*>(p), __ATOMIC_ACQUIRE);
}
inline VOID WriteUCharRelease(volatile UCHAR* p, UCHAR v) { __atomic_store_n(const_cast<UCHAR*>(p), v, __ATOMIC_RELEASE); }
// A sequentially consistent swap that returns the previous value, so among threads racing to
// change a flag from 0 to 1, only one gets 0 back.
inline CHAR InterlockedExchange8(CHAR volatile* Target, CHAR Value) {
    return __atomic_exchange_n(const_cast<CHAR*>(Target), Value, __ATOMIC_SEQ_CST);
}
inline LONG ReadLongAcquire(const volatile LONG* p) { return __atomic_load_n(const_cast<const LONG*>(p), __ATOMIC_ACQUIRE); }
inline VOID WriteLongRelease(volatile LONG* p, LONG v) { __atomic_store_n(const_cast<LONG*>(p), v, __ATOMIC_RELEASE); }

// ---------------------------------------------------------------- files

typedef PVOID HANDLE, *PHANDLE;
typedef ULONG ACCESS_MASK;

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define OBJ_CASE_INSENSITIVE 0x00000040
#define OBJ_KERNEL_HANDLE 0x00000200

// Arguments come in the order name, attributes, root, security descriptor;
// SecurityQualityOfService is always set to null.
inline VOID InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING n, ULONG a, HANDLE r, PVOID s) {
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = r;
    p->Attributes = a;
    p->ObjectName = n;
    p->SecurityDescriptor = s;
    p->SecurityQualityOfService = nullptr;
}

#define GENERIC_WRITE 0x40000000
#define GENERIC_READ 0x80000000
#define SYNCHRONIZE 0x00100000
#define DELETE 0x00010000
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_SHARE_READ 0x00000001
#define FILE_OVERWRITE_IF 0x00000005
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040

typedef enum _FILE_INFORMATION_CLASS { FileRenameInformation = 10 } FILE_INFORMATION_CLASS;

// Variable length: a 10-character name takes FileNameLength 20 and an allocation of
// offsetof(FILE_RENAME_INFORMATION, FileName) + 20 bytes.
typedef struct _FILE_RENAME_INFORMATION {
    BOOLEAN ReplaceIfExists;
    HANDLE RootDirectory;
    ULONG FileNameLength;  // bytes
    WCHAR FileName[1];
} FILE_RENAME_INFORMATION, *PFILE_RENAME_INFORMATION;

// Paths: "\SystemRoot\..." (the Windows directory) or "\??\C:\..."; only
// files on the simulated machine's drive can be reached.
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength);
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                     PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key);
NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass);
NTSTATUS ZwClose(HANDLE Handle);
