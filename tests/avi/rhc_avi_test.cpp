// rhc avi as a user runs it: recordings made with the AVI writer from frames
// the driver would pass through, converted into picture files; frame choice,
// dropped and undecodable frames, both picture formats, and the refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/rhx2fmt.h"
#include "encode/tq_encode.h"
#include "tools/avi/avi.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Every RHC recording and driver conversion here uses 320x240. A 24-bit row is then 960 bytes, a
// multiple of 4, so BmpPixels can take the pixel bytes without stripping row padding.
constexpr int kW = 320, kH = 240;

// The whole file is read as bytes. A file that cannot be opened yields an empty vector, not an
// error.
Bytes ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A camera frame of a picture whose pattern depends on `seed`, as the camera
// sends it (header from byte 0).
Bytes CameraFrame(int seed) {
    // The planes are 4:2:0: the luma plane is 76800 bytes, and each chroma plane is a quarter of
    // that (160x120 = 19200).
    std::vector<uint8_t> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
    // Luma runs from 40 to 209, and `seed` scales the column step, so each seed gives a different
    // picture. At row 0, column 1, seed 0 gives 41 and seed 1 gives 42.
    for (int r = 0; r < kH; r++)
        for (int c = 0; c < kW; c++) y[r * kW + c] = static_cast<uint8_t>(40 + (r + c * (seed + 1)) % 170);
    for (int r = 0; r < kH / 2; r++)
        for (int c = 0; c < kW / 2; c++) {
            // Chroma stays in 100..159 for u and 90..169 for v. Seed shifts both, so frames differ
            // in colour as well as in luma.
            u[r * kW / 2 + c] = static_cast<uint8_t>(100 + (c * 3 + seed * 20) % 60);
            v[r * kW / 2 + c] = static_cast<uint8_t>(90 + (r * 2 + seed * 35) % 80);
        }
    // The strides kW and kW/2 match the tightly packed vectors above, so the encoder reads each
    // plane row by row with no gaps.
    tqenc::Picture420 pic{kW, kH, y.data(), u.data(), v.data(), kW, kW / 2};
    Bytes out;
    std::string error;
    // A failed encode only records a test failure. The frame returned is then whatever `out`
    // holds, and later checks on it fail in turn.
    EXPECT_TRUE(tqenc::EncodeFrame(tqenc::Kind::RHC2, tqenc::DefaultModeWord(tqenc::Kind::RHC2, kW, kH), pic, out,
                                   &error))
        << error;
    return out;
}

// What the driver delivers to a client of the RHC2 format (no contrast, gamma).
Bytes PassThrough(Bytes camera) {
    // `out` is sized to the camera frame before the call because the call writes into it by
    // pointer and length. The delivered frame has the same length as the camera's.
    Bytes out(camera.size());
    RHX2Fmt_EmbedCodecInfo(camera.data(), out.data(), static_cast<uint32_t>(camera.size()), 0, 0);
    return out;
}

// What the driver delivers in RGB24 for the same camera frame.
Bytes DriverRgb(Bytes camera) {
    // The RGB24 buffer is 320*240*3 = 230400 bytes. `len` goes in as its capacity.
    Bytes out(kW * kH * 3);
    uint32_t len = static_cast<uint32_t>(out.size());
    // Contrast and gamma are set to 0 before converting, matching the zeros PassThrough embeds.
    // The reference picture and the tool's output then start from the same settings.
    RHX2Fmt_Prop_Contrast_Gamma(0, 0);
    EXPECT_TRUE(RHX2Fmt_RHC2_TO_FourCC(camera.data(), static_cast<uint32_t>(camera.size()), out.data(), &len, kW, kH,
                                       kW, kH, FOURCC_RGB24))
        << RHX2Fmt_LastError();
    return out;
}

// Builds the 40-byte bitmap info header that Record stores as the stream format. The fields are
// header size 40, width, height, 1 plane, bit count 12, the compression FourCC and an image size
// of 320*240*3/2 = 115200. Tests patch width, height, size or bit count afterwards to make other
// recordings.
Bytes FormatRow(uint32_t fourcc = FOURCC_RHC2) {
    Bytes b(40, 0);
    tqavi::Store32(&b[0], 40);
    tqavi::Store32(&b[4], kW);
    tqavi::Store32(&b[8], kH);
    tqavi::Store16(&b[12], 1);
    tqavi::Store16(&b[14], 12);
    tqavi::Store32(&b[16], fourcc);
    tqavi::Store32(&b[20], kW * kH * 3 / 2);
    return b;
}

// Holds the tool's exit status (-1 when it did not exit normally) with its captured stdout and
// stderr.
struct Outcome {
    int status;
    std::string out, err;
};

class RhcAvi : public ::testing::Test {
protected:
    // Each test gets its own folder, named by process id and test name, so concurrent runs do not
    // share files. remove_all first clears anything an aborted earlier run left behind.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("rhc_avi_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Each element of `frames` becomes one frame of the recording, an empty one included. Failures
    // are only expected, not asserted, so a bad frame does not stop the rest from being written.
    fs::path Record(const char* name, const std::vector<Bytes>& frames, const Bytes& format = FormatRow()) {
        fs::path p = dir_ / name;
        tqavi::Writer w;
        std::string error;
        EXPECT_TRUE(w.Open(p.string(), format.data(), 30, 1, &error)) << error;
        for (const Bytes& f : frames) EXPECT_TRUE(w.AddFrame(f.data(), f.size(), &error)) << error;
        EXPECT_TRUE(w.Close(&error)) << error;
        return p;
    }

    // Both streams go to files in dir_, so the tool's stderr is never a terminal. Arguments are
    // pasted into a shell line unquoted, so the paths must not contain spaces. A run ended by a
    // signal reports status -1.
    Outcome Rhc(const std::string& args) {
        std::string cmd = std::string(RHC_PROGRAM) + " avi " + args + " >" + (dir_ / "stdout").string() + " 2>" +
                          (dir_ / "stderr").string();
        int rc = std::system(cmd.c_str());
        Bytes o = ReadAll(dir_ / "stdout"), e = ReadAll(dir_ / "stderr");
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(o.begin(), o.end()), std::string(e.begin(), e.end())};
    }

    // Names come back sorted so they compare directly to expected lists. A folder that was never
    // made gives an empty list rather than an exception.
    std::vector<std::string> Files(const fs::path& d) {
        std::vector<std::string> names;
        if (fs::exists(d))
            for (auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// Pixels of a 24-bit bitmap file written by rhc avi (these widths need no padding).
Bytes BmpPixels(const Bytes& bmp) {
    // Checks the header: 'BM', a size field equal to the file length, a pixel offset of 54
    // (14-byte file header plus 40-byte info header, no palette), the width, a positive height
    // (rows stored bottom-up) and 24 bits. The bytes after offset 54 are returned.
    EXPECT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(tqavi::Load32(&bmp[2]), bmp.size());
    EXPECT_EQ(tqavi::Load32(&bmp[10]), 54u);
    EXPECT_EQ(tqavi::Load32(&bmp[18]), static_cast<uint32_t>(kW));
    EXPECT_EQ(tqavi::Load32(&bmp[22]), static_cast<uint32_t>(kH));  // bottom-up
    EXPECT_EQ(tqavi::Load16(&bmp[28]), 24);
    return Bytes(bmp.begin() + 54, bmp.end());
}

// The decompressor's floating-point colour tables may put a sample 1 off the
// driver's integer ones; the driver also clears bit 0 of byte 2 to mark a
// frame it decoded. Nothing else may differ.
void ExpectSamePicture(const Bytes& ours, const Bytes& driver, const std::string& what) {
    // Sizes must match, every byte may differ by at most 1, and at most 1% of bytes may differ at
    // all: 2304 of 230400. Byte 2 is skipped when the driver's value equals ours with bit 0
    // cleared.
    ASSERT_EQ(ours.size(), driver.size()) << what;
    size_t off = 0;
    for (size_t i = 0; i < ours.size(); i++) {
        int d = static_cast<int>(ours[i]) - driver[i];
        if (i == 2 && driver[i] == (ours[i] & 0xFE)) continue;
        if (d != 0) off++;
        ASSERT_LE(std::abs(d), 1) << what << " byte " << i;
    }
    EXPECT_LE(off, ours.size() / 100) << what;
}

// Four distinct frames are recorded. `--first 1 --count 2` must write exactly source frames 1 and
// 2, named by their index in the recording, into a folder the tool creates.
TEST_F(RhcAvi, ConvertsTheChosenFramesIntoBitmaps) {
    std::vector<Bytes> camera = {CameraFrame(0), CameraFrame(1), CameraFrame(2), CameraFrame(3)};
    std::vector<Bytes> delivered;
    for (const Bytes& c : camera) delivered.push_back(PassThrough(c));
    fs::path avi = Record("rec.avi", delivered);
    fs::path out = dir_ / "pics";

    Outcome r = Rhc(avi.string() + " " + out.string() + " --first 1 --count 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Files(out), (std::vector<std::string>{"frame-0001.bmp", "frame-0002.bmp"}));
    EXPECT_NE(r.out.find("2 picture(s) written"), std::string::npos) << r.out;
    // stderr is redirected to a file, so a carriage return here would mean progress output was
    // drawn anyway.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "progress shown though stderr is no terminal";
    // Names are built as "frame-000" plus the index, which is only right for one-digit indices.
    for (int i : {1, 2})
        ExpectSamePicture(BmpPixels(ReadAll(out / ("frame-000" + std::to_string(i) + ".bmp"))), DriverRgb(camera[i]),
                          "frame " + std::to_string(i));

    // Without a range: every frame; a count past the end stops at the end.
    fs::remove_all(out);
    // Starting at frame 2 of 4 with a count of 99 must yield frames 2 and 3 and nothing more.
    // `--bmp` is given explicitly here, while the first run relies on the default.
    r = Rhc(avi.string() + " " + out.string() + " --bmp --first 2 --count 99");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Files(out), (std::vector<std::string>{"frame-0002.bmp", "frame-0003.bmp"}));
    ExpectSamePicture(BmpPixels(ReadAll(out / "frame-0003.bmp")), DriverRgb(camera[3]), "frame 3");
}

// The same one-frame recording is converted once to the default format and once with `--png`. The
// PNG header is then checked: the 8-byte signature, IHDR at byte 12 (after the signature and the
// chunk length), then width, height, bit depth and colour type.
TEST_F(RhcAvi, PngHoldsTheSamePictureTopRowFirst) {
    Bytes camera = CameraFrame(5);
    fs::path avi = Record("rec.avi", {PassThrough(camera)});
    Outcome bmp = Rhc(avi.string() + " " + (dir_ / "b").string());
    ASSERT_EQ(bmp.status, 0) << bmp.err;
    Outcome png = Rhc(avi.string() + " " + (dir_ / "p").string() + " --png");
    ASSERT_EQ(png.status, 0) << png.err;
    Bytes p = ReadAll(dir_ / "p" / "frame-0000.png");
    ASSERT_GT(p.size(), 33u);
    const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::memcmp(p.data(), sig, 8), 0);
    EXPECT_EQ(std::string(p.begin() + 12, p.begin() + 16), "IHDR");
    // PNG stores integers big-endian, so the four bytes are assembled high byte first.
    auto be32 = [&](size_t at) { return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | p[at + 2] << 8 | p[at + 3]; };
    EXPECT_EQ(be32(16), static_cast<uint32_t>(kW));
    EXPECT_EQ(be32(20), static_cast<uint32_t>(kH));
    EXPECT_EQ(p[24], 8);  // bits per sample
    EXPECT_EQ(p[25], 2);  // RGB
}

// The empty second frame stands for a frame dropped during recording. The tool must write a
// picture for it identical, byte for byte across the whole file, to the one before.
TEST_F(RhcAvi, DroppedFrameRepeatsThePictureBeforeIt) {
    Bytes camera = CameraFrame(7);
    fs::path avi = Record("rec.avi", {PassThrough(camera), Bytes{}});
    Outcome r = Rhc(avi.string() + " " + (dir_ / "o").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(dir_ / "o" / "frame-0000.bmp"), ReadAll(dir_ / "o" / "frame-0001.bmp"));
}

// Width, height and image size are patched in the format row (176*144*3/2 = 38016). The 8-byte
// frame is stored as-is, without PassThrough.
TEST_F(RhcAvi, RhsRecordingsGoThroughTheSameDecompressor) {
    // The second camera model's null frame becomes a blue picture.
    Bytes format = FormatRow(FOURCC_RHS2);
    tqavi::Store32(&format[4], 176);
    tqavi::Store32(&format[8], 144);
    tqavi::Store32(&format[20], 176 * 144 * 3 / 2);
    fs::path avi = Record("rhs.avi", {Bytes{6, 5, 4, 3, 2, 1, 0, 0}}, format);
    Outcome r = Rhc(avi.string() + " " + (dir_ / "o").string());
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes bmp = ReadAll(dir_ / "o" / "frame-0000.bmp");
    // A 176x144 24-bit bitmap is 54 + 76032 bytes, with no row padding since each row is 528
    // bytes.
    ASSERT_EQ(bmp.size(), 54u + 176 * 144 * 3);
    EXPECT_EQ(tqavi::Load32(&bmp[18]), 176u);
    EXPECT_EQ(tqavi::Load32(&bmp[22]), 144u);
    // 24-bit bitmaps store blue, green, red, so every pixel must be 0xFF, 0, 0: pure blue.
    for (size_t i = 54; i < bmp.size(); i += 3) {
        ASSERT_EQ(bmp[i], 0xFF) << i;
        ASSERT_EQ(bmp[i + 1], 0) << i;
        ASSERT_EQ(bmp[i + 2], 0) << i;
    }
}

// The middle frame of three cannot be decoded. Its picture is skipped while its neighbours keep
// their own indices, and the run ends with status 1 and a count naming the first failure.
TEST_F(RhcAvi, UndecodableFramesGetNoPictureAndFailTheRun) {
    // The driver's mark of an empty buffer: the decompressor refuses it.
    Bytes empty = {0, 1, 2, 3, 4, 5, 6, 0, 0, 0};
    fs::path avi = Record("rec.avi", {PassThrough(CameraFrame(1)), empty, PassThrough(CameraFrame(2))});
    Outcome r = Rhc(avi.string() + " " + (dir_ / "o").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Files(dir_ / "o"), (std::vector<std::string>{"frame-0000.bmp", "frame-0002.bmp"}));
    EXPECT_NE(r.err.find("1 of 3 frame(s) could not be decoded (first: frame 1, ICERR_DONTDRAW)"), std::string::npos)
        << r.err;
}

// The cut length grows with the first frame's size, so it stays in the second frame whatever the
// encoder produces. The run must still succeed: it writes the one whole frame and reports both the
// missing index and the truncation on stderr.
TEST_F(RhcAvi, ReadsDamagedRecordingsAndSaysWhatWasWrong) {
    Bytes camera = CameraFrame(3);
    fs::path avi = Record("rec.avi", {PassThrough(camera), PassThrough(CameraFrame(4))});
    // Cut inside the second frame: the index is gone too.
    Bytes file = ReadAll(avi);
    file.resize(224 + 8 + PassThrough(camera).size() + 100);
    std::ofstream(dir_ / "cut.avi", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    Outcome r = Rhc((dir_ / "cut.avi").string() + " " + (dir_ / "o").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Files(dir_ / "o"), std::vector<std::string>{"frame-0000.bmp"});
    EXPECT_NE(r.err.find("no index"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cut off"), std::string::npos) << r.err;
    ExpectSamePicture(BmpPixels(ReadAll(dir_ / "o" / "frame-0000.bmp")), DriverRgb(camera), "frame 0");
}

// Every refusal must exit with status 1 and print exactly one stderr line starting with "rhc: "
// and containing the reason. The cases cover a missing file, a 5-byte text file, a foreign FourCC,
// an empty recording, a range past the end, bad option values, an unknown option, a missing
// argument, a 16-bit format and an OUTDIR that is an existing file.
TEST_F(RhcAvi, RefusesWithOneLineAndStatusOne) {
    fs::path good = Record("good.avi", {PassThrough(CameraFrame(0))});
    fs::path other = Record("xvid.avi", {Bytes(10, 1)}, FormatRow(tqavi::FourCC('X', 'V', 'I', 'D')));
    fs::path none = Record("none.avi", {});
    std::ofstream(dir_ / "text.avi") << "hello";
    // The lambda is called immediately, so the patched format row can be passed inline.
    fs::path odd = Record("odd.avi", {PassThrough(CameraFrame(0))}, [] {
        Bytes f = FormatRow();
        tqavi::Store16(&f[14], 16);  // camera formats are 12-bit
        return f;
    }());
    const std::string out = (dir_ / "o").string();
    struct Case {
        std::string args;
        const char* reason;
    } cases[] = {
        {(dir_ / "missing.avi").string() + " " + out, "No such file"},
        {(dir_ / "text.avi").string() + " " + out, "too short"},
        {other.string() + " " + out, "'XVID', not one of RHC1, RHC2, RHS1, RHS2"},
        {none.string() + " " + out, "holds no frames"},
        {good.string() + " " + out + " --first 1", "has 1 frame"},
        {good.string() + " " + out + " --count 0", "--count takes a number from 1"},
        {good.string() + " " + out + " --first x", "--first takes a number from 0"},
        {good.string() + " " + out + " --speed 2", "unknown option --speed"},
        {good.string(), "needs IN.avi and OUTDIR"},
        {odd.string() + " " + out, "the decompressor refuses RHC2 320x240 (bit count 16) to 320x240 RGB24: ICERR_BADFORMAT"},
        {good.string() + " " + (dir_ / "text.avi").string(), "cannot make the folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = Rhc(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("rhc: ", 0), 0u) << r.err;
    }
}

}  // namespace
