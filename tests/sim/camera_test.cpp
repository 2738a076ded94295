// Configuration, alternate settings, the snapshot button, failure injection
// and the request log of the simulated camera.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/sim/wire.h"

namespace tqsim {
namespace {

using test::In;
using test::InResult;
using test::ReadReg;
using test::WriteReg;
using usbsim::kUsbdNoBandwidth;
using usbsim::kUsbdStall;
using usbsim::kUsbdSuccess;

// ---------------------------------------------------------------------------
// Configuration and alternate settings

TEST(Configuration, SelectsAndLeavesTheConfiguration) {
    Camera cam(Variant::PZ140);
    EXPECT_EQ(cam.Configuration(), 0);
    // SET_INTERFACE stalls until a configuration is selected, and configuration value 2 is
    // refused, so the configuration stays 0 after both calls.
    EXPECT_EQ(cam.SetInterface(0, 1), kUsbdStall);  // not configured yet
    EXPECT_EQ(cam.SetConfiguration(2), kUsbdStall);
    EXPECT_EQ(cam.Configuration(), 0);

    // Selecting configuration 1 also starts the interface at alternate setting 0, which the next
    // check relies on.
    ASSERT_EQ(cam.SetConfiguration(1), kUsbdSuccess);
    EXPECT_EQ(cam.Configuration(), 1);
    EXPECT_EQ(cam.AlternateSetting(), 0);
    ASSERT_EQ(cam.SetInterface(0, 6), kUsbdSuccess);
    EXPECT_EQ(cam.AlternateSetting(), 6);

    // Unconfiguring, and configuring again, start over at alternate 0.
    ASSERT_EQ(cam.SetConfiguration(0), kUsbdSuccess);
    EXPECT_EQ(cam.Configuration(), 0);
    EXPECT_EQ(cam.AlternateSetting(), 0);
}

TEST(Configuration, StandardRequestsOnTheDefaultPipeMatchTheCalls) {
    Camera cam(Variant::Base);
    uint32_t actual = 0;
    // Raw setup packets in {bmRequestType, bRequest, wValue, wIndex, wLength} order. 0x00/9 with
    // value 1 is SET_CONFIGURATION, and 0x01/11 with value 3 on interface 0 is SET_INTERFACE, so
    // the default pipe must reach the same state as SetConfiguration and SetInterface.
    ASSERT_EQ(cam.Control(usbsim::SetupPacket{0x00, 9, 1, 0, 0}, nullptr, &actual), kUsbdSuccess);
    ASSERT_EQ(cam.Control(usbsim::SetupPacket{0x01, 11, 3, 0, 0}, nullptr, &actual), kUsbdSuccess);
    EXPECT_EQ(cam.AlternateSetting(), 3);
    // The In helper takes type, request, value, index and length in that order, and each reply is
    // a single byte holding the current value.
    EXPECT_EQ(In(cam, 0x80, 8, 0, 0, 1).bytes, std::vector<uint8_t>{1});  // GET_CONFIGURATION
    EXPECT_EQ(In(cam, 0x81, 10, 0, 0, 1).bytes, std::vector<uint8_t>{3});  // GET_INTERFACE
    // wIndex 1 names interface 1, which this device does not have.
    EXPECT_EQ(In(cam, 0x81, 10, 0, 1, 1).status, kUsbdStall);              // no interface 1
}

TEST(AlternateSetting, AcceptsZeroToSevenOnInterfaceZeroOnly) {
    Camera cam(Variant::PZ140);
    ASSERT_EQ(cam.SetConfiguration(1), kUsbdSuccess);
    // Each alternate from 0 through 7 is selected in turn, so the loop ends with 7 selected.
    for (uint8_t alt = 0; alt < 8; ++alt) {
        EXPECT_EQ(cam.SetInterface(0, alt), kUsbdSuccess) << int(alt);
        EXPECT_EQ(cam.AlternateSetting(), alt);
    }
    // Both stalls leave alternate 7 from the loop in place, which the following check depends on.
    EXPECT_EQ(cam.SetInterface(0, 8), kUsbdStall);
    EXPECT_EQ(cam.SetInterface(1, 2), kUsbdStall);
    EXPECT_EQ(cam.AlternateSetting(), 7);
}

TEST(AlternateSetting, RefusedSettingsReportNoBandwidthAndKeepTheCurrentOne) {
    Camera cam(Variant::PZ140);
    ASSERT_EQ(cam.SetConfiguration(1), kUsbdSuccess);
    // The refusal list stays in effect until a setting is lifted by passing false, as later in
    // this test.
    cam.RefuseAlternateSetting(5);
    cam.RefuseAlternateSetting(4);

    // The driver's fall-back: 5, then 4, then 3, selecting 0 after each refusal.
    EXPECT_EQ(cam.SetInterface(0, 5), kUsbdNoBandwidth);
    // A refused request changes nothing, so the setting stays at the 0 chosen by configuring.
    EXPECT_EQ(cam.AlternateSetting(), 0);
    EXPECT_EQ(cam.SetInterface(0, 0), kUsbdSuccess);
    EXPECT_EQ(cam.SetInterface(0, 4), kUsbdNoBandwidth);
    EXPECT_EQ(cam.SetInterface(0, 0), kUsbdSuccess);
    EXPECT_EQ(cam.SetInterface(0, 3), kUsbdSuccess);
    EXPECT_EQ(cam.AlternateSetting(), 3);

    // A refusal leaves a selected setting in place; lifting it allows the setting again.
    EXPECT_EQ(cam.SetInterface(0, 5), kUsbdNoBandwidth);
    EXPECT_EQ(cam.AlternateSetting(), 3);
    cam.RefuseAlternateSetting(5, false);
    EXPECT_EQ(cam.SetInterface(0, 5), kUsbdSuccess);
    EXPECT_EQ(cam.AlternateSetting(), 5);
}

// ResetPipe stalls before configuration. After it, only the two endpoints 0x81 and 0x82 are
// accepted, and 0x83 stalls.
TEST(PipeReset, KnownEndpointsOfAConfiguredDevice) {
    Camera cam(Variant::Base);
    EXPECT_EQ(cam.ResetPipe(0x81), kUsbdStall);
    ASSERT_EQ(cam.SetConfiguration(1), kUsbdSuccess);
    EXPECT_EQ(cam.ResetPipe(0x81), kUsbdSuccess);
    EXPECT_EQ(cam.ResetPipe(0x82), kUsbdSuccess);
    EXPECT_EQ(cam.ResetPipe(0x83), kUsbdStall);
}

// ---------------------------------------------------------------------------
// Stream enable

TEST(StreamEnable, FollowsTheVariantsEnableBit) {
    struct Case {
        Variant v;
        uint8_t bank;
        uint16_t reg;
        uint16_t on;
        uint16_t otherBits;  // bits near the enable bit that must not count
    } cases[] = {{Variant::PZ140, pz140::kUsb, 0, 0x0001, 0x0002},
                 {Variant::Base, base::kUsb, 1, 0x0002, 0x0005}};
    // Each case writes the neighbouring bits alone, then with the enable bit, then alone again.
    // For PZ140, USB 0 = 0x0002 is off and 0x0003 is on. For Base, USB 1 = 0x0005 is off and
    // 0x0007 is on.
    for (const Case& c : cases) {
        Camera cam(c.v);
        EXPECT_FALSE(cam.StreamEnabled());
        ASSERT_EQ(WriteReg(cam, c.bank, c.reg, c.otherBits), kUsbdSuccess);
        EXPECT_FALSE(cam.StreamEnabled());
        ASSERT_EQ(WriteReg(cam, c.bank, c.reg, c.on | c.otherBits), kUsbdSuccess);
        EXPECT_TRUE(cam.StreamEnabled());
        ASSERT_EQ(WriteReg(cam, c.bank, c.reg, c.otherBits), kUsbdSuccess);
        EXPECT_FALSE(cam.StreamEnabled());
    }
}

// ---------------------------------------------------------------------------
// Snapshot button

// COMPRESS 1 as the host reads it back: bits 0-2 from read address 7.
uint16_t ButtonBit(Camera& cam) {
    // The result is 0 or 2, not 0 or 1, so callers compare against 2.
    return ReadReg(cam, pz140::kCompress, 7).Word() & 0x02;
}

TEST(SnapButton, Pz140PressIsReportedOnceByTheFirstRead) {
    Camera cam(Variant::PZ140);
    EXPECT_EQ(ButtonBit(cam), 0);
    cam.PressSnapButton();
    cam.PressSnapButton();  // a second press before the read is the same press
    EXPECT_TRUE(cam.SnapButtonLatched());
    // Peeking through the back door does not consume it.
    EXPECT_EQ(cam.CompressReadValue(7) & 0x02, 0x02);
    // The idle poll reads it once and never acknowledges it.
    EXPECT_EQ(ButtonBit(cam), 2);
    // The first read consumed the latch, so an immediate second read already sees 0.
    EXPECT_EQ(ButtonBit(cam), 0);
    EXPECT_FALSE(cam.SnapButtonLatched());

    // Reads of the other read addresses leave a press latched.
    cam.PressSnapButton();
    // Only read address 7 reports and clears the press. Reads of these other addresses must leave
    // it latched.
    for (uint16_t address : {0, 1, 2, 4, 6, 9, 13}) ReadReg(cam, pz140::kCompress, address);
    EXPECT_EQ(ButtonBit(cam), 2);
    // Reading the button never counts as a still; only a trigger does.
    EXPECT_EQ(cam.StillTriggers(), 0u);
}

TEST(SnapButton, Pz140WritesOfRegisterOneKeepThePressUntilTheTrigger) {
    Camera cam(Variant::PZ140);
    cam.PressSnapButton();
    // Snapshot mode on: the host writes back COMPRESS 1 with bit 0 set; a bit 1
    // in the written value neither clears nor sets the latch.
    ASSERT_EQ(WriteReg(cam, pz140::kCompress, 1, 0x10 | 0x01), kUsbdSuccess);
    EXPECT_TRUE(cam.SnapButtonLatched());
    ASSERT_EQ(WriteReg(cam, pz140::kCompress, 1, 0x10 | 0x02 | 0x01), kUsbdSuccess);
    EXPECT_TRUE(cam.SnapButtonLatched());

    // Bit 3 triggers a still, releases the latch and is not kept; the other bits are.
    ASSERT_EQ(WriteReg(cam, pz140::kCompress, 1, 0x10 | 0x01 | 0x08), kUsbdSuccess);
    EXPECT_FALSE(cam.SnapButtonLatched());
    EXPECT_EQ(cam.StillTriggers(), 1u);
    // The stored value is 0x10 | 0x01 = 0x11. The trigger bit 0x08 is dropped, and 0x02 never
    // sticks.
    EXPECT_EQ(cam.Peek(pz140::kCompress, 1), 0x11);
    EXPECT_EQ(ButtonBit(cam), 0);

    // Without a press, a host write with bit 1 set does not invent one.
    ASSERT_EQ(WriteReg(cam, pz140::kCompress, 1, 0x02), kUsbdSuccess);
    EXPECT_EQ(ButtonBit(cam), 0);
    // A trigger without a press still counts.
    ASSERT_EQ(WriteReg(cam, pz140::kCompress, 1, 0x08), kUsbdSuccess);
    EXPECT_EQ(cam.StillTriggers(), 2u);
}

// The Base variant keeps the press out of USB 5 entirely, so its value read before the press must
// not change.
TEST(SnapButton, BaseReportsNothingOverUsbAndAcknowledgesThroughUsbTwo) {
    Camera cam(Variant::Base);
    const uint16_t usb5 = ReadReg(cam, base::kUsb, 5).Word();
    cam.PressSnapButton();
    EXPECT_TRUE(cam.SnapButtonLatched());
    EXPECT_EQ(ReadReg(cam, base::kUsb, 5).Word(), usb5);
    // 0x0001 in USB 2 neither acknowledges the press nor triggers a still. Only 0x0040, two writes
    // later, does both.
    ASSERT_EQ(WriteReg(cam, base::kUsb, 2, 0x0001), kUsbdSuccess);
    EXPECT_TRUE(cam.SnapButtonLatched());
    EXPECT_EQ(cam.StillTriggers(), 0u);
    ASSERT_EQ(WriteReg(cam, base::kUsb, 2, 0x0040), kUsbdSuccess);
    EXPECT_FALSE(cam.SnapButtonLatched());
    EXPECT_EQ(cam.StillTriggers(), 1u);
}

// While streaming, the camera takes the still itself and latches nothing.
TEST(SnapButton, APressWhileStreamingIsAStillNotALatch) {
    const struct { Variant v; uint8_t bank; uint16_t reg, enable; } cases[] = {
        {Variant::Base, base::kUsb, 1, 0x02}, {Variant::PZ140, pz140::kUsb, 0, 0x01}};
    for (auto c : cases) {
        Camera cam(c.v);
        // The same enable bits as in the StreamEnable cases turn streaming on before the press.
        ASSERT_EQ(WriteReg(cam, c.bank, c.reg, c.enable), kUsbdSuccess);
        ASSERT_TRUE(cam.StreamEnabled());
        cam.PressSnapButton();
        EXPECT_FALSE(cam.SnapButtonLatched());
        EXPECT_EQ(cam.StillTriggers(), 1u);
        // Writing 0 turns streaming off, so the next press must latch and wait for the host
        // instead of counting a still.
        ASSERT_EQ(WriteReg(cam, c.bank, c.reg, 0), kUsbdSuccess);
        cam.PressSnapButton();
        EXPECT_TRUE(cam.SnapButtonLatched()) << "idle again: the press waits for the host";
        EXPECT_EQ(cam.StillTriggers(), 1u);
    }
}

TEST(SnapButton, PressesFromAnotherThreadAreEachSeenOnce) {
    // A button thread presses whenever the previous press was seen; the idle
    // "driver" polls. A lost press stalls the count; a stuck one is seen twice.
    Camera cam(Variant::PZ140);
    constexpr int kPresses = 200;
    // acked holds the number of presses the polling loop has seen. The button thread waits until
    // acked reaches i before press i, so at most one press is ever outstanding.
    std::atomic<int> acked{0};
    std::thread button([&] {
        for (int i = 0; i < kPresses; ++i) {
            while (acked.load() < i) std::this_thread::yield();
            cam.PressSnapButton();
        }
    });
    int seen = 0;
    long polls = 0;
    // The poll cap bounds the run if a press is lost, so the test fails on the final count instead
    // of hanging.
    while (seen < kPresses && polls < 1'000'000) {
        // Every request is recorded in the log, so clearing it every 10,000 polls keeps it from
        // growing through up to a million reads.
        if (++polls % 10'000 == 0) cam.ClearLog();
        if (ButtonBit(cam) == 0) {
            std::this_thread::yield();
            continue;
        }
        ++seen;
        // A reported press must be gone on the very next read, or the same press would be counted
        // twice.
        EXPECT_EQ(ButtonBit(cam), 0) << "press " << seen << " reported twice";
        acked.store(seen);
    }
    acked.store(kPresses);  // release the button thread if the loop gave up
    button.join();
    EXPECT_EQ(seen, kPresses);
}

// ---------------------------------------------------------------------------
// Failure injection

bool IsTgWrite(const usbsim::SetupPacket& s) { return s.bmRequestType == 0x40 && s.bRequest == pz140::kTg; }

TEST(FailureInjection, MatchingRequestsFailAndChangeNothing) {
    Camera cam(Variant::PZ140);
    // The predicate picks vendor OUT requests (type 0x40) to the TG bank. Matching requests return
    // the given status instead of being served.
    cam.FailControl(IsTgWrite, usbsim::kUsbdDevNotResponding);
    EXPECT_EQ(WriteReg(cam, pz140::kTg, 5, 0x42), usbsim::kUsbdDevNotResponding);
    // Peek goes around the USB path and shows that the failed write stored nothing.
    EXPECT_EQ(cam.Peek(pz140::kTg, 5), 0);
    EXPECT_EQ(WriteReg(cam, pz140::kCcdsp, 5, 0x42), kUsbdSuccess);  // other banks unaffected
    EXPECT_EQ(cam.Peek(pz140::kCcdsp, 5), 0x42);

    // A failing IN returns no data and leaves the caller's buffer alone.
    cam.FailControl([](const usbsim::SetupPacket& s) { return s.bmRequestType == 0xC0; });
    // Sentinel bytes and a sentinel length of 99 show what a failed IN touches: actual drops to 0,
    // and the buffer stays as it was.
    uint8_t buf[2] = {0xAB, 0xCD};
    uint32_t actual = 99;
    EXPECT_EQ(cam.Control(usbsim::SetupPacket{0xC0, pz140::kCcdsp, 0, 5, 2}, buf, &actual), kUsbdStall);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(buf[1], 0xCD);

    // ClearFailures removes both predicates, so the TG write that failed above now goes through
    // and reads back.
    cam.ClearFailures();
    EXPECT_EQ(WriteReg(cam, pz140::kTg, 5, 0x42), kUsbdSuccess);
    EXPECT_EQ(ReadReg(cam, pz140::kTg, 5).Word(), 0x42);
}

TEST(FailureInjection, AppliesToConfigurationInterfaceAndPipeRequests) {
    Camera cam(Variant::Base);
    ASSERT_EQ(cam.SetConfiguration(1), kUsbdSuccess);
    // Injection also covers SetInterface, ResetPipe and SetConfiguration, which the test expects
    // to send ordinary standard requests.
    cam.FailControl([](const usbsim::SetupPacket& s) { return s.bRequest == 11; },
                    usbsim::kUsbdDevNotResponding);  // SET_INTERFACE
    EXPECT_EQ(cam.SetInterface(0, 2), usbsim::kUsbdDevNotResponding);
    // The failed SET_INTERFACE leaves the alternate at 0.
    EXPECT_EQ(cam.AlternateSetting(), 0);

    // Type 0x02 with request 1 is CLEAR_FEATURE to an endpoint, which is how a pipe reset reaches
    // the device.
    cam.FailControl([](const usbsim::SetupPacket& s) { return s.bmRequestType == 0x02 && s.bRequest == 1; },
                    usbsim::kUsbdDeviceGone);  // pipe reset
    EXPECT_EQ(cam.ResetPipe(0x81), usbsim::kUsbdDeviceGone);

    // Only SET_CONFIGURATION with value 0 matches, so the failed unconfigure leaves configuration
    // 1 in place.
    cam.FailControl([](const usbsim::SetupPacket& s) { return s.bRequest == 9 && s.wValue == 0; });
    EXPECT_EQ(cam.SetConfiguration(0), kUsbdStall);
    EXPECT_EQ(cam.Configuration(), 1);
}

TEST(FailureInjection, NthRequestFromNowFailsOnce) {
    Camera cam(Variant::PZ140);
    // Counting starts with the next request, so the third write below fails and the fourth
    // succeeds.
    cam.FailNthControl(3, usbsim::kUsbdDevNotResponding);
    // Elements of a braced list are evaluated left to right, so the four writes are issued in a
    // fixed order.
    const uint32_t results[] = {
        WriteReg(cam, pz140::kTg, 0, 1), WriteReg(cam, pz140::kTg, 1, 2),
        WriteReg(cam, pz140::kTg, 2, 3), WriteReg(cam, pz140::kTg, 3, 4),
    };
    EXPECT_EQ(results[0], kUsbdSuccess);
    EXPECT_EQ(results[1], kUsbdSuccess);
    EXPECT_EQ(results[2], usbsim::kUsbdDevNotResponding);
    EXPECT_EQ(results[3], kUsbdSuccess);
    // The failed write left register 2 at 0, while register 3 holds the 4 written after it.
    EXPECT_EQ(cam.Peek(pz140::kTg, 2), 0);
    EXPECT_EQ(cam.Peek(pz140::kTg, 3), 4);

    // ClearFailures also cancels a pending Nth failure, so the next write is served normally.
    cam.FailNthControl(1);
    cam.ClearFailures();
    EXPECT_EQ(WriteReg(cam, pz140::kTg, 2, 3), kUsbdSuccess);
}

// ---------------------------------------------------------------------------
// Request log

TEST(RequestLog, RecordsSetupDataAndStatusInOrder) {
    Camera cam(Variant::PZ140);
    ASSERT_EQ(cam.SetConfiguration(1), kUsbdSuccess);
    ASSERT_EQ(WriteReg(cam, pz140::kUsb, 0, 0x0123), kUsbdSuccess);
    InResult read = ReadReg(cam, pz140::kUsb, 0);
    InResult eeprom = test::ReadEeprom(cam, pz140::kEeprom, 0x11);
    EXPECT_EQ(WriteReg(cam, 0x33, 0, 0), kUsbdStall);
    uint8_t out[3] = {1, 2, 3};
    uint32_t actual = 0;
    ASSERT_EQ(cam.Control(usbsim::SetupPacket{0x40, pz140::kTv, 1, 1, 3}, out, &actual), kUsbdSuccess);
    cam.RefuseAlternateSetting(5);
    EXPECT_EQ(cam.SetInterface(0, 5), kUsbdNoBandwidth);

    // Seven records: configure, write, read, EEPROM read, stalled write, three-byte OUT, refused
    // SET_INTERFACE. The stall on the unknown bank 0x33 is recorded too.
    const std::vector<ControlRecord> log = cam.Log();
    ASSERT_EQ(log.size(), 7u);
    const auto expectSetup = [](const ControlRecord& r, uint8_t type, uint8_t req, uint16_t value, uint16_t index,
                                uint16_t length) {
        EXPECT_EQ(r.setup.bmRequestType, type);
        EXPECT_EQ(r.setup.bRequest, req);
        EXPECT_EQ(r.setup.wValue, value);
        EXPECT_EQ(r.setup.wIndex, index);
        EXPECT_EQ(r.setup.wLength, length);
    };
    expectSetup(log[0], 0x00, 9, 1, 0, 0);
    // A register write carries the bank as bRequest, the value as wValue and the register as
    // wIndex, with no data stage.
    expectSetup(log[1], 0x40, 2, 0x0123, 0, 0);
    EXPECT_TRUE(log[1].data.empty());
    expectSetup(log[2], 0xC0, 2, 0, 0, 2);
    // The word 0x0123 written above comes back little-endian as 23 01, and the log holds the same
    // bytes the caller got.
    EXPECT_EQ(log[2].data, (std::vector<uint8_t>{0x23, 0x01}));
    EXPECT_EQ(log[2].data, read.bytes);
    // An EEPROM read uses wValue 1 and the word address as wIndex. Word 0x11 holds 0xAA55, sent as
    // 55 AA.
    expectSetup(log[3], 0xC0, 0, 1, 0x11, 2);
    EXPECT_EQ(log[3].data, (std::vector<uint8_t>{0x55, 0xAA}));
    EXPECT_EQ(log[3].data, eeprom.bytes);
    EXPECT_EQ(log[4].status, kUsbdStall);
    expectSetup(log[5], 0x40, pz140::kTv, 1, 1, 3);
    EXPECT_EQ(log[5].data, (std::vector<uint8_t>{1, 2, 3}));
    expectSetup(log[6], 0x01, 11, 5, 0, 0);
    EXPECT_EQ(log[6].status, kUsbdNoBandwidth);
    // Record 4 is the stalled write and record 6 the refused setting. All others must report
    // success.
    for (int i : {0, 1, 2, 3, 5}) EXPECT_EQ(log[static_cast<size_t>(i)].status, kUsbdSuccess) << i;

    cam.ClearLog();
    EXPECT_TRUE(cam.Log().empty());
    // Clearing empties the log but keeps recording, so one read adds exactly one record.
    ReadReg(cam, pz140::kTg, 0);
    EXPECT_EQ(cam.Log().size(), 1u);
}

TEST(RequestLog, FailedInjectedRequestsAreLoggedWithTheirStatus) {
    Camera cam(Variant::Base);
    cam.FailControl([](const usbsim::SetupPacket& s) { return s.bmRequestType == 0xC0; },
                    usbsim::kUsbdDevNotResponding);
    ReadReg(cam, base::kFrontEnd, 0);
    const std::vector<ControlRecord> log = cam.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, usbsim::kUsbdDevNotResponding);
    // The injected IN returned no bytes, so its record has an empty data field.
    EXPECT_TRUE(log[0].data.empty());
}

TEST(Concurrency, RequestsFromSeveralThreadsAreAllServedAndLogged) {
    Camera cam(Variant::PZ140);
    constexpr int kPerThread = 2000;
    auto worker = [&](uint16_t reg) {
        for (int i = 0; i < kPerThread; ++i) {
            WriteReg(cam, pz140::kTg, reg, static_cast<uint16_t>(i & 0xFF));
            ReadReg(cam, pz140::kTg, reg);
        }
    };
    // Each worker uses its own TG register, so the final value of each register is known despite
    // the interleaving.
    std::thread a(worker, 10), b(worker, 11);
    // Presses on the main thread are not control requests and add nothing to the log.
    for (int i = 0; i < kPerThread; ++i) cam.PressSnapButton();
    a.join();
    b.join();
    // Two threads each make 2000 writes and 2000 reads: 8000 records, which is 4 times kPerThread.
    EXPECT_EQ(cam.Log().size(), 4u * kPerThread);
    // The last value each thread writes is 1999 & 0xFF = 0xCF.
    EXPECT_EQ(cam.Peek(pz140::kTg, 10), (kPerThread - 1) & 0xFF);
    EXPECT_EQ(cam.Peek(pz140::kTg, 11), (kPerThread - 1) & 0xFF);
}

}  // namespace
}  // namespace tqsim
