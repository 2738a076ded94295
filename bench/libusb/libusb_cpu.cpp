// CPU of 30 frames a second of 640x480 I420 delivered through the driver,
// over the simulated bus and over libusb against the emulated device node:
// the whole process, the emulated device's own threads (its ioctl handler
// and 1 ms frame clock, which also run the simulated camera), and what is
// left for the driver and the host controller. Both runs at real time.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decode/rhx2fmt.h"
#include "driver/imgcls/imgprop.h"
#include "driver/imgcls/tb140.h"
#include "platform/nt/kernel_control.h"
#include "sim/session/session.h"
#include "sim/session/emulated_node.h"
#include "sim/usbfs/preload.h"
#include "sim/usbfs/usbfs_device.h"
#include "platform/usb/libusb/libusb_host.h"

namespace {

// User plus system CPU of the whole process; seconds and microseconds are summed separately before
// combining.
double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of this process's threads, summed by thread name.
std::map<std::string, double> ThreadCpu() {
    // Each entry under /proc/self/task is one thread of this process.
    std::map<std::string, double> out;
    // Per-thread times in /proc are in clock ticks; this converts them to seconds.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string base = std::string("/proc/self/task/") + e->d_name;
        std::string name, stat;
        std::getline(std::ifstream(base + "/comm"), name);
        std::getline(std::ifstream(base + "/stat"), stat);
        // The thread name inside the parentheses may contain spaces, so fields are split only
        // after the last ')'; skipping ") " makes the first token field 3, and fields 14 and 15
        // are utime and stime.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string f;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; i++) {
            if (i == 14) utime = std::atof(f.c_str());
            if (i == 15) stime = std::atof(f.c_str());
        }
        // Threads sharing a name are added together.
        out[name] += (utime + stime) / tick;
    }
    closedir(d);
    return out;
}

// Builds a 104-byte buffer with 40 and 64 in its first two words, the property id at offset 8 and
// the value at offset 40, then sends it as control code 2.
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
    // All CPU figures are in seconds over the timed loop; device and transport stay 0 on the
    // simulated bus.
    double seconds = 0, frames = 0, process = 0, device = 0, transport = 0;
    std::map<std::string, double> threads;  // CPU seconds by thread name over the run
};

// With libusb false the session uses its default simulated bus; true selects the emulated USB
// device.
bool Run(bool libusb, double seconds, Figures* f) {
    tqsim::SessionOptions o;
    if (libusb) o.usb.kind = tqsim::UsbChoice::Kind::Emulated;
    // Clock scale 1.0 runs the simulation at real time, so frame rate and CPU share match a real
    // camera.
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
    // Format block after the 40-byte header: 40 at offset 40, width 640 at 44, height 480 at 48
    // and the FourCC at 56.
    put(40, 40);
    put(44, 640);
    put(48, 480);
    put(56, FOURCC_I420);
    if (!NT_SUCCESS(c.Control(2, b.data()))) return false;
    // The frame-rate result is not checked.
    Property(c, PROP_FRAMERATE, 30);
    // Both control codes must succeed before reading; teardown later sends 6 then 4, the reverse
    // order.
    if (!NT_SUCCESS(c.Control(3)) || !NT_SUCCESS(c.Control(5)))
        return false;
    std::vector<uint8_t> frame(640 * 480 * 3 / 2);
    auto readOne = [&] {
        auto r = c.StartRead(frame.data(), static_cast<ULONG>(frame.size()));
        // A read counts only if it completes within 10000 and with STATUS_SUCCESS.
        return r && imgcls::ClassDriver::WaitRead(*r, 10000) && r->status == STATUS_SUCCESS;
    };
    // Ten reads before measuring keep start-up out of the figures; their results are ignored.
    for (int i = 0; i < 10; i++) readOne();  // settle
    // Host CPU counting exists only when a libusb host is present, i.e. in the emulated run.
    if (s.host()) s.host()->CountCpu(true);
    std::map<std::string, double> threads0 = ThreadCpu();
    double cpu0 = ProcessCpu();
    double dev0 = s.emulator() ? s.emulator()->GetStats().handlerCpuSeconds : 0;
    usbhost::LibusbHost::CpuStats host0 = s.host() ? s.host()->Cpu() : usbhost::LibusbHost::CpuStats{};
    auto t0 = std::chrono::steady_clock::now();
    long frames = 0;
    // Failed reads still use up time but are not counted as frames.
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < seconds)
        if (readOne()) frames++;
    f->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f->process = ProcessCpu() - cpu0;
    f->device = s.emulator() ? s.emulator()->GetStats().handlerCpuSeconds - dev0 : 0;
    if (s.host()) {
        // Waiting for, reaping and submitting transfers: the usbfs ioctls,
        // which umockdev's preload library carries to the emulated device.
        usbhost::LibusbHost::CpuStats h = s.host()->Cpu();
        // Completion time is taken out of the event figure and submission time added, giving the
        // usbfs ioctl cost without the driver's completion routine.
        f->transport = (h.events - host0.events) - (h.completions - host0.completions) +
                       (h.submissions - host0.submissions);
    }
    f->frames = static_cast<double>(frames);
    // Threads started during the run read 0 from threads0 through operator[], so all their CPU
    // counts.
    for (auto& [name, seconds1] : ThreadCpu()) f->threads[name] = seconds1 - threads0[name];
    c.Control(6);
    c.Control(4);
    c.CloseChannel();
    s.Remove();
    return true;
}

// Measured at the camera's own rate, per frame, and what 30 frames a second
// of that per-frame cost would take.
void Print(const char* name, const Figures& f, bool apart) {
    auto cost = [&](const char* what, double cpu) {
        // perFrame*30/10 is the share of one core at 30 frames a second: e.g. 2 ms/frame * 30 = 60
        // ms per second = 6%.
        double perFrame = cpu / f.frames * 1000;
        std::printf("  %-36s %5.2f%% of one core, %6.3f ms/frame (x30: %5.2f%%)\n", what, cpu / f.seconds * 100,
                    perFrame, perFrame * 30 / 10);
    };
    std::printf("%s: %.0f frames in %.1f s (%.1f frames/s, the camera's rate at this size)\n", name, f.frames,
                f.seconds, f.frames / f.seconds);
    cost("whole process", f.process);
    if (apart) {
        cost("emulated device (its own threads)", f.device);
        cost("usbfs ioctls through umockdev", f.transport);
        // The driver figure is whatever remains of the process after the device and transport
        // shares.
        cost("driver side (the rest)", f.process - f.device - f.transport);
    }
    for (auto& [thread, cpu] : f.threads) {
        // Threads with no CPU in the run are left out.
        if (cpu <= 0) continue;
        cost(("  thread " + thread).c_str(), cpu);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The process must run under umockdev; if control returns past the re-exec, it failed.
    if (!usbemu::UnderUmockdev()) {
        usbemu::ReexecUnderUmockdev(argc, argv);
        std::perror("libusb_cpu: cannot start again under umockdev");
        return 1;
    }
    tqsim::ProvideEmulatedNodes();
    // Run length in seconds, 10 by default; a non-numeric argument gives 0 through atof.
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    Figures bus, usb;
    // The simulated bus runs first, then libusb; either failure exits with 1 before anything is
    // printed.
    if (!Run(false, seconds, &bus) || !Run(true, seconds, &usb)) return 1;
    std::printf("640x480 I420 delivered through the driver at real time (usb-host: libusb's events and the\n"
                "driver's completion routine; nt-work: the driver's read worker and poll; umockdev and\n"
                "usbfs threads: the emulated device, which also runs the simulated camera):\n");
    Print("simulated bus", bus, false);
    Print("libusb", usb, true);
    return 0;
}
