// Packet parsing and frame assembly on hand-made transfers: no bus, no camera.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/stream.h"
#include "platform/nt/kernel_control.h"

namespace {

// Feed places packet i at byte i * P. The frames checked below hold P - 1 = 15 bytes per packet,
// because the first byte of each packet is dropped.
constexpr DWORD P = 16;  // a small packet size keeps the frames readable

// A device record with its three frame buffers, and one transfer to feed it.
class Parser : public ::testing::Test {
protected:
    void SetUp() override {
        // The parser keeps counters outside the record, such as NullPktCnt, so they are reset
        // before each test along with the zeroed record.
        USBCAM_ResetStreamStatics();
        std::memset(&ext_, 0, sizeof ext_);
        KeInitializeEvent(&ext_.FrameReadyEvent, SynchronizationEvent, FALSE);
        KeInitializeSpinLock(&ext_.FrameLock);
        ext_.VideoPresent = 1;
        ext_.PicMode = 0x01289502;  // base 160x120
        ext_.MaxPackets = 40;
        ext_.FrameCapacity = 40;
        // Three buffers of 40 packets each are filled with 0xEE. Filling starts in buffer 0, while
        // buffer 2 is the one a reader takes from.
        for (auto& b : buffers_) b.assign(P * 40, 0xEE);
        for (int i = 0; i < 3; i++) ext_.FrameBuf[i] = buffers_[i].data();
        ext_.FillBuf = ext_.FrameBuf[0];
        ext_.UserBuf = ext_.FrameBuf[2];
        pipe_.MaximumPacketSize = P;
        stream_.PipeInfo = &pipe_;
        transfer_.Stream = &stream_;
        transfer_.Irp = IoAllocateIrp(1, FALSE);
        transfer_.Irp->IoStatus.Status = STATUS_SUCCESS;
        // The URB has room for 64 packets, so Feed must never be given more; the wrap test feeds
        // its 261 packets in slices of 60.
        urb_.assign(GET_ISO_URB_SIZE(64), 0);
        transfer_.Urb = reinterpret_cast<PURB>(urb_.data());
    }
    void TearDown() override { IoFreeIrp(transfer_.Irp); }

    // Runs the parser over these packets (each exactly P bytes unless `lengths` says).
    LONG Feed(const std::vector<std::vector<uint8_t>>& packets, std::vector<ULONG> lengths = {}) {
        data_.assign(packets.size() * P, 0);
        auto* u = &transfer_.Urb->UrbIsochronousTransfer;
        // u sits at the start of the URB, so this clears the whole buffer, header status included,
        // before each feed.
        std::memset(u, 0, urb_.size());
        u->NumberOfPackets = static_cast<ULONG>(packets.size());
        for (size_t i = 0; i < packets.size(); i++) {
            std::memcpy(&data_[i * P], packets[i].data(), std::min<size_t>(packets[i].size(), P));
            u->IsoPacket[i].Offset = static_cast<ULONG>(i * P);
            // A packet's reported length is P unless lengths gives one; its data is cut to P bytes
            // either way.
            u->IsoPacket[i].Length = i < lengths.size() ? lengths[i] : P;
        }
        transfer_.Data = data_.data();
        return USBCAM_ProcessTransfer(&ext_, &transfer_);
    }

    // A valid first packet of a 160x120 base frame: the header the mode asks for.
    static std::vector<uint8_t> First(uint8_t tag = 0x11) {
        std::vector<uint8_t> p(P, tag);
        p[0] = 0x00;
        p[1] = 0x01;                       // frame byte 0: bit 0 set
        p[2] = 0x02;                       // frame byte 1: mode 2, not a still
        p[5] = 0x95;                       // frame bytes 4-6: the mode's bytes 1-3
        p[6] = 0x28;
        p[7] = 0x01;
        return p;
    }
    static std::vector<uint8_t> More(uint8_t seq, uint8_t tag = 0x22) {
        // Byte 0 of a following packet is its sequence number; a first packet has 0 there and a
        // null packet has 0xFF.
        std::vector<uint8_t> p(P, tag);
        p[0] = seq;
        return p;
    }
    static std::vector<uint8_t> Null() {
        std::vector<uint8_t> p(P, 0);
        p[0] = 0xFF;
        return p;
    }

    // What a reader would get now: 0 and the frame's bytes, or STATUS_TIMEOUT.
    NTSTATUS Take(std::vector<uint8_t>* frame = nullptr) {
        NTSTATUS st = GetUserFromFrame(&ext_);
        // A delivered frame is UserPackets * (P - 1) bytes long.
        if (st == STATUS_SUCCESS && frame) frame->assign(ext_.UserBuf, ext_.UserBuf + ext_.UserPackets * (P - 1));
        return st;
    }

    DEVICE_EXTENSION ext_;
    std::vector<uint8_t> buffers_[3];
    USBD_PIPE_INFORMATION pipe_{};
    USBCAM_STREAM stream_{};
    USBCAM_TRANSFER transfer_{};
    std::vector<uint8_t> urb_, data_;
};

TEST_F(Parser, AFrameIsDeliveredWhenTheNextOneStarts) {
    Feed({First(0x11), More(1, 0x22), More(2, 0x33)});
    // Three packets make 45 bytes once the next First closes the frame; frame[0] is 0x01, which is
    // byte 1 of the first packet.
    EXPECT_EQ(Take(), STATUS_TIMEOUT) << "still being assembled";
    Feed({First(0x44)});
    std::vector<uint8_t> frame;
    ASSERT_EQ(Take(&frame), STATUS_SUCCESS);
    ASSERT_EQ(frame.size(), 3 * (P - 1));
    EXPECT_EQ(frame[0], 0x01);
    EXPECT_EQ(frame[P - 1], 0x22);  // each payload follows the previous one
    EXPECT_EQ(frame[2 * (P - 1)], 0x33);
    EXPECT_EQ(ext_.FillPackets, 1u) << "the new frame starts from the same packet";
}

TEST_F(Parser, ContinuationNumbersWrapPastFE) {
    ext_.MaxPackets = ext_.FrameCapacity = 300;
    for (auto& b : buffers_) b.assign(P * 300, 0);
    for (int i = 0; i < 3; i++) ext_.FrameBuf[i] = buffers_[i].data();
    ext_.FillBuf = ext_.FrameBuf[0];
    ext_.UserBuf = ext_.FrameBuf[2];
    std::vector<std::vector<uint8_t>> packets = {First()};
    uint8_t seq = 1;
    for (int i = 0; i < 260; i++) {
        packets.push_back(More(seq, static_cast<uint8_t>(i)));
        // Sequence numbers run from 1 to 0xFE and then start again at 1, never using 0 or 0xFF.
        seq = seq == 0xFE ? 1 : seq + 1;
    }
    for (size_t at = 0; at < packets.size(); at += 60)
        Feed(std::vector<std::vector<uint8_t>>(packets.begin() + at, packets.begin() + std::min(packets.size(), at + 60)));
    Feed({First()});
    std::vector<uint8_t> frame;
    ASSERT_EQ(Take(&frame), STATUS_SUCCESS);
    EXPECT_EQ(frame.size(), 261 * (P - 1));
    // Packet 255 is the More with tag 254, the first one sent after the wrap. The frame of 261
    // packets fits because both limits were raised to 300.
    EXPECT_EQ(frame[255 * (P - 1)], 254) << "the packet numbered 1 after 0xFE continued the frame";
}

TEST_F(Parser, ASequenceBreakAbandonsTheFrame) {
    // Skipping 2 breaks the sequence, so no frame is delivered.
    Feed({First(), More(1), More(3), More(4), First()});
    EXPECT_EQ(Take(), STATUS_TIMEOUT);
}

TEST_F(Parser, AShortOrFailedPacketAbandonsTheFrame) {
    // The third packet reports P - 1 bytes, so the frame is dropped and ShortPackets counts it.
    Feed({First(), More(1), More(2), First()}, {P, P, P - 1, P});
    EXPECT_EQ(Take(), STATUS_TIMEOUT);
    EXPECT_EQ(ext_.ShortPackets, 1u);
}

TEST_F(Parser, OnePacketFramesAreRejected) {
    Feed({First(), First()});
    EXPECT_EQ(Take(), STATUS_TIMEOUT);
}

TEST_F(Parser, AFrameWhoseHeaderDisagreesWithTheModeIsNotDelivered) {
    auto wrongMode = First();
    wrongMode[2] = 0x01;  // a 320x240 frame while the driver expects 160x120
    Feed({wrongMode, More(1), First()});
    EXPECT_EQ(Take(), STATUS_TIMEOUT);
    // The next frame, continued by More(1) and closed by First, is delivered, so a mismatch costs
    // only the frame it is in.
    Feed({More(1), First()});
    EXPECT_EQ(Take(), STATUS_SUCCESS);
}

TEST_F(Parser, FramesLongerThanTheLimitAreDropped) {
    // Four packets exceed a limit of 3, so the frame is dropped and counted in OverflowFrames.
    ext_.MaxPackets = 3;
    Feed({First(), More(1), More(2), More(3), First()});
    EXPECT_EQ(Take(), STATUS_TIMEOUT);
    EXPECT_EQ(ext_.OverflowFrames, 1u);
    // A format change may raise the limit; the buffers still bound it.
    ext_.MaxPackets = 100;
    ext_.FrameCapacity = 3;
    // Here the limit of 100 would allow the frame, but a FrameCapacity of 3 still drops it.
    Feed({Null(), First(), More(1), More(2), More(3), First()});
    EXPECT_EQ(Take(), STATUS_TIMEOUT);
}

TEST_F(Parser, NullPacketsMakeANullFrameAt500And501) {
    std::vector<std::vector<uint8_t>> nulls(50, Null());
    // Nine feeds of 50 and one of 49 send 499 null packets, and none of them completes a frame.
    for (int i = 0; i < 9; i++) Feed(nulls);  // 450
    Feed(std::vector<std::vector<uint8_t>>(49, Null()));  // 499
    EXPECT_EQ(Take(), STATUS_TIMEOUT);
    EXPECT_EQ(ext_.StreamIdle, 1) << "set at the 101st";
    Feed({Null()});  // 500th: a null frame starts
    EXPECT_EQ(Take(), STATUS_TIMEOUT);
    Feed({Null()});  // 501st: it is delivered
    std::vector<uint8_t> frame;
    ASSERT_EQ(Take(&frame), STATUS_SUCCESS);
    // The null frame starts with the pattern 6 down to 0, and NullPktCnt is back to 0 after it.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 7), (std::vector<uint8_t>{6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(NullPktCnt, 0u);
    Feed({First(), More(1)});
    EXPECT_EQ(ext_.StreamIdle, 0) << "cleared by a data packet";
}

TEST_F(Parser, WithoutAPictureSourceNullFramesComeEvery52Packets) {
    ext_.VideoPresent = 0;
    // Without a picture source, 52 null packets are enough for a frame; after that, 51 are not,
    // and the 52nd is.
    Feed(std::vector<std::vector<uint8_t>>(52, Null()));
    EXPECT_EQ(Take(), STATUS_SUCCESS);
    Feed(std::vector<std::vector<uint8_t>>(51, Null()));
    EXPECT_EQ(Take(), STATUS_TIMEOUT);
    Feed({Null()});
    EXPECT_EQ(Take(), STATUS_SUCCESS);
}

TEST_F(Parser, ASlowReaderGetsOnlyTheNewestFrame) {
    // Three frames complete before anything is taken; the last is closed by the final First.
    Feed({First(0x11), More(1, 0x11), First(0x22), More(1, 0x22), First(0x33), More(1, 0x33), First()});
    std::vector<uint8_t> frame;
    ASSERT_EQ(Take(&frame), STATUS_SUCCESS);
    EXPECT_EQ(frame[P - 1], 0x33);
    EXPECT_EQ(Take(), STATUS_TIMEOUT) << "the older frames are gone";
}

TEST_F(Parser, ATransferThatFailedIsNotParsed) {
    // With a failing URB status, no packets and no data, the parser returns -1 without touching
    // the frames.
    transfer_.Urb->UrbIsochronousTransfer.Hdr.Status = USBD_STATUS_DEV_NOT_RESPONDING;
    auto* u = &transfer_.Urb->UrbIsochronousTransfer;
    u->NumberOfPackets = 0;
    transfer_.Data = nullptr;
    EXPECT_EQ(USBCAM_ProcessTransfer(&ext_, &transfer_), -1);
}

struct SizeCase {
    bool pz;
    DWORD mode;
    DWORD P;
    DWORD expected;
};

// setpicturesize derives MaxPackets from the picture mode, the PZ140 flag and the first pipe's
// MaximumPacketSize; the expected value for each mode and packet size is listed as given.
TEST(PacketLimit, FollowsTheModeTable) {
    const SizeCase cases[] = {
        {false, 0x01289500, 768, 601},  {false, 0x01289501, 768, 151}, {false, 0x01289502, 768, 38},
        {false, 0x01289504, 768, 802},  {false, 0x01289506, 768, 401}, {true, 0x81289501, 768, 199},
        {true, 0x81289504, 512, 75},
    };
    for (const SizeCase& c : cases) {
        DEVICE_EXTENSION ext{};
        std::vector<uint8_t> info(GET_USBD_INTERFACE_SIZE(1), 0);
        auto* i = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(info.data());
        i->NumberOfPipes = 1;
        i->Pipes[0].MaximumPacketSize = static_cast<USHORT>(c.P);
        ext.InterfaceInfo = i;
        ext.IsPZ140Variant = c.pz;
        ext.PicMode = c.mode;
        setpicturesize(&ext);
        EXPECT_EQ(ext.MaxPackets, c.expected) << std::hex << c.mode;
    }
    // An index outside the table leaves the limit alone.
    DEVICE_EXTENSION ext{};
    std::vector<uint8_t> info(GET_USBD_INTERFACE_SIZE(1), 0);
    auto* i = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(info.data());
    i->NumberOfPipes = 1;
    i->Pipes[0].MaximumPacketSize = 768;
    ext.InterfaceInfo = i;
    ext.MaxPackets = 77;
    // 0x0B is an index with no table entry, so MaxPackets keeps the 77 set before the call.
    ext.PicMode = 0x0000000B;
    setpicturesize(&ext);
    EXPECT_EQ(ext.MaxPackets, 77u);
}

}  // namespace
