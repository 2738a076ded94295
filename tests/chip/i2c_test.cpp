// The I2C master: write and read transactions, verified decoder writes, the
// signal check and the switch between the sensor and the video input.
#include <cstring>

#include "tests/chip/chip_fixture.h"

namespace tqtest {
namespace {

using tqsim::Variant;
using Signal = tqsim::Camera::DecoderSignal;
using Writes2 = std::vector<std::pair<uint8_t, uint8_t>>;

// Bank numbers for the request field; bank 7 carries the I2C master's own registers, which
// RegisterWrites filters out.
constexpr unsigned G = 3, COMP = 4, TG = 5, I2C = 7, TV = 8;

class I2c : public ChipTest {
protected:
    // Starts a PZ140 camera, sets the decoder globals to known values and writes the decoder's
    // slave address to I2C register 4 before clearing the trace, so the tests see only their own
    // transfers.
    void SetUp() override {
        ChipTest::SetUp();
        Cam(Variant::PZ140);
        TVMode = 0;
        I2CData = 0x21;
        ASSERT_EQ(IOREG_WriteRegister(Fdo(), I2C, 4, TV_DECODER_SLAVE), STATUS_SUCCESS);
        ClearTrace();
    }
    void TearDown() override {
        // ZoomPar and TVMode are globals that outlive the fixture, so they are restored for the
        // next test.
        ZoomPar = {0, 640, 480};
        TVMode = 0;
        ChipTest::TearDown();
    }
    std::vector<std::string> RegisterWrites() {
        std::vector<std::string> out;
        for (auto& l : Writes())
            if (l.find("req=07") == std::string::npos) out.push_back(l);
        return out;
    }
    // Each read transaction issues one write of 1 to I2C register 2, as the ReadTransaction trace
    // shows, so this counts read-backs.
    size_t ReadTransactions() { return Matching(Writes(), Out(I2C, 2, 1)).size(); }
};

TEST_F(I2c, WriteTransaction) {
    Chip().SetI2cBusyReads(2, 1);
    const int64_t before = ntsim::Now100ns();
    EXPECT_EQ(I2CCMD1(Fdo(), 0x12, 0x34), STATUS_SUCCESS);
    EXPECT_GE(ntsim::Now100ns() - before, 10 * 10000) << "the write settles 10 ms";
    auto ctrl = Ctrl();
    // Sub-address to register 1, data to register 0, then three status reads, all with wValue 1.
    ASSERT_EQ(ctrl.size(), 5u);
    EXPECT_EQ(ctrl[0], Out(I2C, 1, 0x12));
    EXPECT_EQ(ctrl[1], Out(I2C, 0, 0x34));
    for (size_t i = 2; i < 5; i++) EXPECT_EQ(ctrl[i].rfind(InPrefix(I2C, 3, 1), 0), 0u) << "status is read with wValue 1";
    EXPECT_EQ(Chip().DecoderWrites(), (Writes2{{0x12, 0x34}}));
}

TEST_F(I2c, WriteTransactionTimesOutWhenTheBusStaysBusy) {
    Chip().SetI2cBusyReads(1000, 1);
    EXPECT_EQ(I2CCMD1(Fdo(), 0x12, 0x34), STATUS_TIMEOUT);
    // 101 status reads are made before the write gives up.
    EXPECT_EQ(Matching(Reads(), InPrefix(I2C, 3, 1)).size(), 101u);
}

TEST_F(I2c, ReadTransaction) {
    // The sub-address is first given 0x9C, so the read below has a known value to return.
    ASSERT_EQ(I2CCMD1(Fdo(), 0x40, 0x9C), STATUS_SUCCESS);
    ClearTrace();
    Chip().SetI2cBusyReads(1, 3);
    UCHAR buffer[2] = {0, 0};
    EXPECT_EQ(I2CREAD(Fdo(), 0x40, buffer), STATUS_SUCCESS);
    EXPECT_EQ(buffer[0], 0x9C);
    auto ctrl = Ctrl();
    // Seven lines: the sub-address, the start write, four status reads and the data read of length
    // 2.
    ASSERT_EQ(ctrl.size(), 7u);
    EXPECT_EQ(ctrl[0], Out(I2C, 1, 0x40));
    EXPECT_EQ(ctrl[1], Out(I2C, 2, 1));
    EXPECT_EQ(Matching(ctrl, InPrefix(I2C, 3, 1)).size(), 4u);
    EXPECT_EQ(ctrl[6].rfind(InPrefix(I2C, 0, 0), 0), 0u);
    // A read that never finishes: 1 + 5 status reads and no data read.
    Chip().SetI2cBusyReads(1, 100);
    ClearTrace();
    EXPECT_EQ(I2CREAD(Fdo(), 0x40, buffer), STATUS_TIMEOUT);
    EXPECT_EQ(Matching(Reads(), InPrefix(I2C, 3, 1)).size(), 6u);
    EXPECT_TRUE(Matching(Reads(), InPrefix(I2C, 0, 0)).empty());
}

TEST_F(I2c, EventHeldOverASecondTimesOutWithoutBusAccess) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // Waiting with a zero timeout takes the event, so both calls below find it held; together they
    // take at least two seconds and touch no bus.
    ASSERT_EQ(KeWaitForSingleObject(&I2CEVENT, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    const int64_t before = ntsim::Now100ns();
    EXPECT_EQ(I2CCMD1(Fdo(), 1, 0x08), STATUS_TIMEOUT);
    UCHAR buffer[2];
    EXPECT_EQ(I2CREAD(Fdo(), 1, buffer), STATUS_TIMEOUT);
    EXPECT_GE(ntsim::Now100ns() - before, 2 * 10000000LL);
    EXPECT_TRUE(Ctrl().empty());
    // Setting the event releases it, and the next write succeeds.
    KeSetEvent(&I2CEVENT, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(I2CCMD1(Fdo(), 1, 0x08), STATUS_SUCCESS);
}

TEST_F(I2c, VerifiedWritesReadBackOnlyListedValues) {
    const struct { uint8_t sub, data; size_t reads; } cases[] = {
        {15, 0x2A, 0},   // not in the list
        {14, 0x01, 1},   // listed with this value
        {14, 0x21, 0},   // listed, but not with this value
        {16, 0x40, 1},   {16, 0x00, 1}, {16, 0x11, 0},
        {10, 0x33, 1},   // any value
        {0x5B, 0x83, 1}, {0x5B, 0x84, 0},
    };
    // Every pair is written exactly once; only listed sub-address and value pairs also get a
    // read-back transaction.
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.sub) << " = " << int(c.data));
        Chip().ClearDecoderWrites();
        ClearTrace();
        EXPECT_EQ(I2CCMD(Fdo(), c.sub, c.data), STATUS_SUCCESS);
        EXPECT_EQ(Chip().DecoderWrites(), (Writes2{{c.sub, c.data}}));
        EXPECT_EQ(ReadTransactions(), c.reads);
    }
}

TEST_F(I2c, VerifiedWriteGivesUpAfterAHundredAttempts) {
    // A frozen register never reads back the written value, so the write is retried: 100 writes,
    // 100 read-backs, then a timeout.
    Chip().FreezeDecoderRegister(2);
    EXPECT_EQ(I2CCMD(Fdo(), 2, 0xC2), STATUS_TIMEOUT);
    EXPECT_EQ(Chip().DecoderWrites().size(), 100u);
    EXPECT_EQ(ReadTransactions(), 100u);
}

TEST_F(I2c, SignalLockedTwiceAtTheSameRate) {
    Chip().SetDecoderSignal(Signal::Locked81);
    WORD state = 0;
    EXPECT_EQ(IOREG_TVChk(Fdo(), &state), STATUS_SUCCESS);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(TVMode, 1);
    EXPECT_EQ(RegisterWrites(), Lines({{TV, 0, 0x4B}}));
    ClearTrace();
    state = 0;
    EXPECT_EQ(IOREG_TVChk(Fdo(), &state), STATUS_SUCCESS);
    EXPECT_EQ(state, 2);
    // The second check at the same rate writes 0 to decoder register 16 again but leaves TV
    // register 0 alone.
    EXPECT_TRUE(RegisterWrites().empty()) << "TV 0 only when the rate changes";
    EXPECT_EQ(Chip().DecoderWrites(), (Writes2{{16, 0x00}, {16, 0x00}}));
    EXPECT_EQ(Chip().Peek(TV, 0), 0x4B);

    // A lock at the other rate switches TVMode to 2 and writes 0x4A to TV register 0.
    Chip().SetDecoderSignal(Signal::LockedA1);
    ClearTrace();
    EXPECT_EQ(IOREG_TVChk(Fdo(), &state), STATUS_SUCCESS);
    EXPECT_EQ(TVMode, 2);
    EXPECT_EQ(RegisterWrites(), Lines({{TV, 0, 0x4A}}));
    EXPECT_EQ(Chip().DecoderRegister(16), 0x40);
}

TEST_F(I2c, SearchingAlternatesTheValueForSubAddress14) {
    Chip().SetDecoderSignal(Signal::Searching);
    TVMode = 1;
    // Each check while searching reports state 1, leaves TVMode at 0 and writes the other value to
    // sub-address 14, starting from the 0x21 the fixture put in I2CData; I2CData keeps the last
    // value sent.
    for (int i = 0; i < 3; i++) {
        WORD state = 0;
        EXPECT_EQ(IOREG_TVChk(Fdo(), &state), STATUS_SUCCESS);
        EXPECT_EQ(state, 1);
        EXPECT_EQ(TVMode, 0);
    }
    EXPECT_EQ(Chip().DecoderWrites(), (Writes2{{14, 0x21}, {14, 0x01}, {14, 0x21}}));
    EXPECT_EQ(I2CData, 0x01);
}

TEST_F(I2c, NoSignalAndFailures) {
    WORD state = 9;
    // With no signal the state is 0 and no decoder write happens.
    EXPECT_EQ(IOREG_TVChk(Fdo(), &state), STATUS_SUCCESS);
    EXPECT_EQ(state, 0);
    EXPECT_TRUE(Chip().DecoderWrites().empty());
    // A status read that times out is returned and the state left alone.
    Chip().SetI2cBusyReads(1, 100);
    state = 9;
    EXPECT_EQ(IOREG_TVChk(Fdo(), &state), STATUS_TIMEOUT);
    EXPECT_EQ(state, 9);
    // No lock: the master is polled idle once before the search value goes out.
    Chip().SetI2cBusyReads(1, 1);
    Chip().SetDecoderSignal(Signal::Searching);
    ClearTrace();
    EXPECT_EQ(IOREG_TVChk(Fdo(), &state), STATUS_SUCCESS);
    EXPECT_EQ(state, 1);
    auto ctrl = Ctrl();
    ASSERT_GE(ctrl.size(), 6u);
    EXPECT_EQ(ctrl[5].rfind(InPrefix(I2C, 3, 1), 0), 0u) << "the idle poll after the status read";
    EXPECT_EQ(ctrl[6], Out(I2C, 1, 14));
}

TEST_F(I2c, SwitchToTheVideoInput) {
    Chip().SetDecoderSignal(Signal::Locked81);
    WORD on = 1;
    const int64_t before = ntsim::Now100ns();
    EXPECT_EQ(IOREG_VideoIn_enable(Fdo(), &on), STATUS_SUCCESS);
    // The switch takes at least the sum of its waits in milliseconds, checked in 100 ns units.
    EXPECT_GE(ntsim::Now100ns() - before, (30 + 70 + 35 + 1 + 300) * 10000);
    EXPECT_EQ(RegisterWrites(),
              Lines({{TV, 0, 0x4A}, {TG, 0x10, 0}, {TG, 0x11, 0}, {G, 3, 0x08}, {G, 3, 0x28}, {G, 1, 0x08},
                     {G, 0, 0x39}, {TG, 0xC0, 1}, {TG, 0xCB, 0x10}, {TG, 0xC1, 0x80}, {TG, 0xC2, 0x05}, {TG, 0xCA, 0},
                     {TG, 0xC1, 0}, {TG, 0xC2, 1}, {TG, 0xCA, 0}, {TG, 0x10, 1}, {TG, 0x11, 0x0F}, {G, 3, 0x68},
                     {G, 1, 0x10}, {TV, 0, 0x4B}, {COMP, 1, 0x40}}));
    EXPECT_EQ(Matching(Writes(), Out(I2C, 4, 0x4A)).size(), 1u);
    Writes2 setup = {{1, 0x08}, {2, 0xC2}, {3, 0x33}, {6, 0x0D}, {7, 0xF0}, {8, 0x98}, {9, 0x01}, {10, 0x80},
                     {11, 0x60}, {12, 0x40}, {14, 0x01}, {15, 0x2A}, {16, 0x40}, {17, 0x0C}, {18, 0xB8},
                     {0x59, 0x54}, {0x5A, 0x07}, {0x5B, 0x83}};
    // Four signal checks: locked at the 0x81 rate, decoder 16 = 0 each time.
    for (int i = 0; i < 4; i++) setup.push_back({16, 0x00});
    // Eighteen setup writes come first; register 16 is set to 0x40 during setup and back to 0 by
    // each of the four checks.
    EXPECT_EQ(Chip().DecoderWrites(), setup);
    EXPECT_EQ(ZoomPar.VideoIn, 1);
    EXPECT_EQ(ZoomPar.SourceWidth, 720);
    EXPECT_EQ(ZoomPar.SourceHeight, 480);
    EXPECT_EQ(TVMode, 1);
}

TEST_F(I2c, SwitchToTheVideoInputWithAKnownRateAndAFullSizePicture) {
    TVMode = 2;
    PicFlag1 = 1;
    WORD on = 1;
    EXPECT_EQ(IOREG_VideoIn_enable(Fdo(), &on), STATUS_SUCCESS);
    auto w = RegisterWrites();
    // With TVMode already 2 there are no signal checks: 20 register writes, ending with TV 0 =
    // 0x4A.
    ASSERT_EQ(w.size(), 20u);
    EXPECT_EQ(w[19], Out(TV, 0, 0x4A));
    EXPECT_EQ(Chip().DecoderWrites().size(), 18u) << "no signal checks";
    // PicFlag1 is a global, so it is reset for later tests.
    PicFlag1 = 0;
}

TEST_F(I2c, FailedRegisterWritesStillSetUpTheDecoder) {
    // Only the write of 0x28 to bank 3 register 3 fails; the call returns an error after the four
    // writes before it, yet all 18 decoder setup writes still go out.
    Chip().FailControl([](const usbsim::SetupPacket& p) { return p.bRequest == 3 && p.wIndex == 3 && p.wValue == 0x28; });
    TVMode = 1;
    WORD on = 1;
    EXPECT_FALSE(NT_SUCCESS(IOREG_VideoIn_enable(Fdo(), &on)));
    EXPECT_EQ(RegisterWrites().size(), 5u) << "four writes and the failed one";
    EXPECT_EQ(Chip().DecoderWrites().size(), 18u);
}

TEST_F(I2c, SwitchBackToTheSensorReplaysTheFrontEndSteps) {
    ASSERT_EQ(IOREG_InitialDeviceWithEeprom(Fdo(), Ext()->Eeprom), STATUS_SUCCESS);
    // Bank 4 register 1 starts at 0x51, and the switch back must leave 0x11 in it.
    ASSERT_TRUE(Chip().Poke(COMP, 1, 0x51));
    ZoomPar = {1, 720, 480};
    ClearTrace();
    WORD off = 0;
    const int64_t before = ntsim::Now100ns();
    EXPECT_EQ(IOREG_VideoIn_enable(Fdo(), &off), STATUS_SUCCESS);
    EXPECT_GE(ntsim::Now100ns() - before, (100 + 4 * 35 + 68) * 10000);
    std::vector<W> expected = {{TV, 0, 0x0A}, {TG, 0x10, 0}, {TG, 0x11, 0}, {G, 3, 0x08}, {G, 1, 0x08},
                               {G, 3, 0x0C}, {G, 0, 0x21}, {TG, 0xC0, 1}, {TG, 0xCB, 0x10}};
    // Six triples for 0xC1, 0xC2 and 0xCA; each row holds the three values written in that order.
    const uint8_t steps[6][3] = {{0x80, 0, 0}, {0x80, 4, 0}, {0, 0, 0}, {0x40, 0x17, 0}, {0x80, 6, 0}, {0x80, 4, 0}};
    for (auto& s : steps) {
        expected.push_back({TG, 0xC1, s[0]});
        expected.push_back({TG, 0xC2, s[1]});
        expected.push_back({TG, 0xCA, s[2]});
    }
    expected.push_back({G, 3, 0x4C});
    expected.push_back({G, 1, 0x18});
    expected.push_back({COMP, 1, 0x11});
    EXPECT_EQ(Writes(), Lines(expected));
    // The switch back leaves ZoomPar with video input off and a source width of 640.
    EXPECT_EQ(ZoomPar.VideoIn, 0);
    EXPECT_EQ(ZoomPar.SourceWidth, 640);
}

}  // namespace
}  // namespace tqtest
