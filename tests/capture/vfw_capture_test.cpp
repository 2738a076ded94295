// The capture declarations: message numbers, record layouts, the driver list
// and the answers of a machine without audio input.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/vfw/vfw.h"

namespace {

TEST(CaptureMessages, HaveThePlatformsNumbers) {
    const struct { UINT message; UINT value; } table[] = {
        {WM_CAP_START, 0x400},
        {WM_CAP_SET_CALLBACK_ERRORA, 0x402},       {WM_CAP_SET_CALLBACK_YIELD, 0x404},
        {WM_CAP_SET_CALLBACK_FRAME, 0x405},        {WM_CAP_DRIVER_CONNECT, 0x40A},
        {WM_CAP_DRIVER_DISCONNECT, 0x40B},         {WM_CAP_DRIVER_GET_NAMEA, 0x40C},
        {WM_CAP_DRIVER_GET_VERSIONA, 0x40D},       {WM_CAP_DRIVER_GET_CAPS, 0x40E},
        {WM_CAP_FILE_SAVEDIBA, 0x419},             {WM_CAP_SET_AUDIOFORMAT, 0x423},
        {WM_CAP_GET_AUDIOFORMAT, 0x424},           {WM_CAP_DLG_VIDEOFORMAT, 0x429},
        {WM_CAP_DLG_VIDEOSOURCE, 0x42A},           {WM_CAP_GET_VIDEOFORMAT, 0x42C},
        {WM_CAP_SET_VIDEOFORMAT, 0x42D},           {WM_CAP_SET_PREVIEW, 0x432},
        {WM_CAP_SET_OVERLAY, 0x433},               {WM_CAP_SET_PREVIEWRATE, 0x434},
        {WM_CAP_SET_SCALE, 0x435},                 {WM_CAP_GET_STATUS, 0x436},
        {WM_CAP_GRAB_FRAME, 0x43C},                {WM_CAP_GRAB_FRAME_NOSTOP, 0x43D},
        {WM_CAP_SET_SEQUENCE_SETUP, 0x440},        {WM_CAP_GET_SEQUENCE_SETUP, 0x441},
    };
    // On failure the expected number is printed in hexadecimal, as the table writes it.
    for (auto& t : table) EXPECT_EQ(t.message, t.value) << std::hex << t.value;
}

TEST(CaptureRecords, HaveThePlatformsLayouts) {
    // Pointer-sized handles: 44 and 76 bytes with 4-byte handles; on 64 bits
    // each handle is 8-aligned.
    constexpr bool wide = sizeof(void*) == 8;
    // With 4-byte handles, hVideoIn at 28 and hVideoExtOut at 40 put four handles at 28 to 44. On
    // 64 bits they sit at 32, 40, 48 and 56, ending at 64.
    EXPECT_EQ(sizeof(CAPDRIVERCAPS), wide ? 64u : 44u);
    EXPECT_EQ(offsetof(CAPDRIVERCAPS, fDriverSuppliesPalettes), 24u);
    EXPECT_EQ(offsetof(CAPDRIVERCAPS, hVideoIn), wide ? 32u : 28u);
    EXPECT_EQ(offsetof(CAPDRIVERCAPS, hVideoExtOut), wide ? 56u : 40u);

    // hPalCurrent stays at 56 on both widths. On 64 bits it takes 8 bytes, so the fields after it
    // move by 4: 60 to 64 and 72 to 76, and the size grows from 76 to 80.
    EXPECT_EQ(sizeof(CAPSTATUS), wide ? 80u : 76u);
    EXPECT_EQ(offsetof(CAPSTATUS, ptScroll), 20u);
    EXPECT_EQ(offsetof(CAPSTATUS, fUsingDefaultPalette), 28u);
    EXPECT_EQ(offsetof(CAPSTATUS, dwCurrentVideoFrame), 40u);
    EXPECT_EQ(offsetof(CAPSTATUS, dwCurrentTimeElapsedMS), 52u);
    EXPECT_EQ(offsetof(CAPSTATUS, hPalCurrent), 56u);
    EXPECT_EQ(offsetof(CAPSTATUS, fCapturingNow), wide ? 64u : 60u);
    EXPECT_EQ(offsetof(CAPSTATUS, wNumAudioAllocated), wide ? 76u : 72u);

    // CAPTUREPARMS holds no handles, so its layout is the same at both widths.
    EXPECT_EQ(sizeof(CAPTUREPARMS), 96u);
    EXPECT_EQ(offsetof(CAPTUREPARMS, wNumVideoRequested), 28u);
    EXPECT_EQ(offsetof(CAPTUREPARMS, vKeyAbort), 40u);
    EXPECT_EQ(offsetof(CAPTUREPARMS, dwMCIStartTime), 68u);
    EXPECT_EQ(offsetof(CAPTUREPARMS, AVStreamMaster), 92u);

    // 18 bytes with cbSize at 16: the record ends without tail padding, so it must be packed.
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nSamplesPerSec), 4u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nBlockAlign), 12u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
}

TEST(CaptureDrivers, IndexZeroIsTheOneDriver) {
    char name[80], version[80];
    // Filling with 'x' means a missing terminator would show up as strlen reaching the buffer
    // size.
    std::memset(name, 'x', sizeof name);
    std::memset(version, 'x', sizeof version);
    ASSERT_TRUE(capGetDriverDescriptionA(0, name, sizeof name, version, sizeof version));
    EXPECT_STREQ(name, "Microsoft WDM Image Capture");
    EXPECT_GT(std::strlen(version), 0u);
    EXPECT_LT(std::strlen(version), sizeof version);
    // Cut to the buffer, terminated.
    char small[10];
    // A ten-byte buffer receives nine characters and a terminating zero. A null version pointer
    // with size 0 is accepted.
    ASSERT_TRUE(capGetDriverDescriptionA(0, small, sizeof small, nullptr, 0));
    EXPECT_STREQ(small, "Microsoft");
    // Every index other than 0, including the largest UINT, fails and leaves the name buffer
    // untouched.
    for (UINT index : {1u, 2u, 9u, 0xFFFFFFFFu}) {
        std::strcpy(name, "unchanged");
        EXPECT_FALSE(capGetDriverDescriptionA(index, name, sizeof name, version, sizeof version)) << index;
        EXPECT_STREQ(name, "unchanged");
    }
}

TEST(Audio, AMachineWithoutAudioInput) {
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};
    // h starts non-null so that the check below shows the failed open resets it to nullptr.
    HWAVEIN h = reinterpret_cast<HWAVEIN>(uintptr_t(1));
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &pcm, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &pcm, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(h, nullptr);
    // A null handle pointer is refused with BADDEVICEID rather than NODRIVER.
    EXPECT_EQ(waveInOpen(nullptr, 0, &pcm, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_BADDEVICEID);

    DWORD size = 0;
    EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
    // 18 is the size of WAVEFORMATEX checked in CaptureRecords.
    EXPECT_EQ(size, 18u);
    // A null output pointer is an invalid parameter. Counting codecs is not supported at all.
    EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, nullptr), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_COUNT_CODECS, &size), MMSYSERR_NOTSUPPORTED);
}

}  // namespace
