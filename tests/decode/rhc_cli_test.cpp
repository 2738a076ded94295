// rhc decode and rhc encode run as programs: the bytes they write, sequences,
// and what a failed run leaves behind.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/rhx2fmt.h"
#include "encode/tq_encode.h"

namespace fs = std::filesystem;

namespace {

// Every picture, frame and expected buffer in this file is 160x120, the size named in kDecode and
// in the encode --size argument; as I420 that is 160*120*3/2 = 28800 bytes.
constexpr int W = 160, H = 120;

// Outcome of one tool run: status is the exit code, or -1 when the shell did not exit normally,
// and err is everything the run wrote to stderr.
struct Result {
    int status;
    std::string err;
};

// A small I420 picture that differs from seed to seed.
std::vector<uint8_t> Picture(int seed) {
    std::vector<uint8_t> p(W * H * 3 / 2);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Luma is 128 plus 90 times a sine along x (shifted by 7*seed) times a cosine along y,
            // so values stay between 38 and 218 and the cast never wraps.
            p[y * W + x] = static_cast<uint8_t>(128 + 90 * std::sin((x + 7 * seed) / 13.0) * std::cos(y / 17.0));
        }
    }
    // Chroma bytes fall in 100..159, and the step between neighbours grows with seed+3, so each
    // seed also gives different chroma.
    for (size_t i = W * H; i < p.size(); ++i) p[i] = static_cast<uint8_t>(100 + (i * (seed + 3)) % 60);
    return p;
}

// Encodes one picture in this process with the default RHC2 mode word for W x H. A failure is
// reported through EXPECT with the encoder's message, and whatever sits in out is still returned.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& pic) {
    // U starts after the 19200 luma bytes and V a quarter-plane later, at 24000. Luma stride is W
    // and chroma stride is W/2.
    const tqenc::Picture420 p{W, H, pic.data(), pic.data() + W * H, pic.data() + W * H * 5 / 4, W, W / 2};
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_TRUE(tqenc::EncodeFrame(tqenc::Kind::RHC2, tqenc::DefaultModeWord(tqenc::Kind::RHC2, W, H), p, out, &err))
        << err;
    return out;
}

// What the front end writes for one frame, in this process.
std::vector<uint8_t> FrontEnd(std::vector<uint8_t> frame, uint32_t fourcc, uint32_t bytes) {
    // Contrast and gamma are set to zero first, so the reference is converted with no tone
    // settings; the tool runs in these tests pass none either.
    RHX2Fmt_Prop_Contrast_Gamma(0, 0);
    std::vector<uint8_t> out(bytes);
    // len goes in as the capacity of out and comes back as the number of bytes written; out is
    // then trimmed to that length.
    uint32_t len = bytes;
    EXPECT_TRUE(RHX2Fmt_RHC2_TO_FourCC(frame.data(), static_cast<uint32_t>(frame.size()), out.data(), &len, W, H, W, H,
                                       fourcc));
    out.resize(len);
    return out;
}

// Appends n as a 4-byte little-endian length prefix, the record header of a --seq file; e.g. 300
// gives 2C 01 00 00. Bits above 32 are dropped.
void PutLength(std::vector<uint8_t>& seq, size_t n) {
    for (int i = 0; i < 4; ++i) seq.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

// Each test gets its own temporary directory, and every file a test writes or reads lives there.
class RhcCli : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rhc-cli-test-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, which is why the template is a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // Releases decoder state built by in-process FrontEnd calls, so no test sees another
        // test's state.
        RHX2Fmt_Free();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream o(Path(name), std::ios::binary);
        o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> Read(const std::string& name) {
        std::ifstream in(Path(name), std::ios::binary);
        // Returns the whole file as bytes; a file that cannot be opened reads as empty.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    Result Run(const std::string& args) {
        const std::string err = Path("stderr.txt");
        // The arguments are pasted into a shell command unquoted, so paths must not contain
        // spaces. stdout is discarded, and stderr goes to a file that is read back below.
        const int rc = std::system((std::string(RHC_TOOL) + " " + args + " 2>" + err + " >/dev/null").c_str());
        std::ifstream in(err);
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    }
    fs::path dir_;
};

// Shared prefix for decode runs: RHC2 input decoded from 160x120 to 160x120. Tests add --to, any
// options, and the IN and OUT paths.
const std::string kDecode = "decode --kind rhc2 --src 160x120 --dst 160x120 ";

TEST_F(RhcCli, DecodeWritesTheFrontEndsBytes) {
    const auto frame = Encode(Picture(1));
    Write("in", frame);
    ASSERT_EQ(Run(kDecode + "--to rgb24 " + Path("in") + " " + Path("rgb")).status, 0);
    // 57600 bytes of RGB24 for the single frame.
    EXPECT_EQ(Read("rgb"), FrontEnd(frame, FOURCC_RGB24, W * H * 3));
    // With --repeat 3 the output still equals one frame's I420 bytes, so repeats do not append to
    // OUT.
    ASSERT_EQ(Run(kDecode + "--to i420 --repeat 3 " + Path("in") + " " + Path("yuv")).status, 0);
    EXPECT_EQ(Read("yuv"), FrontEnd(frame, FOURCC_I420, W * H * 3 / 2));
}

TEST_F(RhcCli, SequenceDecodesEachFrameInTurn) {
    std::vector<uint8_t> seq, want;
    // Seeds 0, 1 and 2 give three different frames, so output that repeated or reordered frames
    // would not match want.
    for (int i = 0; i < 3; ++i) {
        const auto frame = Encode(Picture(i));
        PutLength(seq, frame.size());
        seq.insert(seq.end(), frame.begin(), frame.end());
        const auto rgb = FrontEnd(frame, FOURCC_RGB24, W * H * 3);
        want.insert(want.end(), rgb.begin(), rgb.end());
    }
    Write("seq", seq);
    ASSERT_EQ(Run(kDecode + "--to rgb24 --seq " + Path("seq") + " " + Path("out")).status, 0);
    EXPECT_EQ(Read("out"), want);
    // --repeat 2 on a sequence leaves the same bytes as a single pass.
    ASSERT_EQ(Run(kDecode + "--to rgb24 --seq --repeat 2 " + Path("seq") + " " + Path("out")).status, 0);
    EXPECT_EQ(Read("out"), want);
    // An empty sequence holds no frames.
    Write("none", {});
    // A sequence file of zero bytes is a success, and no bytes are written.
    ASSERT_EQ(Run(kDecode + "--to rgb24 --seq " + Path("none") + " " + Path("out")).status, 0);
    EXPECT_TRUE(Read("out").empty());
}

TEST_F(RhcCli, EncodeWritesTheEncodersFrame) {
    const auto pic = Picture(4);
    Write("pic.yuv", pic);
    ASSERT_EQ(Run("encode --kind rhc2 --size 160x120 " + Path("pic.yuv") + " " + Path("frame")).status, 0);
    EXPECT_EQ(Read("frame"), Encode(pic));
}

// A failed run says why on one line, exits non-zero and leaves no OUT, also
// when frames before the failure decoded.
TEST_F(RhcCli, FailuresLeaveNoOutput) {
    const auto frame = Encode(Picture(2));
    Write("in", frame);
    std::vector<uint8_t> seq;
    PutLength(seq, frame.size());
    seq.insert(seq.end(), frame.begin(), frame.end());
    // One good record followed by two bytes, so the file ends inside the next 4-byte length field.
    auto inLength = seq;
    inLength.push_back(9);  // two bytes of the next length field
    inLength.push_back(0);
    // A second record whose length promises the whole frame but which carries only its first 100
    // bytes.
    auto inFrame = seq;
    PutLength(inFrame, frame.size());
    inFrame.insert(inFrame.end(), frame.begin(), frame.begin() + 100);
    // A second record of 7 bytes. The expected message names it frame 1, so frames are counted
    // from zero.
    auto damaged = seq;
    PutLength(damaged, 7);
    damaged.insert(damaged.end(), frame.begin(), frame.begin() + 7);  // a header and no payload
    Write("in-length", inLength);
    Write("in-frame", inFrame);
    Write("damaged", damaged);
    struct Case {
        std::string args, says;
    };
    // Each case pairs arguments with text that stderr must contain: the three truncated or damaged
    // sequences, a missing input, an unknown --to value, a 320x240 destination that the decode
    // refuses, and a run without OUT.
    const Case cases[] = {
        {kDecode + "--to rgb24 --seq " + Path("in-length") + " " + Path("out"), "inside a length field"},
        {kDecode + "--to rgb24 --seq " + Path("in-frame") + " " + Path("out"), "inside a frame"},
        {kDecode + "--to rgb24 --seq " + Path("damaged") + " " + Path("out"), "(frame 1)"},
        {kDecode + "--to rgb24 " + Path("missing") + " " + Path("out"), "cannot read"},
        {kDecode + "--to bgr " + Path("in") + " " + Path("out"), "--to"},
        {"decode --kind rhc2 --src 160x120 --dst 320x240 --to rgb24 " + Path("in") + " " + Path("out"), "decode failed"},
        {kDecode + "--to rgb24 " + Path("in"), "IN and OUT"},
    };
    for (const Case& c : cases) {
        // OUT is removed before each run, so its presence afterwards can only come from that run.
        fs::remove(Path("out"));
        const Result r = Run(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        // The failure message is exactly one line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(Path("out"))) << c.args;
    }
    // A decode that fails removes what an earlier run left at OUT.
    Write("out", {1, 2, 3});
    // Stale bytes at OUT from before the run must be gone after a decode that fails.
    EXPECT_NE(Run(kDecode + "--to rgb24 --seq " + Path("damaged") + " " + Path("out")).status, 0);
    EXPECT_FALSE(fs::exists(Path("out")));
    // --help on either command is a success, not a failure.
    EXPECT_EQ(Run("decode --help").status, 0);
    EXPECT_EQ(Run("encode --help").status, 0);
}

}  // namespace
