// The pixmend command line: each command's output against the library it
// fronts, and its refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "rawrgb/pixmend.h"

namespace {

namespace fs = std::filesystem;

class PixmendTool : public testing::Test {
protected:
    void SetUp() override {
        // The scratch folder is keyed by process id and test name, and TearDown removes it.
        dir_ = fs::temp_directory_path() / ("pixmend-tool-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) { return (dir_ / name).string(); }
    int Run(const std::string& args) {
        // The tool's stdout and stderr go to files in the scratch folder; PIXMEND_TOOL holds the
        // path of the program.
        std::string cmd = std::string(PIXMEND_TOOL) + " " + args + " >" + Path("stdout") + " 2>" + Path("stderr");
        int rc = std::system(cmd.c_str());
        // Returns the exit status, or -1 if the process did not exit normally, for example when it
        // was killed by a signal.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream f(Path(name), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> Read(const std::string& name) {
        std::ifstream f(Path(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
    // A whole format-2 raw snapshot with unit gains and the camera matrix 16 x identity.
    std::vector<uint8_t> Snapshot(uint8_t sample) {
        // The first 30 bytes are a header and are zeroed before being filled in: byte 0 holds 2,
        // bytes 9 to 12 hold 64, and bytes 13, 17 and 21 hold 16; every byte after the header is
        // the sample value.
        std::vector<uint8_t> s(30 + 307200, sample);
        std::fill(s.begin(), s.begin() + 30, 0);
        s[0] = 2;
        for (int i = 0; i < 4; ++i) s[9 + i] = 64;
        s[13] = s[17] = s[21] = 16;
        return s;
    }
    fs::path dir_;
};

TEST_F(PixmendTool, RawToRgbMatchesTheLibrary) {
    std::vector<uint8_t> frame(307200);
    // A fixed seed makes the frame the same on every run.
    std::mt19937 rng(3);
    for (auto& v : frame) v = static_cast<uint8_t>(rng());
    Write("in.raw", frame);
    // The 22 comma-separated values are passed in the order of RawToRGB's parameters; even with
    // --repeat 2, the output must equal a single library call.
    ASSERT_EQ(Run("rawtorgb --args 1,-2,3,-4,60,64,70,80,1,5,1.25,100,7,608,1212,228,1056,-891,-165,-363,-693,1056 "
                  "--repeat 2 " + Path("in.raw") + " " + Path("out.bin")),
              0);
    // Output is 3 bytes for each of the 307200 input bytes; the library works on a copy, so frame
    // keeps exactly the bytes written to disk.
    std::vector<uint8_t> expected(921600), raw = frame;
    RawToRGB(1, -2, 3, -4, 60, 64, 70, 80, 1, 5, 1.25f, 100, 7, 608, 1212, 228, 1056, -891, -165, -363, -693, 1056,
             raw.data(), expected.data());
    EXPECT_EQ(Read("out.bin"), expected);
}

TEST_F(PixmendTool, SnapshotAndDevelop) {
    Write("snap.raw", Snapshot(45));  // 100 after the levels: a flat grey picture
    ASSERT_EQ(Run("snapshot " + Path("snap.raw") + " " + Path("camera.bmp")), 0);
    std::vector<uint8_t> bmp = Read("camera.bmp");
    // 921654 is a 54-byte header plus 921600 pixel bytes, so byte 54 is the first pixel byte and
    // the last byte is the last pixel byte.
    ASSERT_EQ(bmp.size(), 921654u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[54], 100);
    EXPECT_EQ(bmp.back(), 100);
    // Gamma 5 is the square root curve: floor(255 * sqrt(100 / 255)) = 159.
    ASSERT_EQ(Run("snapshot --gamma 5 " + Path("snap.raw") + " " + Path("g.bmp")), 0);
    EXPECT_EQ(Read("g.bmp")[54], 159);

    ASSERT_EQ(Run("develop " + Path("snap.raw") + " " + Path("pic.bmp")), 0);
    // develop picks its format from the output file's extension: .bmp must give the same bytes as
    // snapshot, and the upper-case .PNG must still give a PNG signature.
    EXPECT_EQ(Read("pic.bmp"), bmp);
    ASSERT_EQ(Run("develop " + Path("snap.raw") + " " + Path("pic.PNG")), 0);
    std::vector<uint8_t> png = Read("pic.PNG");
    ASSERT_GT(png.size(), 8u);
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
}

TEST_F(PixmendTool, ResampleHalvesAPackedDib) {
    // 4 x 2, 24 bits: stride 12.
    std::vector<uint8_t> dib(40 + 24, 0);
    // These are the BITMAPINFOHEADER size, width, height, plane count and bits per pixel; pixel
    // byte i holds 10 * i.
    dib[0] = 40, dib[4] = 4, dib[8] = 2, dib[12] = 1, dib[14] = 24;
    for (int i = 0; i < 24; ++i) dib[40 + i] = static_cast<uint8_t>(10 * i);
    Write("in.dib", dib);
    ASSERT_EQ(Run("resample --size 2x1 " + Path("in.dib") + " " + Path("out.dib")), 0);
    std::vector<uint8_t> out = Read("out.dib");
    ASSERT_EQ(out.size(), 40u + 8);  // stride of 2 pixels: 6 bytes padded to 8
    EXPECT_EQ(out[4], 2);
    EXPECT_EQ(out[8], 1);
    // Every second source column of the first row.
    const uint8_t expected[6] = {0, 10, 20, 60, 70, 80};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[40 + i], expected[i]) << i;
}

TEST_F(PixmendTool, Refusals) {
    Write("short.raw", std::vector<uint8_t>(100, 0));
    Write("snap.raw", Snapshot(45));
    std::vector<uint8_t> truncated(40 + 10, 0);
    // The header promises 4 x 2 pixels at 24 bits, which needs 24 pixel bytes, but only 10 follow.
    truncated[0] = 40, truncated[4] = 4, truncated[8] = 2, truncated[12] = 1, truncated[14] = 24;
    Write("trunc.dib", truncated);
    struct Case {
        std::string args;
        int rc;
    };
    // Exit code 2 is expected for a missing or unknown command, gamma 10 and a zero size; exit
    // code 1 is expected for short, missing or truncated input and for bad --args lists, whether
    // the list has the wrong count or contains a non-number.
    const Case cases[] = {
        {"", 2},
        {"frobnicate", 2},
        {"rawtorgb --args 1,2,3 " + Path("short.raw") + " " + Path("o"), 1},
        {"rawtorgb --args 0,0,0,0,64,64,64,64,1,0,1.0,128,5,1,0,0,0,1,0,0,0,1 " + Path("short.raw") + " " + Path("o"), 1},
        {"rawtorgb --args 0,0,0,0,64,64,64,64,1,0,x,128,5,1,0,0,0,1,0,0,0,1 " + Path("short.raw") + " " + Path("o"), 1},
        {"snapshot " + Path("short.raw") + " " + Path("o"), 1},
        {"snapshot --gamma 10 " + Path("snap.raw") + " " + Path("o"), 2},
        {"snapshot " + Path("missing.raw") + " " + Path("o"), 1},
        {"resample --size 0x4 " + Path("trunc.dib") + " " + Path("o"), 2},
        {"resample --size 4x4 " + Path("trunc.dib") + " " + Path("o"), 1},
        {"develop " + Path("short.raw") + " " + Path("o.png"), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.args), c.rc) << c.args;
    // Each command's --help must exit with 0.
    for (const char* cmd : {"rawtorgb", "snapshot", "resample", "develop"})
        EXPECT_EQ(Run(std::string(cmd) + " --help"), 0) << cmd;
}

}  // namespace
