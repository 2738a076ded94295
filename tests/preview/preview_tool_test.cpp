// tq4800 preview as a user runs it: the strip with live video, a tool tip
// when the cursor rests on a button, the size picked in the format dialog.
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

ToolRun Tool(const std::string& args) { return RunTool(std::string(TQ4800_TOOL) + " preview " + args); }

class PreviewTool : public TempDirTest {};

TEST_F(PreviewTool, ShowsTheStripWithLiveVideoAndATip) {
    const std::string png = (dir_ / "p.png").string();
    const ToolRun r = Tool("--size 352x288 --hover 0 --seconds 0.5 --crop window --machine " + (dir_ / "m").string() +
                           " --screenshot " + png);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("preview asks for 489x367\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("leaks: 0\n"), std::string::npos) << r.out;
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(tqpng::ReadRgb(png, &w, &h, &px));
    // The dialog: the strip's width plus a border, its height plus a border and the caption.
    EXPECT_EQ(w, 489 + 1);
    EXPECT_EQ(h, 367 + 1 + 19);
    // Video fills the strip's video rectangle (104, 51)-(456, 339), under the caption and frame.
    std::set<uint32_t> colours;
    for (int y = 51 + 3 + 19 + 40; y < 51 + 3 + 19 + 240; ++y) {
        for (int x = 104 + 3 + 40; x < 104 + 3 + 300; ++x) colours.insert(px[static_cast<size_t>(y) * w + x]);
    }
    EXPECT_GT(colours.size(), 100u);
    // The tip is pale yellow, above the first button.
    int tip = 0;
    for (uint32_t p : px) tip += p == 0xFFFF7F;
    EXPECT_GT(tip, 100);
}

TEST_F(PreviewTool, SavesOneLayoutsStripAloneWithoutCapture) {
    // Layout 1 (176 x 144 video) and layout 6 (the large 640 x 480 one).
    const struct {
        int layout, width, height;
    } cases[] = {{1, 344, 248}, {6, 790, 590}};
    std::vector<uint32_t> first;
    for (const auto& c : cases) {
        const std::string png = (dir_ / ("s" + std::to_string(c.layout) + ".png")).string();
        const ToolRun r = Tool("--strip " + std::to_string(c.layout) + " --screen 1024x768 --seconds 0.1 --machine " +
                               (dir_ / ("m" + std::to_string(c.layout))).string() + " --screenshot " + png);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("leaks: 0\n"), std::string::npos) << r.out;
        int w = 0, h = 0;
        std::vector<uint32_t> px;
        ASSERT_TRUE(tqpng::ReadRgb(png, &w, &h, &px));
        EXPECT_EQ(w, c.width) << c.layout;
        EXPECT_EQ(h, c.height) << c.layout;
        // No capture: the video rectangle's middle is the skin's, one colour.
        std::set<uint32_t> colours;
        for (int y = h / 2 - 20; y < h / 2 + 20; ++y)
            for (int x = w / 2 - 20; x < w / 2 + 20; ++x) colours.insert(px[static_cast<size_t>(y) * w + x]);
        EXPECT_EQ(colours.size(), 1u) << c.layout;
        // The whole strip is inside the window: its right and bottom edges are
        // the skin's, not the desktop's.
        int desktop = 0;
        for (int y = 0; y < h; ++y) desktop += px[static_cast<size_t>(y) * w + w - 1] == 0x008080;
        for (int x = 0; x < w; ++x) desktop += px[static_cast<size_t>(h - 1) * w + x] == 0x008080;
        EXPECT_EQ(desktop, 0) << c.layout;
    }
}

TEST_F(PreviewTool, RefusesWhatItCannotDo) {
    ToolRun r = Tool("--size 100x100 --seconds 0.1 --screenshot " + (dir_ / "x.png").string());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("offers no 100x100"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("leaks: 0"), std::string::npos) << r.out;
    r = Tool("--hover 9 --screenshot " + (dir_ / "x.png").string());
    EXPECT_NE(r.status, 0);
    r = Tool("--strip 7 --screenshot " + (dir_ / "x.png").string());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("--strip takes a layout 0-6"), std::string::npos) << r.out;
    r = Tool("--strip 1 --crop window --screenshot " + (dir_ / "x.png").string());
    EXPECT_NE(r.status, 0);
    r = Tool("--click 1");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("--screenshot OUT.png is needed"), std::string::npos) << r.out;
}

}  // namespace
