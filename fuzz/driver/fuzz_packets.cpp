// Fuzzes what the device sends: arbitrary transfers of isochronous packets
// (any header byte, any payload, short and failed packets) through
// USBCAM_ProcessTransfer and PACKET_ProcessIsoPacket, the frame validity
// check and the hand-over of complete frames to the reader, on either camera
// model, with or without a still buffer and a picture source.
//
// Input: byte 0 bit 0 the model, bit 1 a still buffer, bit 2 no picture
// source; byte 1 the packet size index; byte 2 the picture mode index and the
// still size code. Then transfers: one byte with the packet count (1..32),
// then per packet one byte (its length is the full size unless bit 0 is set,
// its status fails when bit 1 is set) and the packet's bytes as far as the
// input has them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/core/stream.h"
#include "driver/core/usbcam.h"
#include "driver/core/usbsti.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define FUZZ_ASAN 1
#endif
#endif

namespace {

// A buffer kept from run to run: fresh large blocks cost a page fault per
// page on every run, which made each run take over a millisecond. The part
// beyond what a run asks for is poisoned, so an overrun is still caught at
// the exact size the driver was given.
class Region {
public:
    uint8_t* Take(size_t n) {
        if (n > bytes_.size()) {
#ifdef FUZZ_ASAN
            ASAN_UNPOISON_MEMORY_REGION(bytes_.data(), bytes_.size());
#endif
            bytes_.assign(n, 0);
        }
#ifdef FUZZ_ASAN
        ASAN_UNPOISON_MEMORY_REGION(bytes_.data(), n);
        ASAN_POISON_MEMORY_REGION(bytes_.data() + n, bytes_.size() - n);
#endif
        std::memset(bytes_.data(), 0, n);
        return bytes_.data();
    }

private:
    std::vector<uint8_t> bytes_;
};

const DWORD kPacketSizes[8] = {2, 3, 16, 128, 512, 768, 896, 1023};
const DWORD kBaseModes[4] = {0x01289500, 0x01289501, 0x01289502, 0x00000002};
const DWORD kPzModes[8] = {0x81289500, 0x81289501, 0x81289502, 0x81289503,
                           0x81289504, 0x81289505, 0x01289502, 0x81289509};

struct Harness {
    DEVICE_EXTENSION ext;
    USBCAM_STREAM stream;
    USBD_PIPE_INFORMATION pipe;
    IRP irp;
    std::vector<uint8_t> urb;
    std::vector<uint8_t> data;
    Region frames[3];
    Region still;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
    if (size < 3) return 0;
    static Harness* h = new Harness;  // kernel objects keep their addresses
    std::memset(&h->ext, 0, sizeof h->ext);
    PDEVICE_EXTENSION ext = &h->ext;
    const bool pz = in[0] & 1;
    ext->IsPZ140Variant = pz ? 1 : 0;
    ext->VideoPresent = (in[0] & 4) ? 0 : 1;
    const DWORD P = kPacketSizes[in[1] & 7];
    DWORD mode = pz ? kPzModes[in[2] & 7] : kBaseModes[in[2] & 3];
    const DWORD code = (in[2] >> 4) & 3;
    mode |= code << (pz ? 3 : 2);
    USBCAM_StorePicMode(ext, mode);
    // The packet limit of a 640x480 frame at the smallest packet size would
    // be huge: the buffers hold at most 64 packets here, as the cap keeps them.
    const DWORD capacity = 64;
    USBCAM_StoreMaxPackets(ext, (in[2] & 8) ? 2 : capacity);
    ext->FrameCapacity = capacity;
    const size_t frameBytes = capacity * (P - 1) + P;
    for (int i = 0; i < 3; i++) ext->FrameBuf[i] = h->frames[i].Take(frameBytes);
    ext->FillBuf = ext->FrameBuf[0];
    ext->UserBuf = ext->FrameBuf[1];
    KeInitializeSpinLock(&ext->FrameLock);
    KeInitializeEvent(&ext->FrameReadyEvent, SynchronizationEvent, FALSE);
    size_t stillBytes = 0;
    if (in[0] & 2) {
        ext->StillSize = static_cast<WORD>(code);
        stillBytes = USBSTI_SetSize(ext);
        ext->StillBuf = h->still.Take(stillBytes);
    }
    USBCAM_ResetStreamStatics();

    h->pipe = USBD_PIPE_INFORMATION{};
    h->pipe.MaximumPacketSize = static_cast<USHORT>(P);
    h->stream = USBCAM_STREAM{};
    h->stream.PipeInfo = &h->pipe;
    h->urb.assign(GET_ISO_URB_SIZE(USBCAM_ISO_PACKETS), 0);
    h->data.assign(USBCAM_ISO_PACKETS * P, 0);
    h->irp.IoStatus.Status = STATUS_SUCCESS;
    USBCAM_TRANSFER transfer{&h->stream, &h->irp, reinterpret_cast<PURB>(h->urb.data()), h->data.data()};
    auto* u = &transfer.Urb->UrbIsochronousTransfer;

    // The completion path runs at dispatch level: a still that ends is only
    // marked for the poll routine.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    size_t at = 3;
    uint64_t seen = 0;
    while (at < size) {
        ULONG n = in[at++] % USBCAM_ISO_PACKETS + 1;
        u->NumberOfPackets = n;
        u->Hdr.Status = 0;
        for (ULONG i = 0; i < n; i++) {
            uint8_t how = at < size ? in[at++] : 0;
            size_t take = size - at < P ? size - at : P;
            std::memset(transfer.Data + i * P, 0xFF, P);  // a null packet unless the input says more
            std::memcpy(transfer.Data + i * P, in + at, take);
            at += take;
            u->IsoPacket[i].Offset = i * P;
            u->IsoPacket[i].Length = (how & 1) ? how % P : P;
            u->IsoPacket[i].Status = (how & 2) ? 0xC0000011 : 0;
        }
        USBCAM_ProcessTransfer(ext, &transfer);
        // The reader takes a frame whenever one is ready; every byte it is
        // handed must lie in its buffer.
        if (KeReadStateEvent(&ext->FrameReadyEvent)) {
            KeLowerIrql(old);
            if (GetUserFromFrame(ext) == STATUS_SUCCESS) {
                size_t bytes = static_cast<size_t>(ext->UserPackets) * (P - 1);
                if (bytes > frameBytes) __builtin_trap();
                for (size_t i = 0; i < bytes; i++) seen += ext->UserBuf[i];
            }
            KeRaiseIrql(DISPATCH_LEVEL, &old);
        }
    }
    KeLowerIrql(old);
    if (stillBytes != 0 && ext->StillPos > stillBytes) __builtin_trap();
    ext->StillBuf = nullptr;
    return static_cast<int>(seen & 0);
}
