// The system side of the image class driver: what the Plug-and-Play manager
// and applications do to a minidriver's device. Tests, tools and the demo
// drive the camera driver through this, never by calling it directly.
#pragma once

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

private:
    NTSTATUS CallFdo(UCHAR major, UCHAR minor, ULONG arg2, ULONG arg3, bool start);

    DRIVER_OBJECT minidriver_{};
    UNICODE_STRING registryPath_{};
    std::u16string registryPathText_;
    PDEVICE_OBJECT fdo_ = nullptr;
    IMGCLS_REGISTRATION registration_{};
    bool started_ = false;
};

}  // namespace imgcls
