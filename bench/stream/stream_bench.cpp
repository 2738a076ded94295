// The live pipeline's own work per frame: packet parsing and frame assembly
// in the completion path (beside a plain memcpy of the same payload), and the
// delivery of a 640x480 frame in I420 and RGB24.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "decode/rhx2fmt.h"
#include "driver/core/stream.h"
#include "sim/camera/stream.h"

namespace {

// Packet size used throughout: each packet is one sequence byte followed by P - 1 = 767 payload
// bytes, and every transfer is 32 such packets laid end to end.
constexpr DWORD P = 768;
constexpr DWORD kMode = 0x01289500;  // base 640x480 RHC2

// Holds a device extension wired to three frame buffers, one transfer with its IRP and URB, and
// four whole frames already cut into transfers, so the benchmarks can replay the completion path
// with no device present.
struct Pipeline {
    DEVICE_EXTENSION ext{};
    std::vector<uint8_t> buffers[3];
    USBD_PIPE_INFORMATION pipe{};
    USBCAM_STREAM stream{};
    USBCAM_TRANSFER transfer{};
    std::vector<uint8_t> urb, data;
    std::vector<std::vector<uint8_t>> transfers;  // packets of whole frames, 32 a transfer
    std::vector<uint8_t> frame;
    // Ends as payload bytes per frame. Each packet counts as a full P - 1 slice, so a frame's
    // short last packet counts in full.
    size_t payloadBytes = 0;

    Pipeline() {
        std::string error;
        tqsim::VideoStream::BuildFrame(tqsim::Variant::Base, kMode, tqsim::StreamScene::Static(), 0, frame, &error);
        USBCAM_ResetStreamStatics();
        KeInitializeEvent(&ext.FrameReadyEvent, SynchronizationEvent, FALSE);
        KeInitializeSpinLock(&ext.FrameLock);
        ext.VideoPresent = 1;
        ext.PicMode = kMode;
        // Capacity in packets: (768 + 460800 + 9) / 767 = 461577 / 767 = 601, so each buffer below
        // holds 601 * 768 = 461568 bytes.
        ext.MaxPackets = ext.FrameCapacity = (P + 460800 + 9) / (P - 1);
        for (auto& b : buffers) b.assign(static_cast<size_t>(P) * ext.MaxPackets, 0);
        for (int i = 0; i < 3; i++) ext.FrameBuf[i] = buffers[i].data();
        // Filling starts in buffer 0 and the user side starts in buffer 2, so buffer 1 is neither
        // at the outset.
        ext.FillBuf = ext.FrameBuf[0];
        ext.UserBuf = ext.FrameBuf[2];
        pipe.MaximumPacketSize = P;
        stream.PipeInfo = &pipe;
        transfer.Stream = &stream;
        transfer.Irp = IoAllocateIrp(1, FALSE);
        // The URB is sized for 32 isochronous packets, matching the 32 packet descriptors that
        // Feed fills in.
        urb.assign(GET_ISO_URB_SIZE(32), 0);
        transfer.Urb = reinterpret_cast<PURB>(urb.data());
        // Four frames back to back, cut into packets as the camera does.
        std::vector<uint8_t> packets;
        for (int f = 0; f < 4; f++) {
            uint8_t seq = 0;
            for (size_t at = 0; at < frame.size(); at += P - 1) {
                std::vector<uint8_t> p(P, 0);
                // Byte 0 is zero only on a frame's first packet. After that, seq runs 1, 2, ...
                // 0xFE and then wraps back to 1, so zero never reappears inside a frame.
                p[0] = at == 0 ? 0 : seq;
                seq = seq == 0xFE ? 1 : seq + 1;
                // The last packet of a frame carries only what is left; the rest of its P bytes
                // stay zero.
                size_t n = std::min<size_t>(P - 1, frame.size() - at);
                std::memcpy(&p[1], &frame[at], n);
                packets.insert(packets.end(), p.begin(), p.end());
                payloadBytes += P - 1;
            }
        }
        // The packets are regrouped into 32-packet transfers. The last transfer's unused tail is
        // filled with 0xFF.
        for (size_t at = 0; at < packets.size(); at += 32 * P) {
            std::vector<uint8_t> t(32 * P, 0xFF);
            std::memcpy(t.data(), &packets[at], std::min<size_t>(32 * P, packets.size() - at));
            transfers.push_back(t);
        }
        payloadBytes /= 4;  // per frame
    }
    ~Pipeline() { IoFreeIrp(transfer.Irp); }

    // Makes the transfer look like a fully successful completion: a clean URB status, 32 packets
    // of P bytes at consecutive offsets, and the given buffer as data. It then runs the driver's
    // completion processing on it.
    void Feed(std::vector<uint8_t>& t) {
        auto* u = &transfer.Urb->UrbIsochronousTransfer;
        u->Hdr.Status = 0;
        u->NumberOfPackets = 32;
        for (ULONG i = 0; i < 32; i++) {
            u->IsoPacket[i].Offset = i * P;
            u->IsoPacket[i].Length = P;
            u->IsoPacket[i].Status = 0;
        }
        transfer.Data = t.data();
        transfer.Irp->IoStatus.Status = 0;
        USBCAM_ProcessTransfer(&ext, &transfer);
    }
};

void BM_FrameAssembly(benchmark::State& state) {
    Pipeline p;
    for (auto _ : state) {
        // One round feeds all four frames' transfers and then takes the user frame once, so each
        // round has four frames assembled and one handed over.
        for (auto& t : p.transfers) p.Feed(t);
        GetUserFromFrame(&p.ext);
    }
    // Four frames a round.
    state.SetItemsProcessed(state.iterations() * 4);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4 * p.payloadBytes));
}
BENCHMARK(BM_FrameAssembly);

// Baseline for BM_FrameAssembly: copies the same P - 1 payload bytes of every packet, skipping the
// sequence byte, with no parsing at all.
void BM_MemcpySamePayload(benchmark::State& state) {
    Pipeline p;
    std::vector<uint8_t> dst(p.payloadBytes * 4 + P);
    for (auto _ : state) {
        size_t at = 0;
        for (auto& t : p.transfers)
            for (ULONG i = 0; i < 32; i++) {
                // dst.size() - P equals four frames of payload, so the offset wraps there. The
                // extra P bytes of dst keep a 767-byte copy that starts just below the wrap inside
                // the vector.
                std::memcpy(&dst[at % (dst.size() - P)], &t[i * P + 1], P - 1);
                at += P - 1;
            }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * 4);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4 * p.payloadBytes));
}
BENCHMARK(BM_MemcpySamePayload);

// Decodes the simulated frame into the given format each iteration. len is reset every time
// because the decoder receives it by pointer.
void Deliver(benchmark::State& state, uint32_t fourcc, uint32_t size) {
    Pipeline p;
    std::vector<uint8_t> out(size);
    for (auto _ : state) {
        uint32_t len = size;
        if (!RHX2Fmt_RHC2_TO_FourCC(p.frame.data(), static_cast<uint32_t>(p.frame.size()), out.data(), &len, 640, 480,
                                    640, 480, fourcc))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_DeliverI420(benchmark::State& state) { Deliver(state, FOURCC_I420, 640 * 480 * 3 / 2); }
void BM_DeliverRGB24(benchmark::State& state) { Deliver(state, 0, 640 * 480 * 3); }
BENCHMARK(BM_DeliverI420);
BENCHMARK(BM_DeliverRGB24);

}  // namespace

BENCHMARK_MAIN();
