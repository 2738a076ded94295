// Channels, formats, properties and frame delivery through the class driver,
// on the simulated camera.
#include "stream_fixture.h"

namespace tqtest {
namespace {

using tqsim::Variant;

class Channels : public StreamTest {
protected:
    void SetUp() override { ntsim::SetClockScale(8.0); }
};

TEST_F(Channels, OpenRefusesBadNamesAndASecondOpen) {
    tqsim::Session& s = NewSession();
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    // Each refused name differs from a good channel name by one character too many, one too few or
    // a two-digit suffix. Each gets STATUS_NOT_SUPPORTED, and none marks a channel open.
    EXPECT_EQ(s.classDriver().OpenChannel(u"TQ4800CH2"), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(s.classDriver().OpenChannel(u"TQ4800CH"), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(s.classDriver().OpenChannel(u"TQ4800CH00"), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(s.Record()->ChannelOpen, 0);
    ASSERT_EQ(s.classDriver().OpenChannel(kChannel0), STATUS_SUCCESS);
    // PlugAndStart already left one open on the device record, so the channel's open brings
    // OpenCount to 2, and the close at the end brings it back to 1.
    EXPECT_EQ(s.Record()->OpenCount, 2);
    // An opened channel record starts with the four bytes "RHCH", compared as raw bytes.
    EXPECT_EQ(std::memcmp(Channel()->Signature, "RHCH", 4), 0);
    // A second client: the class driver would hand it its own channel record.
    CHANNEL_EXTENSION other{};
    std::u16string name = u"TQ4800CH0";
    // UNICODE_STRING lengths count bytes: the nine UTF-16 units of the name give 18 for both
    // Length and MaximumLength, which leaves no room for a terminator.
    UNICODE_STRING us{18, 18, name.data()};
    int64_t before = ntsim::Now100ns();
    // The open entry is called directly with a fresh CHANNEL_EXTENSION while channel 0 is open. It
    // must refuse with STATUS_DEVICE_BUSY, and the clock check after it expects the refusal to
    // come only after at least 40 ms of waiting.
    EXPECT_EQ(IMGCLS_OpenChannel(s.Record(), nullptr, &other, &us), STATUS_DEVICE_BUSY);
    EXPECT_GE(ntsim::Now100ns() - before, 40 * 10000);
    // A refused open must leave the count where it was.
    EXPECT_EQ(s.Record()->OpenCount, 2);
    EXPECT_EQ(s.classDriver().CloseChannel(), STATUS_SUCCESS);
    EXPECT_EQ(s.Record()->OpenCount, 1);
    EXPECT_EQ(s.Record()->ChannelOpen, 0);
}

TEST_F(Channels, ControlFunctionsWithoutEffectAndRefused) {
    Open();
    // Control codes as this file uses them: 1 reads a property block, 2 writes one, 5 starts
    // streaming and 6 stops it. Here 0 and 8 are accepted with no effect, 7 and 9 are refused, and
    // 1 without a block is an invalid parameter.
    EXPECT_EQ(Control(0), STATUS_SUCCESS);
    EXPECT_EQ(Control(8), STATUS_SUCCESS);
    EXPECT_EQ(Control(7), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Control(9), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Control(1), STATUS_INVALID_PARAMETER) << "no request block";
}

TEST_F(Channels, StartWhileStreamingAndStopWhileNot) {
    tqsim::Session& s = Open();
    DWORD instance = s.Record()->Instance;
    // A stop without a start still returns success; the only trace it leaves is the
    // LER_STOP_NOT_STREAMING bit in this instance's l_error word.
    EXPECT_EQ(Control(6), STATUS_SUCCESS) << "stop of a channel that never started";
    EXPECT_NE(l_error[instance] & LER_STOP_NOT_STREAMING, 0u);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    PVOID stream = s.Record()->Stream;
    // A second start likewise succeeds and sets LER_STREAM_WHILE_STREAMING, and the stream pointer
    // taken before it must stay the same.
    EXPECT_EQ(Control(5), STATUS_SUCCESS);
    EXPECT_NE(l_error[instance] & LER_STREAM_WHILE_STREAMING, 0u);
    EXPECT_EQ(s.Record()->Stream, stream) << "a second start changes nothing";
    // The stop has to clear both the channel's ChanStreaming and the simulated camera's stream
    // enable.
    EXPECT_EQ(Control(6), STATUS_SUCCESS);
    EXPECT_EQ(Channel()->ChanStreaming, 0);
    EXPECT_FALSE(s.camera().StreamEnabled());
}

TEST_F(Channels, PropertyRangesDefaultsAndKinds) {
    Open();
    // A range read of brightness reports type 4 and one entry, whose five LONGs are compared as a
    // whole.
    PropertyBlock range(PROP_BRIGHTNESS, PRB_KIND_RANGE);
    ASSERT_EQ(Control(1, &range), STATUS_SUCCESS);
    EXPECT_EQ(range.Get(PRB_TYPE), 4u);
    EXPECT_EQ(range.Get(PRB_COUNT), 1u);
    EXPECT_EQ((std::vector<LONG>{range.Value(0), range.Value(1), range.Value(2), range.Value(3), range.Value(4)}),
              (std::vector<LONG>{0, 255, 0, 255, 1}));
    // Each row gives a property's default and its largest accepted value. The loop checks the
    // default read and that max + 1 and -1 are refused, so each range is 0 to max inclusive; for
    // example, hue accepts 359 and refuses 360.
    const struct { ULONG id; LONG def; LONG max; } props[] = {
        {PROP_BRIGHTNESS, 135, 255}, {PROP_CONTRAST, 0, 10000}, {PROP_HUE, 180, 359}, {PROP_SATURATION, 300, 400},
        {PROP_WHITEBALANCE, 10, 20}, {PROP_GAMMA, 0, 9},        {PROP_SHARPNESS, 0, 3}, {PROP_EXPOSUREFLAG, 1, 1},
        {PROP_WHITEBALANCEFLAG, 1, 1}, {PROP_FLICKER60, 1, 1},
    };
    for (auto& p : props) {
        EXPECT_EQ(Get(p.id, PRB_KIND_DEFAULT), p.def) << p.id;
        EXPECT_EQ(Set(p.id, p.max + 1), STATUS_INVALID_PARAMETER) << p.id;
        EXPECT_EQ(Set(p.id, -1), STATUS_INVALID_PARAMETER) << p.id;
    }
    EXPECT_EQ(Set(PROP_HUE, 360), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Set(PROP_HUE, 359), STATUS_SUCCESS);
    EXPECT_EQ(Get(PROP_HUE), 359);
    // A write of another kind succeeds and changes nothing.
    PropertyBlock other(PROP_HUE, PRB_KIND_DEFAULT);
    other.Put(40, 10);
    // A write block of the default kind is answered with success, yet hue reads back as the 359
    // set before.
    EXPECT_EQ(Control(2, &other), STATUS_SUCCESS);
    EXPECT_EQ(Get(PROP_HUE), 359);
    // Unsupported identifiers and kinds; identifiers from 1024 are ignored.
    PropertyBlock zoom(17);
    // Identifier 17 is refused for reading and for writing alike, and kind 3 is refused even for
    // hue.
    EXPECT_EQ(Control(1, &zoom), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Set(17, 1), STATUS_NOT_SUPPORTED);
    PropertyBlock kind3(PROP_HUE, 3);
    EXPECT_EQ(Control(1, &kind3), STATUS_NOT_SUPPORTED);
    PropertyBlock high(1024);
    EXPECT_EQ(Control(1, &high), STATUS_SUCCESS);
    // Frame rates: the list, its default and the current value.
    PropertyBlock rates(PROP_FRAMERATE, PRB_KIND_RANGE);
    ASSERT_EQ(Control(1, &rates), STATUS_SUCCESS);
    // Seven rates are listed, with 30 last; the default is also 30, while the current value
    // differs from it.
    EXPECT_EQ(rates.Get(PRB_COUNT), 7u);
    EXPECT_EQ(rates.Value(6), 30);
    EXPECT_EQ(Get(PROP_FRAMERATE, PRB_KIND_DEFAULT), 30);
    EXPECT_EQ(Get(PROP_FRAMERATE), 25) << "the registry's FrameRate";
}

TEST_F(Channels, ATooSmallReadAsksForTheRoomItNeeds) {
    Open();
    PropertyBlock table(PROP_FORMAT, PRB_KIND_RANGE, 100);
    ULONG_PTR info = 0;
    // A 100-byte block is too small for the format table. The read returns STATUS_NO_MEMORY,
    // writes the size it needs into PRB_CAPACITY (960, that is 24 rows of 40 bytes), and reports
    // only the 100 bytes it was given.
    EXPECT_EQ(session_->classDriver().Control(1, table.data(), &info), STATUS_NO_MEMORY);
    EXPECT_EQ(table.Get(PRB_CAPACITY), 960u);
    EXPECT_EQ(info, 100u);
    PropertyBlock all(PROP_FORMAT, PRB_KIND_RANGE, 960);
    // With room for 960 the read succeeds and reports 1000 bytes: the 40-byte block header plus
    // the 960-byte table, of type 5 with 24 rows.
    ASSERT_EQ(session_->classDriver().Control(1, all.data(), &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 1000u);
    EXPECT_EQ(all.Get(PRB_TYPE), 5u);
    EXPECT_EQ(all.Get(PRB_COUNT), 24u);
    // Row 23: 640x480 RGB24.
    EXPECT_EQ(all.Get(40 + 23 * 40 + 4), 640u);
    EXPECT_EQ(all.Get(40 + 23 * 40 + 16), 0u);
    EXPECT_EQ(all.Get(40 + 23 * 40 + 20), 921600u);
    EXPECT_EQ(all.Get(40 + 12 * 40 + 16), FOURCC_I420);
}

TEST_F(Channels, FormatSelectionByHeader) {
    tqsim::Session& s = Open();
    // RHC2 at 352x288 selects row 4 and programs the picture mode shown.
    EXPECT_EQ(SetFormat(FOURCC_RHC2, 352, 288), STATUS_SUCCESS);
    EXPECT_EQ(Channel()->FormatIndex, 4u);
    EXPECT_EQ(s.Record()->PicMode, 0x01289501u) << "352x288 comes from the 320x240 mode";
    EXPECT_EQ(SetFormat(FOURCC_I420, 200, 100), STATUS_SUCCESS) << "no such row: nothing changes";
    EXPECT_EQ(Channel()->FormatIndex, 4u);
    // Setting the row in force reprograms nothing but recomputes the limit.
    ASSERT_EQ(Control(3), STATUS_SUCCESS);
    s.bus().ClearTrace();
    // MaxPackets is forced to 1 so that the recompute done by setting the same row again shows as
    // a larger value. The trace, cleared just before, must then hold no CTRL OUT entry.
    s.Record()->MaxPackets = 1;
    EXPECT_EQ(SetFormat(FOURCC_RHC2, 352, 288), STATUS_SUCCESS);
    EXPECT_GT(s.Record()->MaxPackets, 1u);
    EXPECT_TRUE(Matching(s.bus().Trace(), "CTRL OUT").empty());
}

TEST_F(Channels, ARegistryFormatOutOfRangeOpensRowZero) {
    tqsim::Session& s = NewSession();
    ASSERT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
    // Format 24 is one past the last of the 24 rows (0 to 23), so the open falls back to row 0; 15
    // is in range and is used as it is.
    USBREG_WriteDefaultRegistrysEx(-1);
    tqsim::Session::SetModelValue("Format", 24);
    ASSERT_EQ(s.classDriver().OpenChannel(kChannel0), STATUS_SUCCESS);
    EXPECT_EQ(Channel()->FormatIndex, 0u);
    ASSERT_EQ(s.classDriver().CloseChannel(), STATUS_SUCCESS);
    tqsim::Session::SetModelValue("Format", 15);
    ASSERT_EQ(s.classDriver().OpenChannel(kChannel0), STATUS_SUCCESS);
    EXPECT_EQ(Channel()->FormatIndex, 15u);
}

TEST_F(Channels, SettingsAreRestoredAtOpenAndSavedAtClose) {
    tqsim::Session& s = Open();
    ASSERT_EQ(Set(PROP_BRIGHTNESS, 99), STATUS_SUCCESS);
    ASSERT_EQ(Set(PROP_CONTRAST, 4321), STATUS_SUCCESS);
    // FourCC 0 at 320x240 is row 21, which is what Format holds after the close.
    ASSERT_EQ(SetFormat(0, 320, 240), STATUS_SUCCESS);
    // Closing the channel writes brightness, contrast and format back to the model's values, and
    // the open below reads them into the new channel.
    ASSERT_EQ(s.classDriver().CloseChannel(), STATUS_SUCCESS);
    EXPECT_EQ(tqsim::Session::ModelValue("Brightness"), 99u);
    EXPECT_EQ(tqsim::Session::ModelValue("Contrast"), 4321u);
    EXPECT_EQ(tqsim::Session::ModelValue("Format"), 21u);
    ASSERT_EQ(s.classDriver().OpenChannel(kChannel0), STATUS_SUCCESS);
    EXPECT_EQ(Get(PROP_BRIGHTNESS), 99);
    EXPECT_EQ(Get(PROP_CONTRAST), 4321);
    EXPECT_EQ(Channel()->FormatIndex, 21u);
}

TEST_F(Channels, WhiteBalanceFlagOnProgramsTheDefaults) {
    Open();
    // Automatic white balance is switched off first so that hue, saturation and white balance can
    // be set by hand; HueValue shows the hue last programmed, 90.
    ASSERT_EQ(Set(PROP_WHITEBALANCEFLAG, 0), STATUS_SUCCESS);
    ASSERT_EQ(Set(PROP_HUE, 90), STATUS_SUCCESS);
    ASSERT_EQ(Set(PROP_SATURATION, 150), STATUS_SUCCESS);
    ASSERT_EQ(Set(PROP_WHITEBALANCE, 4), STATUS_SUCCESS);
    EXPECT_EQ(HueValue, 90);
    // Turning the flag back on programs the defaults from the property table (white balance 10,
    // saturation 300, hue 180) and sets the white-balance bit in AutoFlags.
    ASSERT_EQ(Set(PROP_WHITEBALANCEFLAG, 1), STATUS_SUCCESS);
    EXPECT_EQ(WBValue, 10);
    EXPECT_EQ(SaturationValue, 300);
    EXPECT_EQ(HueValue, 180);
    EXPECT_EQ(Get(PROP_HUE), 90) << "the channel keeps its own values";
    EXPECT_EQ(session_->Record()->AutoFlags & AUTOFLAG_WHITEBALANCE, static_cast<DWORD>(AUTOFLAG_WHITEBALANCE));
    // Clearing the exposure flag clears its AutoFlags bit in the same way.
    ASSERT_EQ(Set(PROP_EXPOSUREFLAG, 0), STATUS_SUCCESS);
    EXPECT_EQ(session_->Record()->AutoFlags & AUTOFLAG_EXPOSURE, 0u);
}

// ---------------------------------------------------------------- delivery

TEST_F(Channels, AReadBeforeStartFailsAndAfterStartWaitsForAFrame) {
    Open();
    ASSERT_EQ(SetFormat(0, 160, 120), STATUS_SUCCESS);
    std::vector<uint8_t> frame(160 * 120 * 3);
    // FourCC 0 at 160x120 needs 160 * 120 * 3 bytes. A read before start fails with
    // STATUS_UNSUCCESSFUL; after start the read waits for a frame and reports the full size.
    EXPECT_EQ(ReadFrame(frame), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    ULONG_PTR info = 0;
    EXPECT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, frame.size());
}

TEST_F(Channels, ABufferOneByteShortIsRefusedAndMarked) {
    Open();
    ASSERT_EQ(SetFormat(FOURCC_I420, 320, 240), STATUS_SUCCESS);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    // I420 at 320x240 needs 320 * 240 * 3 / 2 = 115200 bytes; this buffer has 115199, all 0xAB.
    std::vector<uint8_t> frame(320 * 240 * 3 / 2 - 1, 0xAB);
    ULONG_PTR info = 99;
    // The refusal resets the information from 99 to 0 and writes only the seven-byte pattern 0 to
    // 6 at the start; byte 7 keeps its fill.
    EXPECT_EQ(ReadFrame(frame, &info), STATUS_NO_MEMORY);
    EXPECT_EQ(info, 0u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 7), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(frame[7], 0xAB);
}

TEST_F(Channels, AChangeFromRhc2ToI420DeliversOneFrameInTheOldFormat) {
    Open();
    ASSERT_EQ(SetFormat(FOURCC_RHC2, 320, 240), STATUS_SUCCESS);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    std::vector<uint8_t> frame(320 * 240 * 3 / 2);
    ULONG_PTR info = 0;
    ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
    ASSERT_EQ(SetFormat(FOURCC_I420, 320, 240), STATUS_SUCCESS);
    // The first read after the switch to I420 still passes an RHC2 frame through: it is shorter
    // than the I420 size and has bit 0 of byte 2 set. Only the next read delivers a decoded frame
    // of the full size.
    ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
    EXPECT_LT(info, frame.size());
    EXPECT_EQ(frame[2] & 1, 1) << "a pass-through frame carries the compressed-frame mark";
    ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, frame.size());
    EXPECT_EQ(frame[2] & 1, 0) << "a decoded frame never does";
}

TEST_F(Channels, PassThroughCarriesContrastAndGamma) {
    Open();
    ASSERT_EQ(Set(PROP_CONTRAST, 5000), STATUS_SUCCESS);
    ASSERT_EQ(Set(PROP_GAMMA, 7), STATUS_SUCCESS);
    ASSERT_EQ(SetFormat(FOURCC_RHC2, 640, 480), STATUS_SUCCESS);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    std::vector<uint8_t> frame(640 * 480 * 3 / 2);
    ULONG_PTR info = 0;
    ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
    ASSERT_GT(info, 7u);
    // With gamma 7 and contrast 5000, byte 0 carries the gamma in its high nibble and 5 in bits 1
    // to 3. Bytes 2 and 3 hold, little-endian, the contrast shifted left with bit 0 set: (5000 <<
    // 1) | 1 = 10001.
    EXPECT_EQ(frame[0] >> 4, 7);
    EXPECT_EQ((frame[0] >> 1) & 7, 5);
    EXPECT_EQ((frame[2] | frame[3] << 8), (5000 << 1) | 1);
}

TEST_F(Channels, NoPictureSourceAndDeadTransfersGiveNullFrames) {
    tqsim::Session& s = Open();
    StartIn(FOURCC_I420, 160, 120);
    std::vector<uint8_t> frame(160 * 120 * 3 / 2);
    // Both transfers die and nothing revives them without a picture source.
    // (The poll routine would report the base camera's source present again.)
    USBSTI_Stop(s.Fdo());
    // VideoPresent is cleared with release ordering so the transfer path sees no picture source.
    // Then both iso transfers are made to fail, and the test waits until TransfersRunning reads
    // false.
    WriteUCharRelease(&s.Record()->VideoPresent, 0);
    s.bus().FailIsoTransfers(2);
    ASSERT_TRUE(WaitUntil([&] { return !ReadUCharAcquire(&s.Record()->TransfersRunning); }));
    ULONG_PTR info = 0;
    ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);  // the last real frame, if one was waiting
    // The base model's decoder has no picture for a null frame: the read
    // completes, empty, and the stream is not revived.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
        // Each of the three later reads completes with success and zero bytes.
        EXPECT_EQ(info, 0u);
    }
    EXPECT_FALSE(ReadUCharAcquire(&s.Record()->TransfersRunning));
    // Nothing reset the pipe after the failure: TransfersRunning stays false, and the trace holds
    // only the RESET_PIPE from the start.
    EXPECT_EQ(Matching(s.bus().Trace(), "RESET_PIPE").size(), 1u) << "only the one at start";
}

TEST_F(Channels, OneTransferFailingLeavesTheOtherCarryingTheStream) {
    tqsim::Session& s = Open();
    StartIn(FOURCC_I420, 160, 120);
    // With one of the two transfers failing, Pending drops to 1. Three reads still each return a
    // full frame, and the surviving transfer keeps running with Pending still at 1.
    s.bus().FailIsoTransfers(1);
    auto* stream = static_cast<PUSBCAM_STREAM>(s.Record()->Stream);
    ASSERT_TRUE(WaitUntil([&] { return InterlockedCompareExchange(&stream->Pending, 0, 0) == 1; }));
    std::vector<uint8_t> frame(160 * 120 * 3 / 2);
    ULONG_PTR info = 0;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
        EXPECT_EQ(info, frame.size());
    }
    EXPECT_TRUE(ReadUCharAcquire(&s.Record()->TransfersRunning));
    EXPECT_EQ(InterlockedCompareExchange(&stream->Pending, 0, 0), 1);
}

TEST_F(Channels, BothTransfersDeadRestartAfterTwoSeconds) {
    tqsim::Session& s = Open();
    StartIn(FOURCC_I420, 160, 120);
    // Taken before the failure, so a slow test thread can only lengthen what
    // it measures, never shorten the driver's pause.
    int64_t before = ntsim::Now100ns();
    s.bus().FailIsoTransfers(2);
    ASSERT_TRUE(WaitUntil([&] { return !ReadUCharAcquire(&s.Record()->TransfersRunning); }));
    // A frame finished before the failure may still be handed out; the read
    // after it is the one that waits for the restart.
    std::vector<uint8_t> frame(160 * 120 * 3 / 2);
    ULONG_PTR info = 0;
    // At most three reads, stopping as soon as a second RESET_PIPE appears. Every read in the loop
    // must return a full frame; the last one is the read that waited for the restart.
    for (int i = 0; i < 3 && Matching(s.bus().Trace(), "RESET_PIPE").size() < 2; i++) {
        ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
        EXPECT_EQ(info, frame.size());
    }
    EXPECT_EQ(Matching(s.bus().Trace(), "RESET_PIPE").size(), 2u) << "at start and at the restart";
    // The restart must have come at least two seconds after the failure was triggered, that is
    // 2000 * 10000 ticks of 100 ns.
    EXPECT_GE(ntsim::Now100ns() - before, 2000 * 10000LL);
    ASSERT_EQ(ReadFrame(frame, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, frame.size()) << "the restarted stream delivers whole frames";
}

TEST_F(Channels, StopCompletesTheWaitingReadAndTheQueuedOnes) {
    tqsim::Session& s = Open();
    // NoPicture keeps any frame from completing, so all five reads stay pending until the stop.
    s.video().SetFault(tqsim::VideoStream::Fault::NoPicture);
    ASSERT_EQ(SetFormat(FOURCC_I420, 160, 120), STATUS_SUCCESS);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    std::vector<std::vector<uint8_t>> buffers(5, std::vector<uint8_t>(160 * 120 * 3 / 2, 0xCD));
    std::vector<std::unique_ptr<imgcls::ClassDriver::Read>> reads;
    for (auto& b : buffers) reads.push_back(s.classDriver().StartRead(b.data(), static_cast<ULONG>(b.size())));
    // The worker holds the first read; the rest wait in the queue.
    ASSERT_TRUE(WaitUntil([&] { return KeReadStateSemaphore(&s.Record()->ReadSemaphore) == 4; }));
    ASSERT_EQ(Control(6), STATUS_SUCCESS);
    for (size_t i = 0; i < reads.size(); i++) {
        ASSERT_TRUE(imgcls::ClassDriver::WaitRead(*reads[i], 1000));
        EXPECT_EQ(reads[i]->completions, 1);
        // The read the worker held ends with STATUS_TIMEOUT and the queued ones with
        // STATUS_NO_MEMORY. Each completes exactly once, reports no bytes, and has the seven-byte
        // pattern written at its start over the 0xCD fill.
        EXPECT_EQ(reads[i]->status, i == 0 ? STATUS_TIMEOUT : STATUS_NO_MEMORY) << i;
        EXPECT_EQ(reads[i]->information, 0u);
        EXPECT_EQ(std::vector<uint8_t>(buffers[i].begin(), buffers[i].begin() + 7),
                  (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(buffers[i][100], 0) << "the rest of the buffer is cleared";
    }
}

TEST_F(Channels, StepWithoutChangesProgramsNothingAndAChangeIsApplied) {
    tqsim::Session& s = Open();
    // Both automatic flags are cleared on the channel and then written as 0 to the model values,
    // so that when Step is bumped the stored settings equal the channel's and there is nothing to
    // program.
    ASSERT_EQ(Set(PROP_EXPOSUREFLAG, 0), STATUS_SUCCESS);
    ASSERT_EQ(Set(PROP_WHITEBALANCEFLAG, 0), STATUS_SUCCESS);
    ASSERT_EQ(SetFormat(FOURCC_I420, 160, 120), STATUS_SUCCESS);
    ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
    std::vector<uint8_t> frame(160 * 120 * 3 / 2);
    ASSERT_EQ(ReadFrame(frame), STATUS_SUCCESS);
    // The client saves the settings it shows, then bumps Step.
    tqsim::Session::SetModelValue("ExposureFlag", 0);
    tqsim::Session::SetModelValue("WhiteBalanceFlag", 0);
    s.bus().ClearTrace();
    tqsim::Session::SetModelValue("Step", 1);
    ASSERT_EQ(ReadFrame(frame), STATUS_SUCCESS);
    // The step is applied after a read. The wait ends once LastStep matches and SettingsDirty is
    // clear, and the trace since it was cleared must hold no CTRL OUT.
    ASSERT_TRUE(WaitUntil([&] { return Channel()->LastStep == 1 && !ReadUCharAcquire(&s.Record()->SettingsDirty); }));
    EXPECT_TRUE(Matching(s.bus().Trace(), "CTRL OUT").empty());
    // Now a real change: brightness reaches the chip and is recorded.
    tqsim::Session::SetModelValue("Brightness", 100);
    tqsim::Session::SetModelValue("Step", 2);
    ASSERT_EQ(ReadFrame(frame), STATUS_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return Channel()->LastStep == 2 && !ReadUCharAcquire(&s.Record()->SettingsDirty); }));
    // A brightness of 100 saved with Step 2 reaches both the channel's property and
    // BrightnessValue.
    EXPECT_EQ(Get(PROP_BRIGHTNESS), 100);
    EXPECT_EQ(BrightnessValue, 100);
}

}  // namespace
}  // namespace tqtest
