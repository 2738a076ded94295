// RHdecode as applications reach it: installed on a test machine, opened
// through the compression manager, and (for message-level cases) called
// straight through the DriverProc of the loaded module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/rhx2fmt.h"
#include "platform/vfw/vfw.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"
#include "tests/decompressor/frames.h"

namespace fs = std::filesystem;
using namespace rhtest;

namespace {

// FourCCs of the four installed formats; mmioFOURCC puts the first character in the low byte.
constexpr DWORD kRHC1 = mmioFOURCC('R', 'H', 'C', '1');
constexpr DWORD kRHC2 = mmioFOURCC('R', 'H', 'C', '2');
constexpr DWORD kRHS1 = mmioFOURCC('R', 'H', 'S', '1');
constexpr DWORD kRHS2 = mmioFOURCC('R', 'H', 'S', '2');
// Registry key whose Contrast and Gamma values the driver reads for frames that carry no settings.
const char kSettingsKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Rhenvale\\GENCAM1";

// Keeps the low byte of each wide character, which is enough for the ASCII names compared here.
std::string Narrow(const WCHAR* w) {
    std::string s;
    for (; *w; ++w) s += static_cast<char>(*w);
    return s;
}

// Returns the largest per-byte difference over the common length. A size mismatch returns 1000,
// which fails every check against 1.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int m = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return a.size() == b.size() ? m : 1000;
}

// A machine with RHdecode installed for the four formats.
class Machine : public ::testing::Test {
protected:
    // Every test gets a fresh machine root with the same module installed under all four FourCCs.
    // Recorded output, dialog handling and forced allocation failure are all cleared.
    void SetUp() override {
        char tmpl[] = "/tmp/rhdecode-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_TRUE(machine::SetRoot(root_));
        for (DWORD f : {kRHC1, kRHC2, kRHS1, kRHS2})
            ASSERT_TRUE(vfwsim::InstallDriver(ICTYPE_VIDEO, f, "RHdecode.dll", RHDECODE_FILE));
        win32sim::ClearRecords();
        win32sim::SetDialogHandler(nullptr);
        // -1 turns off forced GlobalAlloc failure.
        win32sim::FailGlobalAllocAfter(-1);
    }
    void TearDown() override {
        win32sim::SetDialogHandler(nullptr);
        win32sim::FailGlobalAllocAfter(-1);
        machine::Detach();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Writes under the machine key that the driver reads. Tests set values here that must not
    // appear in the output when the frame carries its own settings.
    void SetRegistry(DWORD contrast, DWORD gamma) {
        regsim::Store::Machine().SetDword(kSettingsKey, "Contrast", contrast);
        regsim::Store::Machine().SetDword(kSettingsKey, "Gamma", gamma);
    }
    fs::path root_;
};

// The module loaded by hand, its DriverProc called directly.
class Driver : public Machine {
protected:
    // Loads the module directly and sends DRV_LOAD and DRV_ENABLE with id 0. It then opens an RHC2
    // decompression instance, whose id every Msg call uses.
    void SetUp() override {
        Machine::SetUp();
        module_ = LoadLibraryA("RHdecode.dll");
        ASSERT_NE(module_, nullptr);
        proc_ = reinterpret_cast<DRIVERPROC>(GetProcAddress(module_, "DriverProc"));
        ASSERT_NE(proc_, nullptr);
        ASSERT_EQ(Send(0, DRV_LOAD), 1);
        ASSERT_EQ(Send(0, DRV_ENABLE), 1);
        ICOPEN open{};
        open.dwSize = sizeof open;
        open.fccType = ICTYPE_VIDEO;
        open.fccHandler = kRHC2;
        open.dwFlags = ICMODE_DECOMPRESS;
        // Preset to a nonsense value, so the check below proves the driver wrote ICERR_OK.
        open.dwError = 12345;
        // The return value is the instance id; 0 would mean the open was refused.
        id_ = static_cast<DWORD_PTR>(proc_(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
        ASSERT_NE(id_, 0u);
        ASSERT_EQ(open.dwError, ICERR_OK);
    }
    // Mirrors SetUp in reverse order. A test that closed the instance itself sets id_ to 0, so it
    // is not closed twice.
    void TearDown() override {
        if (proc_) {
            if (id_) {
                EXPECT_EQ(Send(id_, DRV_CLOSE), 1);
            }
            EXPECT_EQ(Send(0, DRV_DISABLE), 1);
            EXPECT_EQ(Send(0, DRV_FREE), 1);
        }
        if (module_) FreeLibrary(module_);
        Machine::TearDown();
    }
    // The driver handle is always null; Msg and Msg2 address the open instance.
    LRESULT Send(DWORD_PTR id, UINT msg, LPARAM p1 = 0, LPARAM p2 = 0) { return proc_(id, nullptr, msg, p1, p2); }
    LRESULT Msg(UINT msg, const void* p1 = nullptr, LPARAM p2 = 0) {
        return Send(id_, msg, reinterpret_cast<LPARAM>(p1), p2);
    }
    LRESULT Msg2(UINT msg, const void* p1, const void* p2) {
        return Send(id_, msg, reinterpret_cast<LPARAM>(p1), reinterpret_cast<LPARAM>(p2));
    }
    HMODULE module_ = nullptr;
    DRIVERPROC proc_ = nullptr;
    DWORD_PTR id_ = 0;
};

// Opened through the compression manager, as an application does.
class Codec : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        // Opens an RHC2 decompressor through ICOpen, so messages pass through the manager.
        hic_ = ICOpen(ICTYPE_VIDEO, kRHC2, ICMODE_DECOMPRESS);
        ASSERT_NE(hic_, nullptr);
    }
    void TearDown() override {
        if (hic_) {
            EXPECT_EQ(ICClose(hic_), ICERR_OK);
        }
        Machine::TearDown();
    }
    // One frame through ICDecompress; the input is padded to its header's size.
    DWORD Decompress(DWORD fourcc, LONG w, LONG h, std::vector<uint8_t> frame, std::vector<uint8_t>* out,
                     LONG outH = 0) {
        BITMAPINFOHEADER in = InHeader(fourcc, w, h);
        // InHeader sets biSizeImage to the input's image size (w*h*3/2 unless given), and the
        // frame is zero-padded up to it.
        frame.resize(std::max<size_t>(frame.size(), in.biSizeImage));
        BITMAPINFOHEADER o = OutHeader(w, outH ? outH : h);
        // out is only grown, and only the new bytes are 0x5A. A caller that reuses a buffer of the
        // right size must refill it itself.
        if (out->size() < o.biSizeImage) out->resize(o.biSizeImage, 0x5A);
        return ICDecompress(hic_, 0, &in, frame.data(), &o, out->data());
    }
    // Expected RGB24 for a decoded picture: tone-map with the reference curves, then convert. pic
    // is a copy.
    std::vector<uint8_t> Expect(Yuv pic, int contrast, int gamma) {
        ReferenceTone(pic, contrast, gamma);
        return ReferenceRgb(pic);
    }
    HIC hic_ = nullptr;
};

// ---- driver messages ----

TEST_F(Driver, DriverMessagesAnswerAsDocumented) {
    struct Case {
        UINT msg;
        LRESULT expected;
    };
    // Expected return for each driver message, all sent to the open instance with no parameters.
    const Case cases[] = {
        {DRV_CONFIGURE, 1}, {DRV_INSTALL, 1}, {DRV_REMOVE, 1}, {DRV_QUERYCONFIGURE, 0},
        {DRV_ENABLE, 1},    {DRV_DISABLE, 1}, {DRV_POWER, 0},  {DRV_EXITSESSION, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Send(id_, c.msg), c.expected) << "message " << c.msg;
}

TEST_F(Driver, OpenForConfigurationOnlyAndWrongType) {
    // DRV_OPEN without an ICOPEN (lParam 0) is accepted with 1, and closing id 1 also returns 1.
    EXPECT_EQ(Send(0, DRV_OPEN, 0, 0), 1);
    EXPECT_EQ(Send(1, DRV_CLOSE), 1);
    ICOPEN open{};
    open.dwSize = sizeof open;
    open.fccType = mmioFOURCC('a', 'u', 'd', 'c');
    // A type other than video is refused with 0.
    EXPECT_EQ(Send(0, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)), 0);
    // ICM messages need an instance: 0 and 1 go to the default procedure.
    ICINFO info{};
    // Ids 0 and 1 are not instances, so ICM_GETINFO answers 0 and leaves info zeroed.
    EXPECT_EQ(Send(0, ICM_GETINFO, reinterpret_cast<LPARAM>(&info), sizeof info), 0);
    EXPECT_EQ(Send(1, ICM_GETINFO, reinterpret_cast<LPARAM>(&info), sizeof info), 0);
    EXPECT_EQ(info.dwSize, 0u);
}

TEST_F(Driver, OpenWithoutMemoryReportsIcerrMemory) {
    ICOPEN open{};
    open.dwSize = sizeof open;
    open.fccType = ICTYPE_VIDEO;
    // 0 makes the very next allocation fail, so the instance cannot be created.
    win32sim::FailGlobalAllocAfter(0);
    EXPECT_EQ(Send(0, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)), 0);
    // Allocation is restored before the check, so later steps, TearDown included, run normally.
    win32sim::FailGlobalAllocAfter(-1);
    EXPECT_EQ(open.dwError, ICERR_MEMORY);
}

// DRV_FREE after the fixture's load answers 1. A DRV_LOAD whose allocation fails answers 0, and
// the next one succeeds, leaving the module loaded for TearDown's DRV_FREE.
TEST_F(Driver, LoadWithoutMemoryIsRefusedAndFreeAlwaysSucceeds) {
    EXPECT_EQ(Send(0, DRV_FREE), 1);  // tables gone
    win32sim::FailGlobalAllocAfter(0);
    EXPECT_EQ(Send(0, DRV_LOAD), 0);
    win32sim::FailGlobalAllocAfter(-1);
    EXPECT_EQ(Send(0, DRV_LOAD), 1);
}

// ---- ICM messages ----

TEST_F(Driver, GetInfoNeedsTheWholeRecord) {
    // A null buffer asks for the size, 568. A smaller buffer gets 0 and is left as it was.
    EXPECT_EQ(Msg(ICM_GETINFO, nullptr, 0), 568);
    std::vector<uint8_t> small(100, 0xCC);
    EXPECT_EQ(Msg(ICM_GETINFO, small.data(), 100), 0);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xCC; }));
    ICINFO info;
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_EQ(Msg(ICM_GETINFO, &info, 568), 568);
    EXPECT_EQ(info.dwSize, 568u);
    EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
    // The record names RHC1, although the instance was opened for RHC2.
    EXPECT_EQ(info.fccHandler, kRHC1);
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_EQ(info.dwVersion, 0x00010000u);
    EXPECT_EQ(info.dwVersionICM, 0x0104u);
    EXPECT_EQ(Narrow(info.szName), "RH-Codec");
    EXPECT_EQ(Narrow(info.szDescription), "Rhenvale RHC2 CODEC driver");
}

TEST_F(Driver, StateQueriesSetsAndResets) {
    // A null buffer or a size of 0 returns the state size, 8; a size of 7 returns 0 and writes
    // nothing.
    EXPECT_EQ(Msg(ICM_GETSTATE, nullptr, 0), 8);
    uint8_t buf[16];
    EXPECT_EQ(Msg(ICM_GETSTATE, buf, 0), 8);
    std::memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(Msg(ICM_GETSTATE, buf, 7), 0);
    EXPECT_EQ(buf[0], 0xCC);
    ASSERT_EQ(Msg(ICM_GETSTATE, buf, 8), 8);
    // The default state is a FourCC followed by two 16-bit little-endian values, 2 and 0, the same
    // values the configure dialog starts at.
    const uint8_t defaults[8] = {'R', 'H', 'C', '1', 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buf, defaults, 8), 0);

    struct Case {
        const char* fourcc;
        LPARAM size;
        LRESULT expected;
    };
    // RHS1 and unknown FourCCs are refused, as is a size below 8. A longer buffer is accepted and
    // still answered with 8.
    const Case cases[] = {{"RHS1", 8, 0}, {"RHC1", 8, 8}, {"RHC2", 8, 8}, {"RHS2", 8, 8},
                          {"RHC2", 7, 0}, {"XXXX", 8, 0}, {"RHS2", 12, 8}};
    for (const Case& c : cases) {
        // Bytes 4 and 6 hold 9 and 3, so an accepted state reads back as 9/3.
        uint8_t state[12] = {0, 0, 0, 0, 9, 0, 3, 0};
        std::memcpy(state, c.fourcc, 4);
        EXPECT_EQ(Msg(ICM_SETSTATE, state, c.size), c.expected) << c.fourcc << " " << c.size;
        uint8_t now[8];
        ASSERT_EQ(Msg(ICM_GETSTATE, now, 8), 8);
        // Only accepted states are compared here; a refused one is checked below by what stays.
        if (c.expected) {
            EXPECT_EQ(std::memcmp(now, state, 8), 0) << c.fourcc;
        }
    }
    // RHS2 was the last accepted state in the table.
    uint8_t rhs1[8] = {'R', 'H', 'S', '1', 5, 0, 1, 0};
    EXPECT_EQ(Msg(ICM_SETSTATE, rhs1, 8), 0);
    ASSERT_EQ(Msg(ICM_GETSTATE, buf, 8), 8);
    EXPECT_EQ(std::memcmp(buf, "RHS2", 4), 0) << "a refused state leaves the last one";
    // A null state resets to the defaults and returns 8.
    EXPECT_EQ(Msg(ICM_SETSTATE, nullptr, 0), 8);
    ASSERT_EQ(Msg(ICM_GETSTATE, buf, 8), 8);
    EXPECT_EQ(std::memcmp(buf, defaults, 8), 0);
}

TEST_F(Driver, CompressionDrawingAndOtherMessages) {
    // Input and output are both 320x240 RGB24 headers. Compression and drawing messages fail with
    // fixed codes.
    const BITMAPINFOHEADER in = OutHeader(320, 240);
    const BITMAPINFOHEADER out = OutHeader(320, 240);
    struct Case {
        UINT msg;
        LRESULT expected;
    };
    const Case cases[] = {
        {ICM_COMPRESS_QUERY, ICERR_BADFORMAT},
        {ICM_COMPRESS_BEGIN, ICERR_BADFORMAT},
        {ICM_COMPRESS, ICERR_BADFORMAT},
        {ICM_COMPRESS_GET_FORMAT, ICERR_BADFORMAT},
        {ICM_COMPRESS_GET_SIZE, 320 * 240 * 3},
        {ICM_COMPRESS_END, ICERR_ERROR},
        {ICM_DRAW_QUERY, ICERR_UNSUPPORTED},
        {ICM_DRAW_BEGIN, ICERR_UNSUPPORTED},
        {ICM_DRAW_END, ICERR_UNSUPPORTED},
        {ICM_DRAW, ICERR_ERROR},
        {ICM_GETDEFAULTKEYFRAMERATE, ICERR_UNSUPPORTED},
        {ICM_GETDEFAULTQUALITY, ICERR_UNSUPPORTED},
        {ICM_GETQUALITY, ICERR_UNSUPPORTED},
        {ICM_SETQUALITY, ICERR_UNSUPPORTED},
        {ICM_GETERRORTEXT, ICERR_UNSUPPORTED},
        {ICM_USER + 500, ICERR_UNSUPPORTED},
        {ICM_DECOMPRESS_GET_PALETTE, ICERR_BADFORMAT},
    };
    // Every message gets the same two header pointers. ICM_COMPRESS_GET_SIZE answers 230400, that
    // is 320*240*3.
    for (const Case& c : cases) EXPECT_EQ(Msg2(c.msg, &in, &out), c.expected) << "message " << c.msg;
    // The query forms of configure and about answer ICERR_OK.
    EXPECT_EQ(Send(id_, ICM_CONFIGURE, -1, ICMF_CONFIGURE_QUERY), ICERR_OK);
    EXPECT_EQ(Send(id_, ICM_ABOUT, -1, ICMF_ABOUT_QUERY), ICERR_OK);
    ICSETSTATUSPROC sp{};
    // Setting a status callback is accepted.
    EXPECT_EQ(Msg(ICM_SET_STATUS_PROC, &sp, sizeof sp), ICERR_OK);
}

TEST_F(Driver, DecompressGetFormat) {
    BITMAPINFOHEADER in = InHeader(kRHS2, 352, 288);
    in.biClrUsed = 3;
    // With no output header the required size is returned: 52 here, with biClrUsed set to 3.
    EXPECT_EQ(Msg2(ICM_DECOMPRESS_GET_FORMAT, &in, nullptr), 40 + 12);
    BITMAPINFOHEADER out;
    // The 0xCC fill shows that each field checked below was written.
    std::memset(&out, 0xCC, sizeof out);
    ASSERT_EQ(Msg2(ICM_DECOMPRESS_GET_FORMAT, &in, &out), ICERR_OK);
    EXPECT_EQ(out.biSize, 40u);
    EXPECT_EQ(out.biWidth, 352);
    EXPECT_EQ(out.biHeight, 288);
    EXPECT_EQ(out.biPlanes, 1);
    EXPECT_EQ(out.biBitCount, 24);
    EXPECT_EQ(out.biCompression, BI_RGB);
    EXPECT_EQ(out.biSizeImage, 352u * 288 * 3);
    EXPECT_EQ(out.biXPelsPerMeter, 0);
    EXPECT_EQ(out.biClrUsed, 0u);
    // A 16-bit input is refused; the accepted cases all use 12 bits.
    in.biBitCount = 16;
    EXPECT_EQ(Msg2(ICM_DECOMPRESS_GET_FORMAT, &in, &out), ICERR_BADFORMAT);
}

// One negotiation case: input FourCC, bit depth, size and image size, against an output size and
// image size.
struct QueryCase {
    const char* name;
    DWORD fourcc;
    WORD bits;
    LONG w, h;
    DWORD inSize;  // 0: w*h*3/2
    LONG outW, outH;
    DWORD outSize;  // 0: w*|h|*3
    LRESULT expected;
};

TEST_F(Driver, DecompressQueryNegotiation) {
    // Accepted cases: the six listed sizes with a same-sized bottom-up output of w*h*3 bytes and
    // an input image size of w*h*3/2, e.g. 38016 and 76032 for 176x144. The last three cases
    // accept an input size that the generic rule refuses, when the output image size is the given
    // smaller value.
    const QueryCase cases[] = {
        {"RHC2 176x144 to RGB24", kRHC2, 12, 176, 144, 38016, 176, 144, 76032, ICERR_OK},
        {"negative output height", kRHC2, 12, 176, 144, 38016, 176, -144, 76032, ICERR_BADFORMAT},
        {"RHS1 with 16 bits", kRHS1, 16, 176, 144, 0, 176, 144, 0, ICERR_BADFORMAT},
        {"each listed size 160x120", kRHC1, 12, 160, 120, 0, 160, 120, 0, ICERR_OK},
        {"240x180", kRHS2, 12, 240, 180, 0, 240, 180, 0, ICERR_OK},
        {"320x240", kRHS1, 12, 320, 240, 0, 320, 240, 0, ICERR_OK},
        {"352x288", kRHS2, 12, 352, 288, 0, 352, 288, 0, ICERR_OK},
        {"640x480", kRHC2, 12, 640, 480, 0, 640, 480, 0, ICERR_OK},
        {"unlisted 80x60", kRHC2, 12, 80, 60, 0, 80, 60, 0, ICERR_BADFORMAT},
        {"output of another size", kRHC2, 12, 320, 240, 0, 160, 120, 0, ICERR_BADFORMAT},
        {"unknown FourCC", mmioFOURCC('I', '4', '2', '0'), 12, 160, 120, 0, 160, 120, 0, ICERR_BADFORMAT},
        {"input image size not w*h*3/2", kRHC2, 12, 160, 120, 5000, 160, 120, 0, ICERR_BADFORMAT},
        {"output image size wrong", kRHC2, 12, 160, 120, 0, 160, 120, 1234, ICERR_BADFORMAT},
        {"planar-sized output", kRHC2, 12, 160, 120, 5000, 160, 120, 160 * 120 / 4 * 3 / 2, ICERR_OK},
        {"the 176x144 exception", kRHC2, 12, 176, 144, 5000, 176, 144, 9792, ICERR_OK},
        {"the 240x180 exception", kRHC2, 12, 240, 180, 5000, 240, 180, 16560, ICERR_OK},
    };
    for (const QueryCase& c : cases) {
        // InHeader treats an inSize of 0 as w*h*3/2.
        BITMAPINFOHEADER in = InHeader(c.fourcc, c.w, c.h, c.inSize);
        in.biBitCount = c.bits;
        BITMAPINFOHEADER out = OutHeader(c.outW, c.outH);
        // An outSize of 0 keeps the size that OutHeader computes.
        if (c.outSize) out.biSizeImage = c.outSize;
        EXPECT_EQ(Msg2(ICM_DECOMPRESS_QUERY, &in, &out), c.expected) << c.name;
        // The EX form with the same rectangles agrees.
        ICDECOMPRESSEX ex{};
        ex.lpbiSrc = &in;
        ex.lpbiDst = &out;
        ex.dxSrc = c.w;
        ex.dySrc = c.h;
        ex.dxDst = c.w;
        // Destination height is given as a magnitude, so for the negative-height case the EX
        // answer comes from the header alone.
        ex.dyDst = std::abs(c.h);
        EXPECT_EQ(Msg(ICM_DECOMPRESSEX_QUERY, &ex, sizeof ex), c.expected) << c.name << " (EX)";
    }
    BITMAPINFOHEADER in = InHeader(kRHC2, 320, 240);
    // With no output header, only the input is checked.
    EXPECT_EQ(Msg2(ICM_DECOMPRESS_QUERY, &in, nullptr), ICERR_OK);
    BITMAPINFOHEADER bad = in;
    bad.biSize = 44;
    // A header size other than 40 is refused.
    EXPECT_EQ(Msg2(ICM_DECOMPRESS_QUERY, &bad, nullptr), ICERR_BADFORMAT);
}

// ICM_DECOMPRESSEX_QUERY and ICM_DECOMPRESSEX_BEGIN both refuse, with ICERR_BADPARAM, any source
// rectangle that is offset or smaller than 320x240.
TEST_F(Driver, SourceRectanglesOtherThanTheWholeInputAreBadParameters) {
    BITMAPINFOHEADER in = InHeader(kRHC2, 320, 240);
    BITMAPINFOHEADER out = OutHeader(320, 240);
    struct Case {
        int x, y, dx, dy;
        LRESULT expected;
    };
    const Case cases[] = {{0, 0, 320, 240, ICERR_OK}, {1, 0, 320, 240, ICERR_BADPARAM},
                          {0, 2, 320, 240, ICERR_BADPARAM}, {0, 0, 160, 240, ICERR_BADPARAM},
                          {0, 0, 320, 120, ICERR_BADPARAM}};
    for (const Case& c : cases) {
        ICDECOMPRESSEX ex{};
        ex.lpbiSrc = &in;
        ex.lpbiDst = &out;
        ex.xSrc = c.x;
        ex.ySrc = c.y;
        ex.dxSrc = c.dx;
        ex.dySrc = c.dy;
        ex.dxDst = 320;
        ex.dyDst = 240;
        EXPECT_EQ(Msg(ICM_DECOMPRESSEX_QUERY, &ex, sizeof ex), c.expected) << c.x << "," << c.y << " " << c.dx;
        EXPECT_EQ(Msg(ICM_DECOMPRESSEX_BEGIN, &ex, sizeof ex), c.expected);
        // Each successful begin is ended here, so the next case starts with nothing begun.
        if (c.expected == ICERR_OK) {
            EXPECT_EQ(Msg(ICM_DECOMPRESSEX_END), ICERR_OK);
        }
    }
}

TEST_F(Driver, EndWithoutBeginIsAnError) {
    // No begin has been sent yet, so both end messages fail.
    EXPECT_EQ(Msg(ICM_DECOMPRESS_END), ICERR_ERROR);
    EXPECT_EQ(Msg(ICM_DECOMPRESSEX_END), ICERR_ERROR);
    BITMAPINFOHEADER in = InHeader(kRHC2, 160, 120);
    BITMAPINFOHEADER out = OutHeader(160, 120);
    ASSERT_EQ(Msg2(ICM_DECOMPRESS_BEGIN, &in, &out), ICERR_OK);
    EXPECT_EQ(Msg(ICM_DECOMPRESS_END), ICERR_OK);
    // A second end after a single begin fails.
    EXPECT_EQ(Msg(ICM_DECOMPRESS_END), ICERR_ERROR);
    // A failed begin begins nothing.
    out.biHeight = -120;
    // A negative output height makes begin fail, and nothing is left to end.
    EXPECT_EQ(Msg2(ICM_DECOMPRESS_BEGIN, &in, &out), ICERR_BADFORMAT);
    EXPECT_EQ(Msg(ICM_DECOMPRESS_END), ICERR_ERROR);
}

TEST_F(Driver, CloseEndsABegunSequence) {
    BITMAPINFOHEADER in = InHeader(kRHC2, 160, 120);
    BITMAPINFOHEADER out = OutHeader(160, 120);
    ASSERT_EQ(Msg2(ICM_DECOMPRESS_BEGIN, &in, &out), ICERR_OK);
    // Closing with a begin pending still succeeds. id_ is cleared so TearDown does not close
    // again.
    EXPECT_EQ(Send(id_, DRV_CLOSE), 1);
    id_ = 0;
}

TEST_F(Driver, HurryUpLeavesTheOutputUntouched) {
    const std::vector<uint8_t> frame = Layout1(Pattern(160, 120, 1), 0, 0);
    std::vector<uint8_t> src(frame);
    // Padded to 28800 bytes, the image size in the input header.
    src.resize(160 * 120 * 3 / 2);
    BITMAPINFOHEADER in = InHeader(kRHC2, 160, 120);
    BITMAPINFOHEADER out = OutHeader(160, 120);
    std::vector<uint8_t> bits(out.biSizeImage, 0x5A);
    ICDECOMPRESSEX ex{};
    // With ICDECOMPRESS_HURRYUP the call succeeds, but bits keep their 0x5A fill.
    ex.dwFlags = ICDECOMPRESS_HURRYUP;
    ex.lpbiSrc = &in;
    ex.lpSrc = src.data();
    ex.lpbiDst = &out;
    ex.lpDst = bits.data();
    ex.dxSrc = 160;
    ex.dySrc = 120;
    ex.dxDst = 160;
    ex.dyDst = 120;
    EXPECT_EQ(Msg(ICM_DECOMPRESSEX, &ex, sizeof ex), ICERR_OK);
    EXPECT_TRUE(std::all_of(bits.begin(), bits.end(), [](uint8_t b) { return b == 0x5A; }));
    // The same frame without the flag is drawn; the plain message ignores the flag.
    ex.dwFlags = 0;
    EXPECT_EQ(Msg(ICM_DECOMPRESSEX, &ex, sizeof ex), ICERR_OK);
    // Reference: the camera stream decoded by the library and converted to RGB24 with no tone
    // settings.
    EXPECT_EQ(bits, ReferenceRgb(ReferenceDecode(RHX2_KIND_RHC2, Rhc2Camera(Pattern(160, 120, 1)))));
    std::fill(bits.begin(), bits.end(), 0x5A);
    // The plain ICM_DECOMPRESS draws even though the same flag is set.
    ICDECOMPRESS ic{ICDECOMPRESS_HURRYUP, &in, src.data(), &out, bits.data(), 0};
    EXPECT_EQ(Msg(ICM_DECOMPRESS, &ic, sizeof ic), ICERR_OK);
    EXPECT_EQ(bits, ReferenceRgb(ReferenceDecode(RHX2_KIND_RHC2, Rhc2Camera(Pattern(160, 120, 1)))));
}

// ---- through the compression manager ----

TEST_F(Codec, ManagerFindsLoadsOnceAndUnloads) {
    // One module is loaded, for the instance the fixture opened.
    EXPECT_EQ(vfwsim::LoadedDrivers(), 1);
    // A lower-case FourCC reaches the same installed driver and loads nothing new.
    HIC second = ICOpen(ICTYPE_VIDEO, mmioFOURCC('r', 'h', 's', '2'), ICMODE_DECOMPRESS);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(vfwsim::LoadedDrivers(), 1);
    EXPECT_EQ(ICClose(second), ICERR_OK);
    // An uninstalled handler or a non-video type gets no handle.
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('X', 'V', 'I', 'D'), ICMODE_DECOMPRESS), nullptr);
    EXPECT_EQ(ICOpen(mmioFOURCC('a', 'u', 'd', 'c'), kRHC2, ICMODE_DECOMPRESS), nullptr);
    ICINFO info{};
    ASSERT_EQ(ICGetInfo(hic_, &info, sizeof info), 568);
    EXPECT_EQ(Narrow(info.szName), "RH-Codec");
    // ICInfo by handler and by index: the registered file, then what the driver says.
    ICINFO listed{};
    // Looked up by handler, ICInfo reports the registered file name and the driver's own
    // description.
    ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, kRHS1, &listed));
    EXPECT_EQ(listed.fccHandler, kRHS1);
    EXPECT_EQ(Narrow(listed.szDriver), "RHdecode.dll");
    EXPECT_EQ(Narrow(listed.szDescription), "Rhenvale RHC2 CODEC driver");
    int found = 0;
    // By index, the four installed formats are enumerated, and then ICInfo fails.
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &listed); ++i) ++found;
    EXPECT_EQ(found, 4);
    EXPECT_EQ(ICClose(hic_), ICERR_OK);
    hic_ = nullptr;
    // Closing the last handle unloads the module.
    EXPECT_EQ(vfwsim::LoadedDrivers(), 0);
}

// The manager's side of the conversation, seen by a driver that records it.
TEST_F(Machine, ManagerSendsTheDriverMessagesInOrder) {
    const DWORD kTest = mmioFOURCC('T', 'E', 'S', 'T');
    // A driver that writes each message it receives to debug output is installed next to the
    // fixture's driver.
    ASSERT_TRUE(vfwsim::InstallDriver(ICTYPE_VIDEO, kTest, "recdrv.dll", RECORDING_DRIVER_FILE));
    // Clears the records so that only messages from here on are compared.
    win32sim::ClearRecords();
    HIC a = ICOpen(ICTYPE_VIDEO, kTest, ICMODE_DECOMPRESS);
    ASSERT_NE(a, nullptr);
    // The second open uses the lower-case FourCC and query mode, and reaches the module already
    // loaded.
    HIC b = ICOpen(ICTYPE_VIDEO, mmioFOURCC('t', 'e', 's', 't'), ICMODE_QUERY);
    ASSERT_NE(b, nullptr);
    // The recording driver answers this message with 1.
    EXPECT_EQ(ICSendMessage(a, ICM_DECOMPRESS_END, 0, 0), 1);
    EXPECT_EQ(ICClose(a), ICERR_OK);
    EXPECT_EQ(ICClose(b), ICERR_OK);
    // After close the handle is no longer valid, and the message never reaches the driver: the
    // list below has only one such line.
    EXPECT_EQ(ICSendMessage(a, ICM_DECOMPRESS_END, 0, 0), ICERR_BADHANDLE);
    // DRV_LOAD and DRV_ENABLE come once, before the first open. Each close is passed on, and
    // DRV_DISABLE and DRV_FREE follow the last close. The message and both closes carry id 77.
    const std::vector<std::string> expected = {
        "1 id=0\n",  // DRV_LOAD
        "2 id=0\n",  // DRV_ENABLE
        "DRV_OPEN type=63646976 handler=54534554 flags=2\n",
        "DRV_OPEN type=63646976 handler=74736574 flags=4\n",
        std::to_string(ICM_DECOMPRESS_END) + " id=77\n",
        "4 id=77\n",  // DRV_CLOSE
        "4 id=77\n",
        "5 id=0\n",  // DRV_DISABLE
        "6 id=0\n",  // DRV_FREE
    };
    EXPECT_EQ(win32sim::DebugOutput(), expected);
    // The last close unloaded the module.
    EXPECT_EQ(vfwsim::LoadedDrivers(), 0);
    // A driver that is not installed, or whose file is missing, does not open.
    ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, mmioFOURCC('G', 'O', 'N', 'E'), reinterpret_cast<LPARAM>("gone.dll"), nullptr,
                          ICINSTALL_DRIVER));
    // Installing a name whose file does not exist succeeds, but opening it fails.
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('G', 'O', 'N', 'E'), ICMODE_DECOMPRESS), nullptr);
    // After ICRemove, the test driver no longer opens.
    EXPECT_TRUE(ICRemove(ICTYPE_VIDEO, kTest, 0));
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, kTest, ICMODE_DECOMPRESS), nullptr);
}

TEST_F(Codec, EmbeddedSettingsBeatTheRegistry) {
    // These registry values must not be used, because the frame carries 300 and 3.
    SetRegistry(5000, 8);
    const Yuv pic = Pattern(320, 240, 2);
    std::vector<uint8_t> out;
    // Layout1 builds the frame with contrast 300 and gamma 3 embedded.
    ASSERT_EQ(Decompress(kRHC2, 320, 240, Layout1(pic, 300, 3), &out), static_cast<DWORD>(ICERR_OK));
    const Yuv decoded = ReferenceDecode(RHX2_KIND_RHC2, Rhc2Camera(pic));
    EXPECT_EQ(out, Expect(decoded, 300, 3));
    // Decoding with the registry values would give different bytes.
    EXPECT_NE(out, Expect(decoded, 5000, 8));
    // Against the driver's integer colour tables: at most 1 apart per channel.
    Yuv toned = decoded;
    ReferenceTone(toned, 300, 3);
    // DriverRgb converts with integer colour tables, so a difference of up to 1 per channel is
    // allowed.
    EXPECT_LE(MaxDifference(out, DriverRgb(toned)), 1);
}

// What the driver delivers in RGB24 and what the decompressor makes of the
// same frame passed through with the same settings differ only where the
// colour tables do: the decompressor's are computed in floating point, the
// driver's are integers. At most 1 per channel.
TEST_F(Codec, PassThroughDecodesAsTheDriverDeliversRgb24) {
    // Coded size, output size and settings of one frame. The output differs from the coded size
    // where the decoder scales or crops.
    struct Case {
        int kind;
        LONG codedW, codedH, w, h;
        int contrast, gamma;
    };
    const Case cases[] = {
        {RHX2_KIND_RHC2, 160, 120, 160, 120, 0, 0},     {RHX2_KIND_RHC2, 160, 120, 176, 144, 300, 3},
        {RHX2_KIND_RHC2, 320, 240, 320, 240, 5000, 0},  {RHX2_KIND_RHC2, 320, 240, 240, 180, 0, 7},
        {RHX2_KIND_RHC2, 320, 240, 352, 288, 10000, 9}, {RHX2_KIND_RHC2, 640, 480, 640, 480, 1, 1},
        {RHX2_KIND_RHS2, 192, 144, 176, 144, 2000, 2},  {RHX2_KIND_RHS2, 256, 180, 240, 180, 0, 4},
        {RHX2_KIND_RHS2, 352, 288, 352, 288, 800, 0},
    };
    for (const Case& c : cases) {
        // The seed is contrast + gamma, so each case has its own picture.
        const Yuv pic = Pattern(c.codedW, c.codedH, c.contrast + c.gamma);
        const bool rhc = c.kind == RHX2_KIND_RHC2;
        std::vector<uint8_t> camera = rhc ? Rhc2Camera(pic) : Rhs2Camera(pic);
        // The frame as the application passes it, with the settings embedded; camera is the
        // library's input for the same picture.
        const std::vector<uint8_t> passed = rhc ? Layout1(pic, c.contrast, c.gamma) : Layout3(pic, c.contrast, c.gamma);
        std::vector<uint8_t> out;
        ASSERT_EQ(Decompress(rhc ? kRHC2 : kRHS2, c.w, c.h, passed, &out), static_cast<DWORD>(ICERR_OK))
            << c.w << "x" << c.h;
        // The library takes its settings from this call, so they are set for the conversion and
        // reset to zero afterwards, followed by RHX2Fmt_Free, before the next case.
        RHX2Fmt_Prop_Contrast_Gamma(c.contrast, c.gamma);
        std::vector<uint8_t> delivered(static_cast<size_t>(c.w) * c.h * 3);
        uint32_t len = static_cast<uint32_t>(delivered.size());
        // For RHC2 the library gets the coded size as source and the output size as destination;
        // for RHS2 both are the output size.
        const uint8_t ok =
            rhc ? RHX2Fmt_RHC2_TO_FourCC(camera.data(), static_cast<uint32_t>(camera.size()), delivered.data(), &len,
                                         pic.w, pic.h, c.w, c.h, FOURCC_RGB24)
                : RHX2Fmt_RHS2_TO_FourCC(camera.data(), static_cast<uint32_t>(camera.size()), delivered.data(), &len,
                                         c.w, c.h, c.w, c.h, FOURCC_RGB24);
        RHX2Fmt_Prop_Contrast_Gamma(0, 0);
        RHX2Fmt_Free();
        // Checked after the reset, so a failing case still leaves the library cleared.
        ASSERT_TRUE(ok) << RHX2Fmt_LastError();
        EXPECT_LE(MaxDifference(out, delivered), 1) << c.w << "x" << c.h << " " << c.contrast << "/" << c.gamma;
    }
}

TEST_F(Codec, RawRhc1WithSignatureCarriesItsSettings) {
    SetRegistry(7000, 9);
    const Yuv pic = Pattern(160, 120, 3);
    std::vector<uint8_t> out;
    // Layout2 places contrast 1200 and gamma 2 in the frame, while the registry holds 7000 and 9.
    ASSERT_EQ(Decompress(kRHC1, 160, 120, Layout2(pic, 1200, 2), &out), static_cast<DWORD>(ICERR_OK));
    // The signature and settings sit in low bits of samples, which the picture keeps.
    std::vector<uint8_t> payload = Layout2(pic, 1200, 2);
    // Rebuilds the picture the driver should see. Each 240-byte row of the payload holds 160 luma
    // bytes, then 80 chroma bytes, all offset by 128.
    Yuv raw = pic;
    uint8_t* Y = raw.data.data();
    for (int i = 0; i < 120; ++i) {
        for (int x = 0; x < 160; ++x) Y[i * 160 + x] = static_cast<uint8_t>(payload[i * 240 + x] + 128);
        // Chroma from even rows goes to the first chroma plane and from odd rows to the second,
        // 4800 bytes further on, each at row i/2; e.g. row 5 fills row 2 of the second plane.
        uint8_t* c = Y + 160 * 120 + ((i & 1) ? 160 * 120 / 4 : 0) + (i / 2) * 80;
        for (int x = 0; x < 80; ++x) c[x] = static_cast<uint8_t>(payload[i * 240 + 160 + x] + 128);
    }
    // The payload passes through unchanged apart from the offset, so the samples that carry the
    // signature are part of the expected picture.
    EXPECT_EQ(out, Expect(raw, 1200, 2));
}

// Without a signature, the registry supplies the settings. Once the key is gone, the values last
// read stay in use rather than falling back to zero.
TEST_F(Codec, Rhc1WithoutSignatureUsesTheRegistryThenThePreviousValues) {
    const Yuv pic = Pattern(160, 120, 4);
    // Same row layout as the previous test's payload, built here from RawRhc1.
    const std::vector<uint8_t> frame = RawRhc1(pic);
    Yuv raw = pic;
    uint8_t* Y = raw.data.data();
    for (int i = 0; i < 120; ++i) {
        for (int x = 0; x < 160; ++x) Y[i * 160 + x] = static_cast<uint8_t>(frame[i * 240 + x] + 128);
        uint8_t* c = Y + 160 * 120 + ((i & 1) ? 160 * 120 / 4 : 0) + (i / 2) * 80;
        for (int x = 0; x < 80; ++x) c[x] = static_cast<uint8_t>(frame[i * 240 + 160 + x] + 128);
    }
    SetRegistry(2500, 4);
    std::vector<uint8_t> out;
    ASSERT_EQ(Decompress(kRHC1, 160, 120, frame, &out), static_cast<DWORD>(ICERR_OK));
    EXPECT_EQ(out, Expect(raw, 2500, 4));
    // With the key deleted, there is nothing to read.
    ASSERT_TRUE(regsim::Store::Machine().DeleteKey(kSettingsKey));
    std::vector<uint8_t> again;
    ASSERT_EQ(Decompress(kRHC1, 160, 120, frame, &again), static_cast<DWORD>(ICERR_OK));
    EXPECT_EQ(again, Expect(raw, 2500, 4));
    EXPECT_NE(again, Expect(raw, 0, 0));
}

TEST_F(Codec, Rhs2SizeCode4IsCroppedTo176x144) {
    const Yuv coded = Pattern(192, 144, 5);
    const std::vector<uint8_t> frame = Layout3(coded, 0, 0);
    // Size code 4 sits in the low three bits of the first byte for a 192x144 coded picture.
    ASSERT_EQ(frame[0] & 7, 4);
    std::vector<uint8_t> out;
    ASSERT_EQ(Decompress(kRHS2, 176, 144, frame, &out), static_cast<DWORD>(ICERR_OK));
    // The output is the decoded picture cropped to 176 columns.
    EXPECT_EQ(out, ReferenceRgb(ReferenceCrop(ReferenceDecode(RHX2_KIND_RHS2, Rhs2Camera(coded)), 176)));
}

TEST_F(Codec, Rhs2CarriesContrastAndGammaInItsLongHeader) {
    SetRegistry(9000, 9);  // never read for RHS frames
    const Yuv coded = Pattern(320, 240, 6);
    std::vector<uint8_t> out;
    // Contrast 4000 and gamma 5 travel in the frame's header.
    ASSERT_EQ(Decompress(kRHS2, 320, 240, Layout3(coded, 4000, 5), &out), static_cast<DWORD>(ICERR_OK));
    EXPECT_EQ(out, Expect(ReferenceDecode(RHX2_KIND_RHS2, Rhs2Camera(coded)), 4000, 5));
}

// RHS1 frames carry their own settings; when both are zero, no tone mapping is applied.
TEST_F(Codec, Rhs1SettingsAndAllZeroLowBitsMeanNoToneMapping) {
    SetRegistry(9000, 9);
    const Yuv pic = Pattern(176, 144, 7);
    struct Case {
        int contrast, gamma;
    };
    for (const Case c : {Case{0, 0}, Case{800, 6}}) {
        const std::vector<uint8_t> frame = Layout4(pic, c.contrast, c.gamma);
        Yuv raw = pic;
        uint8_t* Y = raw.data.data();
        const uint8_t* s = frame.data();
        // Layout4 rows come in pairs: 352 luma bytes for two rows, then 88 bytes of the first
        // chroma plane and 88 of the second, each offset by 128.
        for (int i = 0; i < 144; i += 2) {
            for (int x = 0; x < 2 * 176; ++x) Y[i * 176 + x] = static_cast<uint8_t>(*s++ + 128);
            for (int x = 0; x < 88; ++x) Y[176 * 144 + (i / 2) * 88 + x] = static_cast<uint8_t>(*s++ + 128);
            // The second chroma plane starts at 176*144*5/4 = 31680.
            for (int x = 0; x < 88; ++x) Y[176 * 144 * 5 / 4 + (i / 2) * 88 + x] = static_cast<uint8_t>(*s++ + 128);
        }
        std::vector<uint8_t> out;
        ASSERT_EQ(Decompress(kRHS1, 176, 144, frame, &out), static_cast<DWORD>(ICERR_OK));
        EXPECT_EQ(out, Expect(raw, c.contrast, c.gamma)) << c.contrast << "/" << c.gamma;
    }
}

TEST_F(Codec, RhsNullFrameIsAllBlue) {
    for (DWORD fourcc : {kRHS1, kRHS2}) {
        std::vector<uint8_t> out;
        // The 7-byte header 6 5 4 3 2 1 0 is the null frame. Decompress pads it with zeros up to
        // the input image size.
        ASSERT_EQ(Decompress(fourcc, 352, 288, {6, 5, 4, 3, 2, 1, 0}, &out), static_cast<DWORD>(ICERR_OK));
        ASSERT_EQ(out.size(), 352u * 288 * 3);
        for (size_t i = 0; i < out.size(); i += 3) {
            // In a 24-bit DIB the byte order is blue, green, red, so FF 00 00 is pure blue.
            ASSERT_EQ(out[i], 0xFF);
            ASSERT_EQ(out[i + 1], 0);
            ASSERT_EQ(out[i + 2], 0);
        }
    }
}

// A frame starting with the bytes 0 to 9 is an empty-buffer mark: the call returns ICERR_DONTDRAW
// and the output keeps its fill.
TEST_F(Codec, EmptyBufferMarkIsNotDrawn) {
    for (DWORD fourcc : {kRHC1, kRHC2, kRHS1, kRHS2}) {
        std::vector<uint8_t> out;
        EXPECT_EQ(Decompress(fourcc, 160, 120, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, &out),
                  static_cast<DWORD>(ICERR_DONTDRAW));
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5A; }));
    }
    const auto debug = win32sim::DebugOutput();
    // Only two of the four formats log the mark, and the logged text lists its first seven bytes.
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "RHCodec : nullBuf 0, 1, 2, 3, 4, 5, 6\n"), 2);
}

// One format line and one exit line are logged per decoded frame, in order.
TEST_F(Codec, DebugStringsFollowTheFrame) {
    std::vector<uint8_t> out;
    ASSERT_EQ(Decompress(kRHC2, 160, 120, Layout1(Pattern(160, 120, 8), 0, 0), &out), static_cast<DWORD>(ICERR_OK));
    ASSERT_EQ(Decompress(kRHC1, 160, 120, RawRhc1(Pattern(160, 120, 8)), &out), static_cast<DWORD>(ICERR_OK));
    const std::vector<std::string> expected = {"RHCodec : RHC2 format\n", "RHCodec : exit ProcessDecode\n",
                                               "RHCodec : RHC1 format\n", "RHCodec : exit ProcessDecode\n"};
    EXPECT_EQ(win32sim::DebugOutput(), expected);
}

TEST_F(Codec, Rhc2WhoseSizeCodeSaysAnotherSizeIsSkippedAsSuccess) {
    const std::vector<uint8_t> small = Layout1(Pattern(160, 120, 9), 0, 0);
    // The low two bits of byte 1 hold 2 for a 160x120 frame, which does not match the 320x240
    // negotiated here.
    ASSERT_EQ(small[1] & 3, 2);
    std::vector<uint8_t> out;
    EXPECT_EQ(Decompress(kRHC2, 320, 240, small, &out), static_cast<DWORD>(ICERR_OK));
    // The mismatch returns ICERR_OK without writing any output.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5A; }));
    // With bit 4 set the code is three bits wide: 6 is no size either.
    std::vector<uint8_t> wide = Layout1(Pattern(320, 240, 9), 0, 0);
    // Clears bits 0-2 and 4, then sets bit 4 and the value 5, so the two-bit reading is 1 and the
    // three-bit reading is 5.
    wide[1] = static_cast<uint8_t>((wide[1] & ~0x17) | 0x10 | 5);  // bits 0-1 say 320x240, bits 0-2 do not
    // Decompress does not refill a buffer that is already the right size, so it is refilled here.
    out.assign(out.size(), 0x5A);
    EXPECT_EQ(Decompress(kRHC2, 320, 240, wide, &out), static_cast<DWORD>(ICERR_OK));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5A; }));
}

TEST_F(Codec, Rhc2At176x144IsScaledUpFrom160x120) {
    const Yuv pic = Pattern(160, 120, 10);
    std::vector<uint8_t> out;
    ASSERT_EQ(Decompress(kRHC2, 176, 144, Layout1(pic, 0, 0), &out), static_cast<DWORD>(ICERR_OK));
    // Reference: the 160x120 decode scaled to 176x144, then converted.
    EXPECT_EQ(out, ReferenceRgb(ReferenceScale(ReferenceDecode(RHX2_KIND_RHC2, Rhc2Camera(pic)), 176, 144)));
}

TEST_F(Codec, Rhc2At240x180IsScaledDownFrom320x240) {
    const Yuv pic = Pattern(320, 240, 11);
    std::vector<uint8_t> out;
    // The same check for a 320x240 picture scaled down to 240x180.
    ASSERT_EQ(Decompress(kRHC2, 240, 180, Layout1(pic, 0, 0), &out), static_cast<DWORD>(ICERR_OK));
    EXPECT_EQ(out, ReferenceRgb(ReferenceScale(ReferenceDecode(RHX2_KIND_RHC2, Rhc2Camera(pic)), 240, 180)));
}

// The all-zero header blacks out the output of the negotiated size and not a
// byte more, although the picture behind a 240x180 output is 320x240.
TEST_F(Codec, ZeroHeaderFillsExactlyTheOutput) {
    std::vector<uint8_t> frame(240 * 180 * 3 / 2, 0);
    // The output buffer is sized for 320x240, so bytes past the negotiated 240x180 can be checked.
    std::vector<uint8_t> out(320 * 240 * 3, 0x5A);
    ASSERT_EQ(Decompress(kRHC2, 240, 180, frame, &out), static_cast<DWORD>(ICERR_OK));
    // 240*180*3 = 129600 bytes are zeroed, and the remaining 100800 keep 0x5A.
    const size_t filled = 240 * 180 * 3;
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + filled, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(out.begin() + filled, out.end(), [](uint8_t b) { return b == 0x5A; }));
}

TEST_F(Codec, UndecodableFrameIsNotDrawn) {
    std::vector<uint8_t> frame = Layout1(Pattern(160, 120, 12), 0, 0);
    // Decompress pads the cut frame with zeros. The padded frame contains no end-of-frame code, so
    // it is not drawn.
    frame.resize(40);  // payload cut short: no end-of-frame code
    std::vector<uint8_t> out;
    EXPECT_EQ(Decompress(kRHC2, 160, 120, frame, &out), static_cast<DWORD>(ICERR_DONTDRAW));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5A; }));
}

TEST_F(Codec, TopDownOutputAfterBeginReversesTheRows) {
    const Yuv pic = Pattern(160, 120, 13);
    std::vector<uint8_t> frame = Layout1(pic, 0, 0);
    // Padded to the 28800 bytes that the input header states.
    frame.resize(160 * 120 * 3 / 2);
    BITMAPINFOHEADER in = InHeader(kRHC2, 160, 120);
    BITMAPINFOHEADER up = OutHeader(160, 120);
    // Begins with a bottom-up output; the frame then goes to a top-down output of the same size.
    ASSERT_EQ(ICDecompressBegin(hic_, &in, &up), ICERR_OK);
    BITMAPINFOHEADER down = OutHeader(160, -120);
    std::vector<uint8_t> out(down.biSizeImage);
    ASSERT_EQ(ICDecompress(hic_, 0, &in, frame.data(), &down, out.data()), static_cast<DWORD>(ICERR_OK));
    EXPECT_EQ(ICDecompressEnd(hic_), ICERR_OK);
    const std::vector<uint8_t> bottomUp = ReferenceRgb(ReferenceDecode(RHX2_KIND_RHC2, Rhc2Camera(pic)));
    // Row r of the top-down output is row 119-r of the bottom-up reference, and each row is 160*3
    // = 480 bytes.
    for (int r = 0; r < 120; ++r)
        ASSERT_EQ(std::memcmp(&out[r * 480], &bottomUp[(119 - r) * 480], 480), 0) << "row " << r;
    // Without a begin, the same top-down output is refused by negotiation.
    EXPECT_EQ(ICDecompress(hic_, 0, &in, frame.data(), &down, out.data()), static_cast<DWORD>(ICERR_BADFORMAT));
}

TEST_F(Codec, DecompressExRunsASequence) {
    const Yuv pic = Pattern(320, 240, 14);
    std::vector<uint8_t> frame = Layout1(pic, 0, 0);
    BITMAPINFOHEADER in = InHeader(kRHC2, 320, 240);
    BITMAPINFOHEADER out = OutHeader(320, 240);
    std::vector<uint8_t> bits(out.biSizeImage);
    // The sequence is begun with null source data and full 320x240 rectangles on both sides.
    ASSERT_EQ(ICDecompressExBegin(hic_, 0, &in, nullptr, 0, 0, 320, 240, &out, nullptr, 0, 0, 320, 240), ICERR_OK);
    // Within a begun sequence the input header may carry the frame's own length.
    in.biSizeImage = static_cast<DWORD>(frame.size());
    // The frame is passed at its encoded length, not padded to 320*240*3/2.
    ASSERT_EQ(ICDecompressEx(hic_, 0, &in, frame.data(), 0, 0, 320, 240, &out, bits.data(), 0, 0, 320, 240),
              ICERR_OK);
    EXPECT_EQ(ICDecompressExEnd(hic_), ICERR_OK);
    EXPECT_EQ(bits, ReferenceRgb(ReferenceDecode(RHX2_KIND_RHC2, Rhc2Camera(pic))));
}

TEST_F(Codec, AboutBox) {
    // owner only supplies a non-null window value for the call.
    int owner = 0;
    EXPECT_EQ(ICQueryAbout(hic_), TRUE);
    EXPECT_EQ(ICAbout(hic_, reinterpret_cast<HWND>(&owner)), ICERR_OK);
    const auto boxes = win32sim::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The box shows the driver description as its text and the driver name as its caption.
    EXPECT_EQ(boxes[0].text, "Rhenvale RHC2 CODEC driver");
    EXPECT_EQ(boxes[0].caption, "RH-Codec");
    EXPECT_EQ(boxes[0].type, MB_ICONINFORMATION);
}

// ---- the configure dialog ----

struct ScrollStep {
    // One scroll action on bar 101 or 103, plus the texts expected afterwards in statics 102 and
    // 104.
    int bar, code, thumb;
    const char* ratio;  // shown after the step
    const char* bits;
};

// Returns "ratio/bits" from the two little-endian 16-bit values in state bytes 4-7, or "?" when
// the state query does not answer 8.
std::string StateOf(HIC hic) {
    uint8_t s[8];
    if (ICGetState(hic, s, 8) != 8) return "?";
    return std::to_string(s[4] | s[5] << 8) + "/" + std::to_string(s[6] | s[7] << 8);
}

TEST_F(Codec, ConfigureDialogTemplate) {
    bool seen = false;
    // The handler runs while the dialog is open. It checks the template and the initial controls,
    // then cancels.
    win32sim::SetDialogHandler([&](HWND dlg) {
        seen = true;
        const win32sim::DialogTemplate* t = win32sim::DialogTemplateOf(dlg);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name, "Configure");
        EXPECT_EQ(t->caption, "Configure");
        EXPECT_EQ(t->fontSize, 8);
        EXPECT_EQ(t->cx, 198);
        EXPECT_EQ(t->cy, 114);
        struct Want {
            int id;
            const char* cls;
            const char* text;
            int x, y, cx, cy;
        };
        // Bar 101 drives static 102 and bar 103 drives static 104; the statics show two-digit
        // values.
        const Want want[] = {{101, "SCROLLBAR", "", 7, 68, 140, 11},  {102, "STATIC", "02", 103, 55, 44, 10},
                             {103, "SCROLLBAR", "", 7, 97, 140, 11},  {104, "STATIC", "00", 103, 84, 44, 10},
                             {IDOK, "BUTTON", "OK", 155, 61, 40, 14}, {IDCANCEL, "BUTTON", "Cancel", 155, 86, 40, 14}};
        for (const Want& w : want) {
            auto it = std::find_if(t->controls.begin(), t->controls.end(),
                                   [&](const win32sim::DialogControl& c) { return c.id == w.id; });
            ASSERT_NE(it, t->controls.end()) << w.id;
            EXPECT_EQ(it->cls, w.cls);
            EXPECT_EQ(win32sim::ControlText(dlg, w.id), w.text) << w.id;
            EXPECT_EQ(std::vector<int>({it->x, it->y, it->cx, it->cy}), std::vector<int>({w.x, w.y, w.cx, w.cy}));
        }
        const std::vector<std::string> labels = {"Version:", "4.00", "&Pixel Drop Ratio:", "&Drop Color Bits:"};
        for (const std::string& l : labels) {
            EXPECT_TRUE(std::any_of(t->controls.begin(), t->controls.end(),
                                    [&](const win32sim::DialogControl& c) { return c.text == l; }))
                << l;
        }
        int lo = -1, hi = -1;
        ASSERT_TRUE(GetScrollRange(GetDlgItem(dlg, 101), SB_CTL, &lo, &hi));
        // Bar 101 ranges from 1 to 16 and starts at 2, the default state; bar 103 ranges from 0 to
        // 4 and starts at 0.
        EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(1, 16));
        ASSERT_TRUE(GetScrollRange(GetDlgItem(dlg, 103), SB_CTL, &lo, &hi));
        EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(0, 4));
        EXPECT_EQ(GetScrollPos(GetDlgItem(dlg, 101), SB_CTL), 2);
        EXPECT_EQ(GetScrollPos(GetDlgItem(dlg, 103), SB_CTL), 0);
        win32sim::ClickButton(dlg, IDCANCEL);
    });
    // Cancel makes ICConfigure return 0.
    EXPECT_EQ(ICConfigure(hic_, nullptr), 0);
    EXPECT_TRUE(seen);
}

TEST_F(Codec, ConfigureScrollBarsThenOk) {
    // Bar 101 from 2: line down gives 3, page down 7 (a page is 4), line up 6, page up 2, page up
    // stops at 1, line up stays 1, a thumb at 20 stops at 16, thumb position 9; end scroll and
    // SB_TOP leave 9. Bar 103 from 0: line up stays 0, line down 1, page down stops at 4, thumb 2,
    // and SB_BOTTOM leaves 2.
    const ScrollStep steps[] = {
        {101, SB_LINEDOWN, 0, "03", "00"},     {101, SB_PAGEDOWN, 0, "07", "00"},  {101, SB_LINEUP, 0, "06", "00"},
        {101, SB_PAGEUP, 0, "02", "00"},       {101, SB_PAGEUP, 0, "01", "00"},    {101, SB_LINEUP, 0, "01", "00"},
        {101, SB_THUMBTRACK, 20, "16", "00"},  {101, SB_LINEDOWN, 0, "16", "00"},  {101, SB_THUMBPOSITION, 9, "09", "00"},
        {101, SB_ENDSCROLL, 0, "09", "00"},    {101, SB_TOP, 0, "09", "00"},       {103, SB_LINEUP, 0, "09", "00"},
        {103, SB_LINEDOWN, 0, "09", "01"},     {103, SB_PAGEDOWN, 0, "09", "04"},  {103, SB_THUMBTRACK, 2, "09", "02"},
        {103, SB_BOTTOM, 0, "09", "02"},
    };
    win32sim::SetDialogHandler([&](HWND dlg) {
        for (const ScrollStep& s : steps) {
            win32sim::Scroll(dlg, s.bar, s.code, s.thumb);
            EXPECT_EQ(win32sim::ControlText(dlg, 102), s.ratio) << "bar " << s.bar << " code " << s.code;
            EXPECT_EQ(win32sim::ControlText(dlg, 104), s.bits) << "bar " << s.bar << " code " << s.code;
        }
        EXPECT_EQ(GetScrollPos(GetDlgItem(dlg, 101), SB_CTL), 9);
        EXPECT_EQ(GetScrollPos(GetDlgItem(dlg, 103), SB_CTL), 2);
        // While the dialog is open the state query fails, so StateOf shows "?".
        EXPECT_EQ(StateOf(hic_), "?") << "the driver is busy while its dialog runs";
        win32sim::ClickButton(dlg, IDOK);
    });
    // OK returns 1 and stores the bar positions as the state 9/2.
    EXPECT_EQ(ICConfigure(hic_, nullptr), 1);
    EXPECT_EQ(StateOf(hic_), "9/2");
    // Cancel keeps what OK stored.
    win32sim::SetDialogHandler([&](HWND dlg) {
        // The dialog opens at the stored ratio, not the default.
        EXPECT_EQ(win32sim::ControlText(dlg, 102), "09");
        win32sim::Scroll(dlg, 101, SB_PAGEDOWN);
        win32sim::ClickButton(dlg, IDCANCEL);
    });
    EXPECT_EQ(ICConfigure(hic_, nullptr), 0);
    EXPECT_EQ(StateOf(hic_), "9/2");
    // A user who walks away presses Escape.
    win32sim::SetDialogHandler(nullptr);
    EXPECT_EQ(ICConfigure(hic_, nullptr), 0);
}

// Calls made to the driver from inside its own dialog return 0 and change nothing.
TEST_F(Codec, ReentryReturnsZeroWithoutEffect) {
    LRESULT inner = -5;
    ICINFO info{};
    uint8_t reset[8] = {};
    win32sim::SetDialogHandler([&](HWND dlg) {
        // inner stays 0 and info is untouched, as the checks after the dialog show.
        inner = ICGetInfo(hic_, &info, sizeof info);
        // The null reset is refused, so the dialog's result is what ends up stored.
        EXPECT_EQ(ICSetState(hic_, nullptr, 0), 0);
        EXPECT_EQ(ICGetState(hic_, reset, 8), 0);
        win32sim::Scroll(dlg, 101, SB_LINEDOWN);
        win32sim::ClickButton(dlg, IDOK);
    });
    EXPECT_EQ(ICConfigure(hic_, nullptr), 1);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(info.dwSize, 0u);
    // One line down from the default 2 gives 3, and bits stay 0.
    EXPECT_EQ(StateOf(hic_), "3/0");
}

}  // namespace
