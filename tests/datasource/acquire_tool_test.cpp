// tq4800 acquire as a user runs it: a TWAIN application takes a picture
// through the source manager and TQ4800.ds. What it writes is the camera
// file, and the camera file is what Pixmend makes of the driver's raw
// snapshot with the registry's contrast and gamma.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tool_run.h"
#include "platform/win32/machine.h"
#include "platform/win32/windows.h"

namespace {

namespace fs = std::filesystem;
using tqtest::RunTool;
using tqtest::TempDirTest;
using tqtest::ToolRun;

// A missing or unreadable file gives an empty vector, which then fails the size checks instead of
// throwing.
std::vector<uint8_t> Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The product key's DWORD as the machine left it.
uint32_t ProductValue(const fs::path& machine, const char* name) {
    // Points the emulated registry at the machine directory for the lookup, and detaches again
    // before returning.
    EXPECT_TRUE(machine::SetRoot(machine));
    HKEY key;
    uint32_t value = 0;
    // If the key cannot be opened or the value cannot be queried, 0 is returned.
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE,
                    "Software\\Orvane Zelto Company\\Zelto TQ4800 Digital Video Camera\\TQ4800", &key) ==
        ERROR_SUCCESS) {
        DWORD size = sizeof value, type = 0;
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
        RegCloseKey(key);
    }
    machine::Detach();
    return value;
}

// Holds the camera variant, the transfer mode and the way the picture is triggered, each passed
// unchanged to the tool's options.
struct Case {
    const char* variant;
    const char* xfer;
    const char* press;
};

class AcquireTool : public TempDirTest, public testing::WithParamInterface<Case> {};

TEST_P(AcquireTool, WritesTheCameraFile) {
    const Case& c = GetParam();
    const fs::path machine = dir_ / "m";
    const fs::path out = dir_ / "out.bmp";
    const ToolRun r = RunTool(std::string(TQ4800_TOOL) + " acquire --variant " + c.variant + " --xfer " + c.xfer +
                              " --press " + c.press + " --machine " + machine.string() + " " + out.string());
    ASSERT_EQ(r.status, 0) << r.out;
    // The tool prints a leak count, and a successful run must report zero leaks and show no
    // message box.
    EXPECT_NE(r.out.find("leaks: 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("message box"), std::string::npos) << r.out;
    const std::vector<uint8_t> camera = Read(machine / "WINDOWS" / "twain_32" / "TQ4800" / "camera.bmp");
    // 54 header bytes plus 921600 pixel bytes is 640 × 480 × 3, a 24-bit picture of 480 rows.
    ASSERT_EQ(camera.size(), 921654u);
    const std::vector<uint8_t> picture = Read(out);
    ASSERT_EQ(picture.size(), camera.size());
    // A memory transfer rebuilds the file from RGB strips, so only the pixel data after the
    // 54-byte header must match. The strips of 213, 213 and 54 rows add up to the 480 rows.
    if (std::string(c.xfer) == "memory") {
        // Rebuilt from RGB strips: the pixels are the camera file's.
        EXPECT_TRUE(std::equal(picture.begin() + 54, picture.end(), camera.begin() + 54));
        EXPECT_NE(r.out.find("strip 1: rows 213 from 0\nstrip 2: rows 213 from 213\nstrip 3: rows 54 from 426\n"),
                  std::string::npos)
            << r.out;
    } else {
        EXPECT_EQ(picture, camera);
    }
    // The camera file is Pixmend's development of the driver's raw snapshot.
    const uint32_t contrast = ProductValue(machine, "Contrast"), gamma = ProductValue(machine, "Gamma");
    const fs::path developed = dir_ / "developed.bmp";
    // PIXMEND_TOOL develops the driver's raw info.dat, and its output must equal the camera file
    // byte for byte.
    const ToolRun p = RunTool(std::string(PIXMEND_TOOL) + " snapshot --contrast " + std::to_string(contrast) +
                              " --gamma " + std::to_string(gamma) + " " +
                              (machine / "WINDOWS" / "system32" / "drivers" / "info.dat").string() + " " +
                              developed.string());
    ASSERT_EQ(p.status, 0) << p.out;
    EXPECT_EQ(Read(developed), camera);
}

// Six cases give each variant all three transfer modes, with both trigger kinds spread across
// them.
INSTANTIATE_TEST_SUITE_P(Modes, AcquireTool,
                         testing::Values(Case{"base", "native", "button"}, Case{"base", "memory", "button"},
                                         Case{"base", "file", "camera"}, Case{"pz140", "native", "camera"},
                                         Case{"pz140", "memory", "button"}, Case{"pz140", "file", "button"}),
                         [](const testing::TestParamInfo<Case>& i) {
                             // Produces names such as "base_native_button", so each case shows up
                             // as its own test.
                             return std::string(i.param.variant) + "_" + i.param.xfer + "_" + i.param.press;
                         });

TEST_F(AcquireTool, ScreenshotsOfEachStage) {
    // Without a variant or transfer option this uses the tool's defaults. Only the four stage
    // screenshots are checked, not the picture.
    const ToolRun r = RunTool(std::string(TQ4800_TOOL) + " acquire --screenshots " + dir_.string() + " " +
                              (dir_ / "out.bmp").string());
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* name :
         {"acquire-1-preview.png", "acquire-2-press.png", "acquire-3-handover.png", "acquire-4-picture.png"})
        EXPECT_TRUE(fs::exists(dir_ / name)) << name;
}

TEST_F(AcquireTool, RefusesBadOptions) {
    // An unknown transfer mode, an unknown trigger, a bad --show-ui value and a missing output
    // path must each end with exit status 2.
    for (const char* args : {"--xfer fax out.bmp", "--press nose out.bmp", "--show-ui 2 out.bmp", ""}) {
        const ToolRun r = RunTool(std::string(TQ4800_TOOL) + " acquire " + args);
        EXPECT_EQ(WEXITSTATUS(r.status), 2) << args << "\n" << r.out;
    }
}

}  // namespace
