// tq4800 capture as a user runs it: the screenshot shows a window with the
// camera's live picture in the middle of the desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "../tool_run.h"
#include "tools/png/png.h"

namespace {

namespace fs = std::filesystem;
using tqtest::RunTool;
using tqtest::TempDirTest;
using tqtest::ToolRun;

// Runs the capture subcommand of the tool under test with `args` pasted onto the command line,
// returning its status and output.
ToolRun Tool(const std::string& args) { return RunTool(std::string(TQ4800_TOOL) + " capture " + args); }

class CaptureTool : public TempDirTest {};

TEST_F(CaptureTool, ScreenshotShowsTheLivePictureInAWindow) {
    struct Case {
        const char* size;
        const char* screen;
        int sw, sh, w, h;
    };
    // Each case pairs the size and screen strings passed to the tool with their numbers: screen
    // width and height, then video width and height.
    const Case cases[] = {{"320x240", "800x600", 800, 600, 320, 240}, {"160x120", "640x480", 640, 480, 160, 120}};
    for (const Case& c : cases) {
        const std::string png = (dir_ / (std::string(c.size) + ".png")).string();
        const ToolRun r = Tool(std::string("--size ") + c.size + " --screen " + c.screen + " --seconds 1 --machine " +
                           (dir_ / "m").string() + " --screenshot " + png);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("leaks: 0\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("video: ") + c.size), std::string::npos) << r.out;
        unsigned shown = 0;
        const size_t at = r.out.find("frames shown: ");
        ASSERT_NE(at, std::string::npos);
        // The count is read from just after the 14-character label. stoul stops at the first
        // non-digit.
        shown = static_cast<unsigned>(std::stoul(r.out.substr(at + 14)));
        EXPECT_GT(shown, 5u) << "about 30 frames a second for a second";
        int w = 0, h = 0;
        std::vector<uint32_t> px;
        ASSERT_TRUE(tqpng::ReadRgb(png, &w, &h, &px));
        ASSERT_EQ(w, c.sw);
        ASSERT_EQ(h, c.sh);
        // The top-left pixel is taken as the desktop colour. The bottom-right corner must match
        // it, so the window covers neither corner.
        const uint32_t desktop = px[0];
        EXPECT_EQ(px[static_cast<size_t>(h - 1) * w + (w - 1)], desktop);
        // The video fills the window's client area in the middle: a picture of
        // many colours, not the desktop.
        std::set<uint32_t> colours;
        int desktopInside = 0;
        // Samples a region half the video's size around the screen centre. For 320x240 on 800x600
        // that is x 320..479 and y 240..359, 19200 pixels, which must show over 100 colours and
        // under 10 desktop pixels.
        for (int y = h / 2 - c.h / 4; y < h / 2 + c.h / 4; ++y) {
            for (int x = w / 2 - c.w / 4; x < w / 2 + c.w / 4; ++x) {
                const uint32_t p = px[static_cast<size_t>(y) * w + x];
                colours.insert(p);
                desktopInside += p == desktop;
            }
        }
        EXPECT_GT(colours.size(), 100u);
        EXPECT_LT(desktopInside, 10);
    }
}

TEST_F(CaptureTool, RefusesWhatItCannotDo) {
    const std::string png = (dir_ / "x.png").string();
    // 100x100 is not an offered size. The refusal must still end with a leak report of 0.
    ToolRun r = Tool("--size 100x100 --seconds 0.1 --screenshot " + png);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("offers no 100x100"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("leaks: 0"), std::string::npos) << r.out;
    r = Tool("--size 320x240");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("--screenshot OUT.png is needed"), std::string::npos) << r.out;
    // An unparseable size is checked only for a nonzero status.
    r = Tool("--size big --screenshot " + png);
    EXPECT_NE(r.status, 0);
}

}  // namespace
