// The system side of the image class driver: what the Plug-and-Play manager
// and applications do to a minidriver's device. Tests, tools and the demo
// drive the camera driver through this, never by calling it directly.
#pragma once

#include <memory>
#include <string>

#include "platform/imgcls/imgcls.h"

typedef NTSTATUS (*PDRIVER_INITIALIZE)(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

namespace imgcls {

class ClassDriver {
public:
    ClassDriver();
    ~ClassDriver();
    ClassDriver(const ClassDriver&) = delete;
    ClassDriver& operator=(const ClassDriver&) = delete;

    // Builds the minidriver's driver object and runs its entry point.
    NTSTATUS LoadMinidriver(PDRIVER_INITIALIZE entry, const std::u16string& registryPath);
    PDRIVER_OBJECT Minidriver() { return &minidriver_; }

    // Plug and Play, as the PnP manager sends it.
    NTSTATUS AddDevice(PDEVICE_OBJECT pdo);
    NTSTATUS StartDevice();
    NTSTATUS StopDevice();
    NTSTATUS RemoveDevice();
    // Any PnP request through the registered PnP callback; for the power
    // minors the second and third parameter words are type and state.
    NTSTATUS SendPnp(UCHAR minor, ULONG powerType = 0, ULONG powerState = 0);
    // A request of any major function through the PnP callback, as a
    // misrouted request would arrive.
    NTSTATUS SendRequest(UCHAR major, UCHAR minor);

    bool HasDevice() const { return fdo_ != nullptr; }
    PDEVICE_OBJECT Fdo() const { return fdo_; }
    PVOID DeviceRecord() const;
    const IMGCLS_REGISTRATION& Registration() const { return registration_; }
    bool Started() const { return started_; }

    // Enumeration of property sets through the registered callback.
    NTSTATUS GetPropertySystemInfo(ULONG set, PVOID info);
    NTSTATUS Write();

    // ------------------------------------------------------------ client API
    // What an application does to a channel: open it by its 9-character
    // name, get and set properties with a request block, control it
    // (prepare 3, start 5, stop 6, unprepare 4, ...), read frames
    // asynchronously, close it. One channel is open at a time.
    NTSTATUS OpenChannel(const std::u16string& name);
    // The name channel `index` is opened by: the minidriver's service name
    // (the last part of its registry path) followed by "CH" and the index.
    // Empty when the started device offers no such channel.
    std::u16string ChannelName(ULONG index) const;
    NTSTATUS CloseChannel();
    bool ChannelOpen() const { return channel_ != nullptr; }
    PVOID ChannelRecord() const { return channel_; }
    // `block` is the property request block (header, then data from +40).
    NTSTATUS Control(ULONG function, PVOID block = nullptr, ULONG_PTR* information = nullptr);

    // A read handed to the driver; completed later. The buffer must stay
    // valid until the read has completed.
    struct Read {
        MDL mdl{};
        PIRP irp = nullptr;
        KEVENT done{};
        NTSTATUS status = STATUS_PENDING;
        ULONG_PTR information = 0;
        int completions = 0;  // exactly one, when all is well
    };
    // Issues a read; nullptr only when the request could not be built.
    std::unique_ptr<Read> StartRead(void* buffer, ULONG length);
    // Waits (platform time) for the read to complete; false on time-out.
    static bool WaitRead(Read& read, int platformMs);

private:
    NTSTATUS CallFdo(UCHAR major, UCHAR minor, ULONG arg2, ULONG arg3, bool start);

    static NTSTATUS ReadDone(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    PIRP NewRequest(UCHAR major);
    NTSTATUS Finish(PIRP irp, NTSTATUS st);

    DRIVER_OBJECT minidriver_{};
    PVOID channel_ = nullptr;
    UNICODE_STRING registryPath_{};
    std::u16string registryPathText_;
    PDEVICE_OBJECT fdo_ = nullptr;
    IMGCLS_REGISTRATION registration_{};
    bool started_ = false;
};

}  // namespace imgcls
