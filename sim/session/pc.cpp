/*
 * Exposes a simulated PC to user-mode callers without the kernel's headers. The constructor turns
 * Options into SessionOptions, builds the Session and chooses the camera's scene. Most methods
 * forward to that session and turn NTSTATUS results into bools. ReadRgb24 opens channel 0 of the
 * class driver as a client would, reads a frame and closes the channel again.
 */
#include "sim/session/pc.h"

#include <cstring>

#include "driver/imgcls/imgprop.h"
#include "platform/nt/kernel_control.h"
#include "sim/session/session.h"

namespace tqsim {

Pc::Pc() : Pc(Options{}) {}

Pc::Pc(const Options& options) {
    SessionOptions o;
    o.variant = options.pz140 ? Variant::PZ140 : Variant::Base;
    o.machineRoot = options.machineRoot;
    // If the --usb text is rejected, usbError_ keeps the parser's message and the session gets the
    // default UsbChoice (the simulated bus); PlugAndStart then refuses to run.
    if (options.overUsb && !ParseUsbChoice(options.usb, &o.usb, &usbError_)) o.usb = UsbChoice{};
    o.usb.detachKernelDriver = options.detachKernelDriver;
    session_ = std::make_unique<Session>(o);
    if (!options.sceneBmp.empty()) {
        StreamScene scene;
        std::string error;
        // A BMP that cannot be loaded is ignored and its error text dropped, so the session keeps
        // the static scene it was built with.
        if (StreamScene::FromBmp(options.sceneBmp, &scene, &error)) session_->video().SetScene(scene);
    } else if (options.movingScene) {
        session_->video().SetScene(StreamScene::Moving());
    }
}

Pc::~Pc() = default;

std::string Pc::UsbError() const {
    std::string error = usbError_;
    // The session's libusb error is asked for only when the option text parsed, so a parse error
    // is the one reported.
    if (error.empty()) session_->UsbReady(&error);
    return error;
}

bool Pc::PlugAndStart() {
    // A bad --usb choice stops here, before any driver is loaded.
    if (!usbError_.empty()) return false;
    NTSTATUS st = session_->LoadDriver();
    if (NT_SUCCESS(st)) st = session_->PlugAndStart();
    return NT_SUCCESS(st);
}

bool Pc::Unplug() {
    session_->UnplugCamera();
    return NT_SUCCESS(session_->Remove());
}

std::filesystem::path Pc::MachineRoot() const { return session_->MachineRoot(); }

void Pc::PressSnapButton() { session_->camera().PressSnapButton(); }

bool Pc::SetModelValue(const std::string& name, uint32_t value) { return Session::SetModelValue(name, value); }

std::optional<uint32_t> Pc::ModelValue(const std::string& name) { return Session::ModelValue(name); }

namespace {

NTSTATUS SetRgb24(imgcls::ClassDriver& c, int width, int height) {
    // A zero-filled block: 40 bytes of header, then 1024 bytes whose start is laid out like a
    // BITMAPINFOHEADER (size 40, width at +4, height at +8, compression at +16).
    std::vector<uint8_t> block(40 + 1024, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&block[at], &v, 4); };
    put(0, 40);
    put(4, 1024);
    put(8, PROP_FORMAT);
    put(40, 40);
    put(44, static_cast<uint32_t>(width));
    put(48, static_cast<uint32_t>(height));
    put(56, 0);  // BI_RGB: the driver's RGB24 rows
    // Whatever status the class driver returns for this control is passed straight back; ReadRgb24
    // stops at the first failure.
    return c.Control(2, block.data());
}

NTSTATUS ReadOne(imgcls::ClassDriver& c, std::vector<uint8_t>* out) {
    // The read fills out in place, so a second read overwrites the first frame.
    auto r = c.StartRead(out->data(), static_cast<ULONG>(out->size()));
    if (!r) return STATUS_INSUFFICIENT_RESOURCES;
    if (!imgcls::ClassDriver::WaitRead(*r, 600000)) return STATUS_TIMEOUT;
    return r->status;
}

}  // namespace

bool Pc::ReadRgb24(int width, int height, std::vector<uint8_t>* out) {
    imgcls::ClassDriver& c = session_->classDriver();
    if (c.OpenChannel(u"TQ4800CH0") != STATUS_SUCCESS) return false;
    // The buffer is sized for 3 bytes a pixel and zeroed first, e.g. 640 x 480 gives 921600 bytes.
    out->assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    NTSTATUS st = SetRgb24(c, width, height);
    if (NT_SUCCESS(st)) st = c.Control(3);
    if (NT_SUCCESS(st)) st = c.Control(5);
    // The first frame is read and then overwritten by the second.
    if (NT_SUCCESS(st)) st = ReadOne(c, out);
    if (NT_SUCCESS(st)) st = ReadOne(c, out);
    // These two controls and the close run even after a failure, and their own results are
    // ignored; only st decides the return value.
    c.Control(6);
    c.Control(4);
    c.CloseChannel();
    return NT_SUCCESS(st);
}

std::string Pc::PoolLeakReport() { return ntsim::PoolLeakReport(); }

}  // namespace tqsim
