// The second camera model: its channels, formats, properties, pan/zoom/tilt
// window, still path and video input, on the simulated PZ140 camera.
#include <fstream>

#include "platform/win32/machine.h"
#include "sim/camera/stream.h"
#include "stream_fixture.h"

namespace tqtest {
namespace {

using tqsim::Variant;

// ------------------------------------------------------------------ the window

struct WindowCase {
    const char* what;
    DWORD mode;
    DWORD channel;
    // Pan and tilt act as the window's centre in sensor pixels, as the zoom-0 cases show.
    LONG zoom, pan, tilt;
    TB140_WINDOW want;  // X, Y, Width, Height, pan offset, tilt offset, V, H
};

// The offsets are a quarter of the window's corner. For zoom 0 in mode 2, a 320x240 window centred
// at pan 320 and tilt 240 starts at 160,120, giving offsets 40 and 30. At pan 640 and tilt 480,
// the 160x120 window is pulled back to 480,360, giving offsets 120 and 90.
const WindowCase kWindows[] = {
    {"zoom 64 in mode 5 is the whole sensor", 0x81289505, 0, 64, 320, 240, {0, 0, 640, 480, 0, 0, 64, 64}},
    {"zoom 0 in mode 2 around the centre", 0x81289502, 0, 0, 320, 240, {160, 120, 320, 240, 40, 30, 16, 16}},
    {"mode 0 never zooms", 0x81289500, 0, 0, 100, 100, {0, 0, 640, 480, 0, 0, 16, 16}},
    {"a window past the right edge is pulled in", 0x81289505, 0, 0, 640, 480, {480, 360, 160, 120, 120, 90, 16, 16}},
    {"mode 1 stops at factor 26", 0x81289501, 0, 64, 320, 240, {34, 6, 572, 468, 8, 1, 26, 26}},
    {"mode 1 skips factor 17", 0x81289501, 0, 6, 0, 0, {0, 0, 396, 324, 0, 0, 18, 18}},
    {"mode 3 factors are even and its window 16 wider", 0x81289503, 0, 12, 320, 240,
     {170, 128, 316, 225, 42, 32, 20, 20}},
    {"mode 3 rounds an odd factor down", 0x81289503, 0, 10, 320, 240, {185, 139, 286, 202, 46, 34, 18, 18}},
    {"mode 5 skips factor 19", 0x81289505, 0, 4, 320, 240, {230, 173, 180, 135, 57, 43, 18, 18}},
    {"factor 34 becomes 32", 0x81289505, 0, 24, 320, 240, {160, 120, 320, 240, 40, 30, 32, 32}},
    {"the video input's span is 720, its pan scaled, its width capped", 0x81289502, 1, 64, 320, 240,
     {20, 0, 680, 480, 5, 0, 32, 34}},
    {"the video input's mode 1 keeps its aspect", 0x81289501, 1, 0, 640, 0, {302, 0, 418, 288, 75, 0, 16, 19}},
};

TEST(Tb140Window, StepsOneToSeven) {
    for (const WindowCase& c : kWindows) {
        TB140_WINDOW w{};
        // Modes 0 to 5 all have a window, on either channel.
        ASSERT_TRUE(TB140_PanZoomTiltWindow(c.mode, c.channel, c.zoom, c.pan, c.tilt, &w)) << c.what;
        EXPECT_EQ((std::vector<int>{w.X, w.Y, w.Width, w.Height, w.PanOffset, w.TiltOffset, w.Vertical, w.Horizontal}),
                  (std::vector<int>{c.want.X, c.want.Y, c.want.Width, c.want.Height, c.want.PanOffset,
                                    c.want.TiltOffset, c.want.Vertical, c.want.Horizontal}))
            << c.what;
    }
}

TEST(Tb140Window, ModesAboveFiveHaveNone) {
    TB140_WINDOW w{};
    // Modes 6 and 7 get none, on either channel.
    EXPECT_FALSE(TB140_PanZoomTiltWindow(0x81289506, 0, 64, 320, 240, &w));
    EXPECT_FALSE(TB140_PanZoomTiltWindow(0x81289507, 1, 64, 320, 240, &w));
}

TEST(Tb140Window, OutsideValuesStayInsideTheSensor) {
    // Extreme and out-of-range values are given for zoom, pan and tilt at once, in every mode 0 to
    // 5 and on both channels. The window must end inside the sensor: 720 wide on channel 1, 640 on
    // channel 0, and 480 high.
    const LONG odd[] = {-100000, -1, 0, 65, 100000, 0x7FFFFFFF};
    for (DWORD mode = 0; mode < 6; mode++)
        for (DWORD ch = 0; ch < 2; ch++)
            for (LONG v : odd) {
                TB140_WINDOW w{};
                ASSERT_TRUE(TB140_PanZoomTiltWindow(0x81289500 | mode, ch, v, v, v, &w));
                const int span = ch == 1 ? 720 : 640;
                EXPECT_LE(w.X + w.Width, span) << mode << " " << ch << " " << v;
                EXPECT_LE(w.Y + w.Height, 480) << mode << " " << ch << " " << v;
            }
}

// ------------------------------------------------------------------ through the driver

class Pz140 : public StreamTest {
protected:
    // This fixture's clock scale is 10.
    void SetUp() override { ntsim::SetClockScale(10.0); }

    tqsim::Session& OpenPz(const char16_t* name = kChannel0) {
        tqsim::Session& s = NewSession(Variant::PZ140);
        EXPECT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
        // The decoder is given a locked signal before the open, so the video input starts with a
        // signal.
        s.camera().SetDecoderSignal(tqsim::Camera::DecoderSignal::Locked81);
        EXPECT_EQ(s.classDriver().OpenChannel(name), STATUS_SUCCESS);
        return s;
    }

    // Frames between the camera's format and planar YUV keep the format of
    // before until it is chosen again: a client chooses twice.
    void Choose(uint32_t fourcc, uint32_t width, uint32_t height) {
        ASSERT_TRUE(NT_SUCCESS(SetFormat(fourcc, width, height)));
        // The second waits out the channel lock the first one kept.
        ASSERT_TRUE(NT_SUCCESS(SetFormat(fourcc, width, height)));
        // After the second choice the previous format equals the current one, and the row really
        // has the width and FourCC asked for.
        ASSERT_EQ(Channel()->PrevFormat, Channel()->FormatIndex);
        ASSERT_EQ(TB140_FmtWidth(Channel()->FormatIndex), width);
        ASSERT_EQ(TB140_FmtFourCC(Channel()->FormatIndex), fourcc);
    }

    // Reads register reg of the simulated camera's compression block. As the checks below show, 4
    // and 5 take the tilt and pan offsets, and 6 and 7 take the two factors.
    uint16_t Compress(uint16_t reg) { return session_->camera().Peek(tqsim::pz140::kCompress, reg); }

    // The last of a few frames: the ones before may still show an older window.
    std::vector<uint8_t> SettledFrame(int reads = 4) {
        std::vector<uint8_t> frame(ImageSize());
        // At most 100 reads are made, counting only those that brought bytes, so a run of empty
        // reads cannot hang the test.
        for (int got = 0, tries = 0; got < reads && tries < 100; tries++) {
            ULONG_PTR info = 0;
            EXPECT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
            if (info != 0) got++;  // an empty read brings no picture
        }
        return frame;
    }
};

bool IsBlueI420(const std::vector<uint8_t>& f, size_t w, size_t h) {
    // Blue in an I420 picture of w by h pixels: luma 30 at the start and halfway through the luma
    // plane, 236 where the U plane starts at w * h, and 127 where the V plane starts at w * h * 5
    // / 4.
    return f[0] == 30 && f[w * h / 2] == 30 && f[w * h] == 236 && f[w * h * 5 / 4] == 127;
}

TEST_F(Pz140, ChannelZeroOpensWithTheModelsTables) {
    tqsim::Session& s = OpenPz();
    EXPECT_EQ(s.Record()->ChannelOpen, 1);
    PropertyBlock list(PROP_FORMAT, PRB_KIND_RANGE, 720);
    ASSERT_EQ(Control(1, &list), STATUS_SUCCESS);
    // The model lists 18 formats of 40 bytes, 720 in all, matching TB140_Fmt after the 40-byte
    // header; a block of 719 is refused and told it needs 720.
    EXPECT_EQ(list.Get(PRB_COUNT), 18u);
    EXPECT_EQ(std::memcmp(list.data() + 40, TB140_Fmt, 720), 0);
    PropertyBlock small(PROP_FORMAT, PRB_KIND_RANGE, 719);
    EXPECT_EQ(Control(1, &small), STATUS_NO_MEMORY);
    EXPECT_EQ(small.Get(PRB_CAPACITY), 720u);
    // The same range check as the base model, with this model's own values, including pan up to
    // 640, tilt up to 480, zoom up to 64 and matrix up to 4.
    const struct { ULONG id; LONG def; LONG max; } props[] = {
        {PROP_BRIGHTNESS, 135, 255}, {PROP_CONTRAST, 0, 10000}, {PROP_HUE, 180, 359}, {PROP_SATURATION, 300, 400},
        {PROP_WHITEBALANCE, 10, 20}, {PROP_GAMMA, 0, 9},        {PROP_SHARPNESS, 96, 255}, {PROP_EXPOSUREFLAG, 1, 1},
        {PROP_WHITEBALANCEFLAG, 1, 1}, {PROP_PAN, 320, 640},    {PROP_ZOOM, 64, 64},    {PROP_TILT, 240, 480},
        {PROP_MATRIX, 0, 4},         {PROP_FLICKER60, 1, 1},
    };
    for (auto& p : props) {
        EXPECT_EQ(Get(p.id, PRB_KIND_DEFAULT), p.def) << p.id;
        EXPECT_EQ(Set(p.id, p.max + 1), STATUS_INVALID_PARAMETER) << p.id;
        EXPECT_EQ(Set(p.id, -1), STATUS_INVALID_PARAMETER) << p.id;
    }
    // These identifiers are refused outright by this model.
    for (ULONG id : {0u, 1u, 8u, 12u, 13u, 21u}) EXPECT_EQ(Set(id, 0), STATUS_NOT_SUPPORTED) << id;
    EXPECT_EQ(Set(PROP_FRAMERATE, 30), STATUS_NOT_SUPPORTED) << "read only";
    EXPECT_EQ(Get(PROP_FRAMERATE, PRB_KIND_DEFAULT), 30);
    EXPECT_EQ(s.classDriver().CloseChannel(), STATUS_SUCCESS);
}

TEST_F(Pz140, ZoomSixtyFourInModeFiveIsTheWholeSensor) {
    OpenPz();
    Choose(FOURCC_I420, 160, 120);
    ASSERT_EQ(Set(PROP_ZOOM, 64), STATUS_SUCCESS);
    // Zoom 64 in mode 5 is the whole sensor, so both factors read 64 and both offsets read 0, and
    // NotFullScreenZoom stays clear.
    EXPECT_EQ(Compress(6), 64);
    EXPECT_EQ(Compress(7), 64);
    EXPECT_EQ(Compress(5), 0);
    EXPECT_EQ(Compress(4), 0);
    EXPECT_EQ(NotFullScreenZoom, 0);
}

TEST_F(Pz140, ZoomZeroInModeTwoIsAQuarterAroundPanAndTilt) {
    OpenPz();
    Choose(FOURCC_I420, 320, 240);
    ASSERT_EQ(Set(PROP_ZOOM, 0), STATUS_SUCCESS);
    ASSERT_EQ(Set(PROP_PAN, 320), STATUS_SUCCESS);
    ASSERT_EQ(Set(PROP_TILT, 240), STATUS_SUCCESS);
    // Zoom 0 centred at 320,240 in mode 2 gives a 320x240 window at 160,120, so the pan offset is
    // 160 / 4 = 40 and the tilt offset 120 / 4 = 30, with both factors at 16.
    EXPECT_EQ(Compress(5), 40);
    EXPECT_EQ(Compress(4), 30);
    EXPECT_EQ(Compress(6), 16);
    EXPECT_EQ(Compress(7), 16);
}

TEST_F(Pz140, WindowIsReprogrammedAtFormatChangeAndStreamStart) {
    tqsim::Session& s = OpenPz();
    Choose(FOURCC_I420, 320, 240);
    ASSERT_EQ(Set(PROP_ZOOM, 0), STATUS_SUCCESS);
    ASSERT_EQ(Set(PROP_PAN, 400), STATUS_SUCCESS);
    // Another format: the mode resets the scaler, the window comes back.
    Choose(FOURCC_I420, 160, 120);
    // In 160x120 (mode 5, as pFormat shows) the window is 160 wide, so pan 400 puts it at 320 and
    // the register gets (400 - 80) / 4 = 80.
    EXPECT_EQ(Compress(5), (400 - 80) / 4);
    EXPECT_EQ(Compress(6), 16);
    EXPECT_EQ(tqsim::Session::ModelValue("pFormat"), 0x81289505u);
    // The pan offset is zeroed by hand so that the start can be seen writing it again.
    s.camera().Poke(tqsim::pz140::kCompress, 5, 0);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    EXPECT_EQ(Compress(5), (400 - 80) / 4);
    EXPECT_EQ(Control(6), STATUS_SUCCESS);
}

TEST_F(Pz140, MatrixThreeRunsAutomaticWhiteBalanceWithTheFlagReadingZero) {
    tqsim::Session& s = OpenPz();
    ASSERT_EQ(Set(PROP_WHITEBALANCEFLAG, 0), STATUS_SUCCESS);
    EXPECT_EQ(s.Record()->AutoFlags & AUTOFLAG_WHITEBALANCE, 0u);
    // Matrix 3 turns on the automatic white-balance bit although the flag still reads 0 and its
    // default reads 0 too. Matrix 1 clears the bit again, and the default returns to 1.
    ASSERT_EQ(Set(PROP_MATRIX, 3), STATUS_SUCCESS);
    EXPECT_EQ(Get(PROP_WHITEBALANCEFLAG), 0);
    EXPECT_NE(s.Record()->AutoFlags & AUTOFLAG_WHITEBALANCE, 0u);
    EXPECT_EQ(Get(PROP_WHITEBALANCEFLAG, PRB_KIND_DEFAULT), 0);
    // Back to a plain matrix: the flag the client chose returns.
    ASSERT_EQ(Set(PROP_MATRIX, 1), STATUS_SUCCESS);
    EXPECT_EQ(Get(PROP_WHITEBALANCEFLAG), 0);
    EXPECT_EQ(s.Record()->AutoFlags & AUTOFLAG_WHITEBALANCE, 0u);
    EXPECT_EQ(Get(PROP_WHITEBALANCEFLAG, PRB_KIND_DEFAULT), 1);
}

TEST_F(Pz140, ChannelOneRefusesAutomaticWhiteBalance) {
    tqsim::Session& s = OpenPz(u"TQ4800CH1");
    EXPECT_EQ(s.Record()->ChannelIndex, 1u);
    // Opening channel 1 selects the video input: bit 0x40 of the TV block's register 0 is set, and
    // VideoSource is saved as 1.
    EXPECT_NE(s.camera().Peek(tqsim::pz140::kTv, 0) & 0x40, 0) << "the video input is selected";
    EXPECT_EQ(tqsim::Session::ModelValue("VideoSource"), 1u);
    // The video input refuses automatic white balance. It accepts the exposure flag but never sets
    // its AutoFlags bit, and its contrast default is 4464 instead of 0.
    EXPECT_EQ(Set(PROP_WHITEBALANCEFLAG, 1), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Get(PROP_WHITEBALANCEFLAG), 0);
    EXPECT_EQ(s.Record()->AutoFlags & AUTOFLAG_WHITEBALANCE, 0u);
    EXPECT_EQ(s.Record()->AutoFlags & AUTOFLAG_EXPOSURE, 0u);
    ASSERT_EQ(Set(PROP_EXPOSUREFLAG, 1), STATUS_SUCCESS);
    EXPECT_EQ(s.Record()->AutoFlags & AUTOFLAG_EXPOSURE, 0u) << "always off on the video input";
    EXPECT_EQ(Get(PROP_CONTRAST, PRB_KIND_DEFAULT), 4464);
    // Its settings go to the "TV" values.
    ASSERT_EQ(Set(PROP_BRIGHTNESS, 77), STATUS_SUCCESS);
    ASSERT_EQ(Set(PROP_ZOOM, 12), STATUS_SUCCESS);
    EXPECT_EQ(s.classDriver().CloseChannel(), STATUS_SUCCESS);
    // After the close, the channel-1 settings are stored under the TV names, while the channel-0
    // brightness is untouched.
    EXPECT_EQ(tqsim::Session::ModelValue("TVBrightness"), 77u);
    EXPECT_EQ(tqsim::Session::ModelValue("TVZoom"), 12u);
    EXPECT_NE(tqsim::Session::ModelValue("Brightness"), 77u);
    // Channel 0 puts the camera back and the defaults with it.
    ASSERT_EQ(s.classDriver().OpenChannel(kChannel0), STATUS_SUCCESS);
    // Reopening channel 0 writes 0x0A to the TV block's register 0, clearing bit 0x40, and brings
    // back the channel-0 defaults.
    EXPECT_EQ(s.camera().Peek(tqsim::pz140::kTv, 0), 0x0A);
    EXPECT_EQ(Get(PROP_CONTRAST, PRB_KIND_DEFAULT), 0);
    EXPECT_EQ(Get(PROP_WHITEBALANCEFLAG, PRB_KIND_DEFAULT), 1);
}

TEST_F(Pz140, ChoosingTheFormatAgainWhileStreamingKeepsFramesComing) {
    tqsim::Session& s = OpenPz();
    tqsim::Session::SetModelValue("SnapType", 2);
    Choose(FOURCC_RHS2, 160, 120);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    // SnapType 2 shows as 0x10 in bits 3 and 4 of the picture mode, and choosing the format again
    // while streaming keeps it.
    EXPECT_EQ(USBCAM_LoadPicMode(s.Record()) & 0x18, 0x10u) << "the still size rides in the mode";
    std::vector<uint8_t> frame(ImageSize());
    ULONG_PTR info = 0;
    ASSERT_EQ(ReadFrame(frame, &info, 20000), STATUS_SUCCESS);
    // More than 25 bytes means the frame carried payload beyond the 9-byte header and the 16 bytes
    // of settings that a compressed frame starts with.
    EXPECT_GT(info, 25u);
    Choose(FOURCC_RHS2, 160, 120);
    EXPECT_EQ(USBCAM_LoadPicMode(s.Record()) & 0x18, 0x10u);
    ASSERT_EQ(ReadFrame(frame, &info, 20000), STATUS_SUCCESS);
    EXPECT_GT(info, 25u);
    EXPECT_EQ(Control(6), STATUS_SUCCESS);
}

TEST_F(Pz140, EverySizeStreamsInEveryFormat) {
    OpenPz();
    const uint32_t sizes[6][2] = {{160, 120}, {176, 144}, {240, 180}, {320, 240}, {352, 288}, {640, 480}};
    for (auto& sz : sizes) {
        // Frame buffers are sized for the mode in force at stream start.
        Choose(FOURCC_RHS2, sz[0], sz[1]);
        ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
        for (uint32_t fourcc : {FOURCC_RHS2, FOURCC_I420, 0u}) {
            SCOPED_TRACE(testing::Message() << sz[0] << "x" << sz[1] << " " << fourcc);
            Choose(fourcc, sz[0], sz[1]);
            std::vector<uint8_t> frame = SettledFrame(2);
            if (fourcc == FOURCC_RHS2) {
                // In RHS2 the low three bits of byte 0 are 5 minus the row index, and bytes 9 and
                // 10 carry the default contrast, 0.
                EXPECT_EQ(frame[0] & 7, static_cast<int>(5 - Channel()->FormatIndex)) << sz[0];
                EXPECT_EQ(frame[9] | frame[10] << 8, 0) << "contrast";
            } else if (fourcc == FOURCC_I420) {
                // An I420 frame must show a picture, not the blue of a missing one.
                EXPECT_FALSE(IsBlueI420(frame, sz[0], sz[1])) << sz[0];
            }
        }
        EXPECT_EQ(Control(6), STATUS_SUCCESS);
    }
}

TEST_F(Pz140, ZoomedAndPannedPictureShowsItsWindowOfTheScene) {
    tqsim::Session& s = OpenPz();
    Choose(FOURCC_I420, 320, 240);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    struct Aim { LONG zoom, pan, tilt; };
    for (Aim aim : {Aim{0, 200, 150}, Aim{0, 480, 330}, Aim{40, 320, 240}}) {
        ASSERT_EQ(Set(PROP_ZOOM, aim.zoom), STATUS_SUCCESS);
        ASSERT_EQ(Set(PROP_PAN, aim.pan), STATUS_SUCCESS);
        ASSERT_EQ(Set(PROP_TILT, aim.tilt), STATUS_SUCCESS);
        std::vector<uint8_t> frame = SettledFrame();
        // The window read back from the camera must match the one computed for mode 2 at the same
        // aim: x and y are four times the offsets.
        tqsim::SensorWindow window = tqsim::SensorWindow::FromCamera(s.camera());
        TB140_WINDOW want{};
        ASSERT_TRUE(TB140_PanZoomTiltWindow(0x81289502, 0, aim.zoom, aim.pan, aim.tilt, &want));
        EXPECT_EQ(window.x, want.PanOffset * 4);
        EXPECT_EQ(window.y, want.TiltOffset * 4);
        EXPECT_EQ(window.horizontal, want.Horizontal);
        // Mean absolute difference, over the 320 * 240 luma bytes, between the frame and the
        // static scene sampled through window w.
        auto meanError = [&](const tqsim::SensorWindow& w) {
            std::vector<uint8_t> expect;
            w.Sample(tqsim::StreamScene::Static(), 0, 320, 240, expect);
            double sum = 0;
            for (size_t i = 0; i < 320 * 240; i++) sum += std::abs(int(frame[i]) - int(expect[i]));
            return sum / (320 * 240);
        };
        double here = meanError(window);
        tqsim::SensorWindow elsewhere = window;
        // The comparison window is moved 100 across and 60 down, towards whichever side keeps it
        // non-negative.
        elsewhere.x = window.x >= 100 ? window.x - 100 : window.x + 100;
        elsewhere.y = window.y >= 60 ? window.y - 60 : window.y + 60;
        EXPECT_LT(here, 6.0) << "within the codec's error";
        EXPECT_GT(meanError(elsewhere), here * 2 + 4) << "another part of the scene is told apart";
    }
    EXPECT_EQ(Control(6), STATUS_SUCCESS);
}

TEST_F(Pz140, VideoInputWithoutSignalGivesBluePicturesUntilItLocks) {
    tqsim::Session& s = OpenPz(u"TQ4800CH1");
    Choose(FOURCC_I420, 320, 240);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    std::vector<uint8_t> frame = SettledFrame(2);
    EXPECT_FALSE(IsBlueI420(frame, 320, 240)) << "the bars while locked";
    // With the signal gone, the reads must turn to full-size blue frames within 200 reads,
    // VideoPresent must drop to 0 and TvStatus must read 0. A new lock must then bring back
    // non-blue full frames and VideoPresent 1.
    s.camera().SetDecoderSignal(tqsim::Camera::DecoderSignal::None);
    bool blue = false;
    for (int i = 0; i < 200 && !blue; i++) {
        ULONG_PTR info = 0;
        ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
        blue = info == frame.size() && IsBlueI420(frame, 320, 240);
    }
    EXPECT_TRUE(blue);
    EXPECT_TRUE(WaitUntil([&] { return ReadUCharAcquire(&s.Record()->VideoPresent) == 0; }));
    EXPECT_EQ(s.Record()->TvStatus, 0);
    s.camera().SetDecoderSignal(tqsim::Camera::DecoderSignal::LockedA1);
    bool picture = false;
    for (int i = 0; i < 200 && !picture; i++) {
        ULONG_PTR info = 0;
        ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
        picture = info == frame.size() && !IsBlueI420(frame, 320, 240);
    }
    EXPECT_TRUE(picture);
    EXPECT_TRUE(WaitUntil([&] { return ReadUCharAcquire(&s.Record()->VideoPresent) == 1; }));
    EXPECT_EQ(Control(6), STATUS_SUCCESS);
}

TEST_F(Pz140, StillAtEverySizeCode) {
    tqsim::Session& s = OpenPz();
    for (uint32_t code : {0u, 1u, 2u, 3u}) {
        tqsim::Session::SetModelValue("SnapType", code);
        // Each pass starts the stream, triggers one still through SnapShoot and waits up to 60000
        // for SnapShot to read 1.
        ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
        tqsim::Session::SetModelValue("SnapShoot", 1);
        ASSERT_TRUE(WaitUntil([] { return tqsim::Session::ModelValue("SnapShot") == 1u; }, 60000)) << code;
        std::ifstream f(machine::MapPath("C:\\WINDOWS\\system32\\drivers\\info.dat"), std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The still file holds 30 bytes followed by the samples for that size code: 307200 for
        // code 2, 460800 for code 3 and 614400 otherwise. Its first byte is the code.
        const size_t samples = code == 2 ? 307200 : code == 3 ? 460800 : 614400;
        ASSERT_EQ(file.size(), 30 + samples) << code;
        EXPECT_EQ(file[0], code);
        // StillsSent counts across passes, so it is code + 1 after the pass for that code.
        EXPECT_EQ(s.video().StillsSent(), code + 1);
        // SnapShot is cleared before the next pass so that pass's wait sees a fresh 1.
        tqsim::Session::SetModelValue("SnapShot", 0);
        EXPECT_EQ(Control(6), STATUS_SUCCESS);
    }
    // One camera trigger per code, four in all.
    EXPECT_EQ(s.camera().StillTriggers(), 4u);
}

// ------------------------------------------------------------------ frame delivery

struct Delivered {
    NTSTATUS status;
    ULONG length;
    std::vector<uint8_t> buffer;
};

class Tb140Delivery : public Pz140 {
protected:
    // Delivers `frame` into a buffer of `bufferLength` bytes (the format's
    // image size unless told), as the read worker does.
    Delivered Deliver(std::vector<uint8_t> frame, size_t bufferLength = 0) {
        Delivered d;
        d.buffer.assign(bufferLength ? bufferLength : ImageSize(), 0xEE);
        d.length = static_cast<ULONG>(d.buffer.size());
        USBCAM_LockSettings(session_->Record());
        d.status = TB140_PROP_FrameBufferProcess(session_->Record(), nullptr, frame.data(),
                                                 static_cast<DWORD>(frame.size()), d.buffer.data(), &d.length);
        USBCAM_UnlockSettings(session_->Record());
        return d;
    }

    // A compressed camera frame of this mode with a recognisable payload.
    static std::vector<uint8_t> CameraFrame(size_t payload) {
        // A 9-byte header with its first three bytes set, then payload bytes i * 7 + 3.
        std::vector<uint8_t> f(9 + payload);
        f[0] = 0x05;
        f[1] = 0x01;
        f[2] = 0x12;
        for (size_t i = 0; i < payload; i++) f[9 + i] = static_cast<uint8_t>(i * 7 + 3);
        return f;
    }
};

TEST_F(Tb140Delivery, AWrongSizeIsRefused) {
    OpenPz();
    Choose(FOURCC_RHS2, 160, 120);
    // 28799 is one byte short of the 28800 bytes of this format's image. The refusal zeroes the
    // first seven bytes, leaves the eighth at 0xEE and delivers nothing.
    Delivered d = Deliver(CameraFrame(100), 28799);
    EXPECT_EQ(d.status, STATUS_NO_MEMORY);
    EXPECT_EQ(d.length, 0u);
    EXPECT_EQ(std::vector<uint8_t>(d.buffer.begin(), d.buffer.begin() + 8),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0xEE}));
    // From RHS2 to RGB24 the whole buffer is cleared.
    ASSERT_TRUE(NT_SUCCESS(SetFormat(0, 160, 120)));
    d = Deliver(CameraFrame(100), 100);
    EXPECT_EQ(d.status, STATUS_NO_MEMORY);
    EXPECT_EQ(d.buffer, std::vector<uint8_t>(100, 0));
}

TEST_F(Tb140Delivery, ANullFrameBecomesTheBluePictureOfTheFormat) {
    OpenPz();
    std::vector<uint8_t> null(500, 0);
    // A null frame is one that starts with the seven bytes of USBCAM_NullFrameMarker.
    std::memcpy(null.data(), USBCAM_NullFrameMarker, 7);
    Choose(FOURCC_I420, 160, 120);
    Delivered d = Deliver(null);
    EXPECT_EQ(d.status, STATUS_SUCCESS);
    // In I420 the null frame becomes a full 28800-byte blue picture; in RHS2 it becomes an 8-byte
    // frame that starts with the marker.
    EXPECT_EQ(d.length, 28800u);
    EXPECT_TRUE(IsBlueI420(d.buffer, 160, 120));
    Choose(FOURCC_RHS2, 160, 120);
    d = Deliver(null);
    EXPECT_EQ(d.length, 8u);
    EXPECT_EQ(std::memcmp(d.buffer.data(), USBCAM_NullFrameMarker, 7), 0);
}

TEST_F(Tb140Delivery, CompressedFramesPassWithTheSettingsAfterTheirHeader) {
    OpenPz();
    Choose(FOURCC_RHS2, 160, 120);
    ASSERT_EQ(Set(PROP_CONTRAST, 0x1234), STATUS_SUCCESS);
    ASSERT_EQ(Set(PROP_GAMMA, 7), STATUS_SUCCESS);
    std::vector<uint8_t> frame = CameraFrame(1000);
    Delivered d = Deliver(frame);
    EXPECT_EQ(d.status, STATUS_SUCCESS);
    EXPECT_EQ(d.length, 25u + 1000u) << "header, settings and the whole payload";
    EXPECT_EQ(std::vector<uint8_t>(d.buffer.begin(), d.buffer.begin() + 9),
              std::vector<uint8_t>(frame.begin(), frame.begin() + 9));
    // Contrast 0x1234 goes little-endian into bytes 9 and 10 and gamma into byte 11. Bytes 12 to
    // 24 are zero, and the payload follows from byte 25: 25 + 1000 = 1025 bytes.
    EXPECT_EQ(d.buffer[9], 0x34);
    EXPECT_EQ(d.buffer[10], 0x12);
    EXPECT_EQ(d.buffer[11], 7);
    EXPECT_EQ(std::vector<uint8_t>(d.buffer.begin() + 12, d.buffer.begin() + 25), std::vector<uint8_t>(13, 0));
    EXPECT_EQ(std::vector<uint8_t>(d.buffer.begin() + 25, d.buffer.begin() + 1025),
              std::vector<uint8_t>(frame.begin() + 9, frame.end()));
    // A frame longer than the picture is cut at the buffer.
    d = Deliver(CameraFrame(40000));
    // A payload of 40000 is cut at the 28800 bytes of the buffer.
    EXPECT_EQ(d.length, 28800u);
}

TEST_F(Tb140Delivery, RawFramesCarryTheSettingsInTheirLowBits) {
    tqsim::Session& s = OpenPz();
    Choose(FOURCC_RHS2, 160, 120);
    // 0xA5C3 is above the contrast maximum of 10000.
    ASSERT_EQ(Set(PROP_CONTRAST, 0xA5C3), STATUS_INVALID_PARAMETER) << "out of range";
    ASSERT_EQ(Set(PROP_CONTRAST, 9999), STATUS_SUCCESS);
    ASSERT_EQ(Set(PROP_GAMMA, 5), STATUS_SUCCESS);
    // Clearing bit 0x100 of the picture mode makes the next frame raw.
    USBCAM_StorePicMode(s.Record(), USBCAM_LoadPicMode(s.Record()) & ~0x100u);  // a raw mode
    std::vector<uint8_t> frame(9 + 28800);
    for (size_t i = 9; i < frame.size(); i++) frame[i] = 0xFF;
    Delivered d = Deliver(frame);
    EXPECT_EQ(d.status, STATUS_SUCCESS);
    EXPECT_EQ(d.length, 28800u);
    // A raw frame of all 0xFF keeps byte 0 and has bit 0 of byte 1 cleared. It then carries the
    // contrast in bit 0 of bytes 2 to 17 and the gamma in bit 0 of bytes 18 to 25, least
    // significant bit first; byte 26 is untouched picture.
    EXPECT_EQ(d.buffer[0], 0xFF);
    EXPECT_EQ(d.buffer[1], 0xFE) << "not compressed";
    LONG contrast = 0, gamma = 0;
    for (int i = 0; i < 16; i++) contrast |= (d.buffer[2 + i] & 1) << i;
    for (int i = 0; i < 8; i++) gamma |= (d.buffer[18 + i] & 1) << i;
    EXPECT_EQ(contrast, 9999);
    EXPECT_EQ(gamma, 5);
    EXPECT_EQ(d.buffer[26], 0xFF);
    // A frame shorter than the picture: what it lacks stays clear instead of
    // coming from beyond it.
    d = Deliver(std::vector<uint8_t>(9 + 1000, 0x77));
    EXPECT_EQ(d.length, 28800u);
    // The 1000 bytes present are copied, and the rest of the 28800 is zero.
    EXPECT_EQ(d.buffer[999], 0x77);
    EXPECT_EQ(d.buffer[1000], 0);
    EXPECT_EQ(d.buffer[28799], 0);
}

TEST_F(Tb140Delivery, BetweenTheCameraFormatAndI420TheOldFormatStaysUntilChosenAgain) {
    OpenPz();
    Choose(FOURCC_RHS2, 160, 120);
    ASSERT_TRUE(NT_SUCCESS(SetFormat(FOURCC_I420, 160, 120)));
    // Setting I420 once leaves PrevFormat at 0, and the three deliveries keep giving 125-byte
    // camera frames (25 + 100) without moving it. The second choice makes it equal to the current
    // row.
    EXPECT_EQ(Channel()->PrevFormat, 0u);
    for (int i = 0; i < 3; i++) {
        Delivered d = Deliver(CameraFrame(100));
        EXPECT_EQ(d.length, 125u) << "still the camera's format";
        EXPECT_EQ(Channel()->PrevFormat, 0u);
    }
    ASSERT_TRUE(NT_SUCCESS(SetFormat(FOURCC_I420, 160, 120)));
    EXPECT_EQ(Channel()->PrevFormat, Channel()->FormatIndex);
}

TEST_F(Tb140Delivery, GammaOnTheVideoInputKeepsTheChipContrast) {
    tqsim::Session& s = OpenPz(u"TQ4800CH1");
    ASSERT_EQ(Set(PROP_CONTRAST, 5000), STATUS_SUCCESS);
    s.camera().ClearDecoderWrites();
    ASSERT_EQ(Set(PROP_GAMMA, 3), STATUS_SUCCESS);
    // The decoder's contrast (sub-address 11) is programmed with the
    // channel's Contrast, not with the gamma value.
    auto writes = s.camera().DecoderWrites();
    ASSERT_FALSE(writes.empty());
    // The last decoder write is to sub-address 11, with 5000 * 56 / 10000 + 71 = 28 + 71 = 99
    // computed from the contrast, and ContrastValue still holds 5000.
    EXPECT_EQ(writes.back(), (std::pair<uint8_t, uint8_t>{11, static_cast<uint8_t>(5000 * 56 / 10000 + 71)}));
    EXPECT_EQ(ContrastValue, 5000);
}

TEST_F(Tb140Delivery, InputSwitchWaitsASecondForTheI2cLock) {
    tqsim::Session& s = OpenPz();
    PDEVICE_EXTENSION ext = s.Record();
    // Waiting on I2cLock takes it, so it stays unavailable for the call below until KeSetEvent
    // releases it.
    KeWaitForSingleObject(&ext->I2cLock, Executive, KernelMode, FALSE, nullptr);  // someone holds it
    int64_t before = ntsim::Now100ns();
    USBCAM_LockSettings(ext);
    NTSTATUS st = TB140_PROP_SetVideoCCD(ext, nullptr);
    USBCAM_UnlockSettings(ext);
    // With the lock held elsewhere, the input switch gives up with STATUS_TIMEOUT after at least a
    // second (1000 * 10000 ticks); once the event is set again, it succeeds.
    EXPECT_EQ(st, STATUS_TIMEOUT);
    EXPECT_GE(ntsim::Now100ns() - before, 1000 * 10000);
    KeSetEvent(&ext->I2cLock, IO_NO_INCREMENT, FALSE);
    USBCAM_LockSettings(ext);
    st = TB140_PROP_SetVideoCCD(ext, nullptr);
    USBCAM_UnlockSettings(ext);
    EXPECT_EQ(st, STATUS_SUCCESS);
}

}  // namespace
}  // namespace tqtest
