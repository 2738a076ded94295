// rhc decompress: one frame through the compression manager from the command
// line; exit status, OUT handling and the pictures it writes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/rhx2fmt.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"
#include "tests/decompressor/frames.h"

namespace fs = std::filesystem;
using namespace rhtest;

namespace {

// The tool's exit status, or -1 when it did not exit normally, and everything it wrote to standard
// error.
struct Result {
    int status;
    std::string err;
};

class RhcDecompress : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rhc-decompress-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream o(Path(name), std::ios::binary);
        o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Binary read of the whole file; a file that cannot be opened gives an empty vector.
    std::vector<uint8_t> Read(const std::string& name) {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    Result Run(const std::string& args) {
        const std::string err = Path("stderr.txt");
        // The arguments go into the shell command as written. Standard error is captured in the
        // test directory and standard output is discarded.
        const int rc = std::system((std::string(RHC_TOOL) + " decompress " + args + " 2>" + err + " >/dev/null").c_str());
        std::ifstream in(err);
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    }
    fs::path dir_;
};

// With contrast and gamma 0, the expected picture needs no tone step. Bottom-up output is the
// default; --top-down must give the same rows reversed, each 480 bytes (160 pixels of three
// bytes).
TEST_F(RhcDecompress, DecodesBottomUpAndTopDown) {
    const Yuv pic = Pattern(160, 120, 21);
    Write("in", Layout1(pic, 0, 0));
    const std::vector<uint8_t> expected = ReferenceRgb(ReferenceDecode(RHX2_KIND_RHC2, Rhc2Camera(pic)));
    Result r = Run("--fourcc RHC2 --size 160x120 " + Path("in") + " " + Path("out"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("out"), expected);
    r = Run("--fourcc RHC2 --size 160x120 --top-down " + Path("in") + " " + Path("down"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> down = Read("down");
    ASSERT_EQ(down.size(), expected.size());
    for (int row = 0; row < 120; ++row)
        ASSERT_TRUE(std::equal(down.begin() + row * 480, down.begin() + (row + 1) * 480,
                               expected.begin() + (119 - row) * 480))
            << row;
}

// A frame whose size does not match the declared stream still exits 0. An existing OUT keeps all
// its bytes, while a new OUT is created at the stream's 320x240x3 size.
TEST_F(RhcDecompress, SkippedFrameLeavesOutAsItWas) {
    Write("in", Layout1(Pattern(160, 120, 22), 0, 0));  // a 160x120 frame in a 320x240 stream
    const std::vector<uint8_t> before(1000, 0x33);
    Write("out", before);
    Result r = Run("--fourcc RHC2 --size 320x240 " + Path("in") + " " + Path("out"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("out"), before);
    r = Run("--fourcc RHC2 --size 320x240 " + Path("in") + " " + Path("fresh"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("fresh").size(), 320u * 240 * 3);
}

// Every refusal must exit non-zero with exactly one line on standard error containing the expected
// fragment, and must not create OUT; since "out" is shared, a case that wrote it would fail every
// later check.
TEST_F(RhcDecompress, RefusalsGiveOneLineAndNoOutput) {
    Write("in", Layout1(Pattern(160, 120, 23), 0, 0));
    Write("empty", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    struct Case {
        std::string args;
        std::string says;
    };
    const Case cases[] = {
        {"--fourcc RHC2 --size 80x60 " + Path("in") + " " + Path("out"), "ICERR_BADFORMAT"},
        {"--fourcc RHC2 --size 160x120 " + Path("empty") + " " + Path("out"), "ICERR_DONTDRAW"},
        {"--fourcc YUY2 --size 160x120 " + Path("in") + " " + Path("out"), "--fourcc"},
        {"--fourcc RHC2 --size 160 " + Path("in") + " " + Path("out"), "--size"},
        {"--fourcc RHC2 --size 160x120 " + Path("missing") + " " + Path("out"), "cannot read"},
        {"--fourcc RHC2 --size 160x120 " + Path("in"), "IN and OUT"},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(Path("out"))) << c.args;
    }
    EXPECT_EQ(Run("--help").status, 0);
}

TEST_F(RhcDecompress, MachineRegistrySuppliesTheFallBackSettings) {
    const fs::path root = dir_ / "machine";
    // The registry values are written under a machine root that is then detached, so the tool can
    // see them only through --machine.
    ASSERT_TRUE(machine::SetRoot(root));
    regsim::Store::Machine().SetDword("HKEY_LOCAL_MACHINE\\SOFTWARE\\Rhenvale\\GENCAM1", "Contrast", 3000);
    regsim::Store::Machine().SetDword("HKEY_LOCAL_MACHINE\\SOFTWARE\\Rhenvale\\GENCAM1", "Gamma", 6);
    machine::Detach();
    const Yuv pic = Pattern(160, 120, 24);
    // RawRhc1 carries no signature, so contrast and gamma can come only from the registry.
    const std::vector<uint8_t> frame = RawRhc1(pic);
    Write("in", frame);
    Result r = Run("--fourcc RHC1 --size 160x120 --machine " + root.string() + " " + Path("in") + " " + Path("out"));
    ASSERT_EQ(r.status, 0) << r.err;
    Yuv raw = pic;
    uint8_t* Y = raw.data.data();
    // Rebuilds the picture from the raw frame. Each 240-byte line holds 160 luma bytes and 80
    // chroma bytes; the chroma goes to U row i/2 on even lines and to V row i/2 on odd ones.
    for (int i = 0; i < 120; ++i) {
        // Adding 128 wraps in eight bits, so a stored 0x10 becomes 0x90 and 0x90 becomes 0x10.
        for (int x = 0; x < 160; ++x) Y[i * 160 + x] = static_cast<uint8_t>(frame[i * 240 + x] + 128);
        uint8_t* c = Y + 160 * 120 + ((i & 1) ? 160 * 120 / 4 : 0) + (i / 2) * 80;
        for (int x = 0; x < 80; ++x) c[x] = static_cast<uint8_t>(frame[i * 240 + 160 + x] + 128);
    }
    ReferenceTone(raw, 3000, 6);
    EXPECT_EQ(Read("out"), ReferenceRgb(raw));
}

}  // namespace
