// CPU of 30 frames a second of 640x480 I420 delivered through the driver,
// over the simulated bus and over libusb against the emulated device node:
// the whole process, the emulated device's own threads (its ioctl handler
// and 1 ms frame clock, which also run the simulated camera), and what is
// left for the driver and the host controller. Both runs at real time.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "decode/rhx2fmt.h"
#include "driver/imgcls/imgprop.h"
#include "driver/imgcls/tb140.h"
#include "platform/nt/kernel_control.h"
#include "sim/session/session.h"
#include "sim/usbfs/preload.h"
#include "sim/usbfs/usbfs_device.h"

namespace {

double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

NTSTATUS Property(imgcls::ClassDriver& c, ULONG id, uint32_t value) {
    std::vector<uint8_t> b(40 + 64, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put(0, 40);
    put(4, 64);
    put(8, id);
    put(40, value);
    return c.Control(2, b.data());
}

struct Figures {
    double seconds = 0, frames = 0, process = 0, device = 0;
};

bool Run(bool libusb, double seconds, Figures* f) {
    tqsim::SessionOptions o;
    if (libusb) o.usb.kind = tqsim::UsbChoice::Kind::Emulated;
    ntsim::SetClockScale(1.0);
    tqsim::Session s(o);
    std::string error;
    if (!s.UsbReady(&error)) {
        std::fprintf(stderr, "libusb_cpu: %s\n", error.c_str());
        return false;
    }
    imgcls::ClassDriver& c = s.classDriver();
    if (!NT_SUCCESS(s.PlugAndStart()) || !NT_SUCCESS(c.OpenChannel(u"TQ4800CH0"))) return false;
    std::vector<uint8_t> b(40 + 64, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put(0, 40);
    put(4, 64);
    put(8, PROP_FORMAT);
    put(40, 40);
    put(44, 640);
    put(48, 480);
    put(56, FOURCC_I420);
    if (!NT_SUCCESS(c.Control(2, b.data()))) return false;
    Property(c, PROP_FRAMERATE, 30);
    if (!NT_SUCCESS(c.Control(3)) || !NT_SUCCESS(c.Control(5)))
        return false;
    std::vector<uint8_t> frame(640 * 480 * 3 / 2);
    auto readOne = [&] {
        auto r = c.StartRead(frame.data(), static_cast<ULONG>(frame.size()));
        return r && imgcls::ClassDriver::WaitRead(*r, 10000) && r->status == STATUS_SUCCESS;
    };
    for (int i = 0; i < 10; i++) readOne();  // settle
    double cpu0 = ProcessCpu();
    double dev0 = s.emulator() ? s.emulator()->GetStats().handlerCpuSeconds : 0;
    auto t0 = std::chrono::steady_clock::now();
    long frames = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < seconds)
        if (readOne()) frames++;
    f->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f->process = ProcessCpu() - cpu0;
    f->device = s.emulator() ? s.emulator()->GetStats().handlerCpuSeconds - dev0 : 0;
    f->frames = static_cast<double>(frames);
    c.Control(6);
    c.Control(4);
    c.CloseChannel();
    s.Remove();
    return true;
}

void Print(const char* name, const Figures& f, bool apart) {
    double fps = f.frames / f.seconds;
    std::printf("%-14s %5.1f frames/s over %.1f s: process %5.2f%% of one core", name, fps, f.seconds,
                f.process / f.seconds * 100);
    if (apart)
        std::printf(", emulated device %5.2f%%, driver and host %5.2f%%", f.device / f.seconds * 100,
                    (f.process - f.device) / f.seconds * 100);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (!usbemu::UnderUmockdev()) {
        usbemu::ReexecUnderUmockdev(argc, argv);
        std::perror("libusb_cpu: cannot start again under umockdev");
        return 1;
    }
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    Figures bus, usb;
    if (!Run(false, seconds, &bus) || !Run(true, seconds, &usb)) return 1;
    std::printf("640x480 I420 delivered through the driver, real time:\n");
    Print("simulated bus", bus, false);
    Print("libusb", usb, true);
    return 0;
}
