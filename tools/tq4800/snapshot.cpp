// tq4800 snapshot: a still picture through the registry handshake, developed
// by the data source into the camera file, as the camera dialog takes one.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "datasource/datasource.h"
#include "decode/rhx2fmt.h"
#include "driver/imgcls/imgprop.h"
#include "platform/nt/kernel_control.h"
#include "platform/win32/machine.h"
#include "tools/tq4800/tq4800.h"

namespace tq4800 {

// Starts the stream and raises SnapShoot. It then waits up to 30 seconds for SnapShot to become 1,
// has the data source develop the picture into camera.bmp and copies that file to the output.
// Returns 2 on bad arguments and 1 on a failed run or leaked memory.
int Snapshot(Args& args) {
    tqsim::SessionOptions o;
    if (!TakeSessionOptions(args, &o, false)) return 2;
    if (args.operands.size() != 1) {
        std::fprintf(stderr, "tq4800: snapshot needs the output file: tq4800 snapshot [options] OUT.bmp\n");
        return 2;
    }
    std::filesystem::path outFile = args.operands[0];
    // Without --size-code the size code is 2; only 0 to 3 are accepted.
    long code = 2;
    if (args.options.count("size-code")) {
        code = std::strtol(args.options["size-code"].c_str(), nullptr, 10);
        if (code < 0 || code > 3) {
            std::fprintf(stderr, "tq4800: --size-code takes 0, 1, 2 or 3\n");
            return 2;
        }
    }
    tqsim::StreamScene scene = tqsim::StreamScene::Static();
    // "static" is the default and "moving" is built in; any other value is read as a BMP file.
    std::string sceneName = args.options.count("scene") ? args.options["scene"] : "static";
    if (sceneName == "moving") {
        scene = tqsim::StreamScene::Moving();
    } else if (sceneName != "static") {
        std::string error;
        if (!tqsim::StreamScene::FromBmp(sceneName, &scene, &error)) {
            std::fprintf(stderr, "tq4800: scene %s: %s\n", sceneName.c_str(), error.c_str());
            return 2;
        }
    }
    std::vector<std::pair<ULONG, LONG>> settings;
    if (!ParseSettings(args.sets, &settings)) return 2;
    // The clock runs four times faster by default. A speed that is zero, negative or not a number
    // falls back to 4 instead of being refused.
    double speed = args.options.count("speed") ? std::strtod(args.options["speed"].c_str(), nullptr) : 4.0;
    ntsim::SetClockScale(speed > 0 ? speed : 4.0);

    int rc = 0;
    {
        tqsim::Session session(o);
        if (ReportUsbFailure("snapshot", session)) return 1;
        // The scene is set before the camera is plugged in, so the first frames already show it.
        session.video().SetScene(scene);
        imgcls::ClassDriver& cls = session.classDriver();
        NTSTATUS st = session.PlugAndStart();
        // The still size the client wants, read by the driver at stream start.
        tqsim::Session::SetModelValue("SnapType", static_cast<uint32_t>(code));
        // Each step runs only if every earlier one succeeded: open the channel, apply the
        // settings, then controls 3 and 5.
        if (NT_SUCCESS(st)) st = cls.OpenChannel(u"TQ4800CH0");
        if (NT_SUCCESS(st)) ApplySettings(cls, settings);
        if (NT_SUCCESS(st)) st = cls.Control(3);
        if (NT_SUCCESS(st)) st = cls.Control(5);
        if (!NT_SUCCESS(st)) {
            std::fprintf(stderr, "tq4800: the camera did not start streaming (0x%08X)\n", static_cast<unsigned>(st));
            return 1;
        }
        // The installer's folder for the camera file.
        std::filesystem::create_directories(machine::MapPath(machine::WindowsDirectory() + "\\twain_32\\TQ4800"));

        // Asks for a picture, then polls SnapShot every 20 ms until it reads 1 or the deadline
        // passes.
        tqsim::Session::SetModelValue("SnapShoot", 1);
        // The deadline is 30 seconds in 100 ns units, 30 × 10,000,000 after now.
        int64_t deadline = ntsim::Now100ns() + 30LL * 10000000;
        while (tqsim::Session::ModelValue("SnapShot").value_or(0) != 1 && ntsim::Now100ns() < deadline)
            ntsim::SleepPlatformMs(20);
        // The test is repeated so that a timeout can be told from a picture that came.
        if (tqsim::Session::ModelValue("SnapShot").value_or(0) != 1) {
            std::fprintf(stderr, "tq4800: no picture came within 30 seconds\n");
            rc = 1;
        } else {
            // The flag is cleared so that only this DS_ProcessSnapshot call can set it.
            g_DS_PictureProcessed = false;
            DS_ProcessSnapshot(640, 480);
            std::filesystem::path cameraFile =
                machine::MapPath(machine::WindowsDirectory() + "\\twain_32\\TQ4800\\camera.bmp");
            std::error_code ec;
            // The copy is attempted only if the picture was processed, and it must succeed as
            // well.
            if (!g_DS_PictureProcessed || !std::filesystem::copy_file(cameraFile, outFile,
                                                                      std::filesystem::copy_options::overwrite_existing, ec)) {
                std::fprintf(stderr, "tq4800: the snapshot could not be developed\n");
                rc = 1;
            } else {
                std::printf("snapshot: size code %ld, %ju bytes written to %s\n", code,
                            static_cast<uintmax_t>(std::filesystem::file_size(outFile)), outFile.c_str());
            }
            // Cleared whether or not developing worked, so the driver sees that the picture was
            // taken.
            tqsim::Session::SetModelValue("SnapShot", 0);  // the client has taken it
        }
        // Controls 6 and 4 run in the reverse order of 5 and 3, then the channel closes and the
        // device is removed, even after a timeout.
        cls.Control(6);
        cls.Control(4);
        cls.CloseChannel();
        session.Remove();
    }
    std::string report = ntsim::PoolLeakReport();
    std::fputs(report.c_str(), stdout);
    // Any allocation left after the session fails the run.
    if (!ntsim::PoolOutstanding().empty()) rc = 1;
    return rc;
}

}  // namespace tq4800
