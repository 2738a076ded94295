// Packet parsing and frame assembly, in the transfer completion path: no
// allocation, no waiting, each payload byte copied once.
#include <cstring>

#include "driver/core/stream.h"
#include "driver/core/usbcam.h"
#include "driver/core/usbsti.h"

// Stamp of the frame being assembled, shared by video and still frames. It is never 0 once
// advanced, since a zero stamp marks a buffer with no unread frame.
DWORD gFrameSeq;
// Null (0xFF) packets since the last in-sequence data packet or the last synthesised null frame.
// Its thresholds drive StreamIdle and the null frames.
DWORD NullPktCnt;
// Set when a null frame passes the check on the PZ variant; the next checked frame then has bit
// 0x40 of its first byte cleared.
BYTE TVNoSignalSnapCheck;

const UCHAR USBCAM_AscendingMarker[7] = {0, 1, 2, 3, 4, 5, 6};
// Seven bytes that stand for a frame with no signal. A frame whose payload starts with them passes
// CheckValidFrame whatever its packet count.
const UCHAR USBCAM_NullFrameMarker[7] = {6, 5, 4, 3, 2, 1, 0};

// These live at file scope rather than in the device record; this puts them back to their starting
// values.
VOID USBCAM_ResetStreamStatics() {
    gFrameSeq = 0;
    NullPktCnt = 0;
    TVNoSignalSnapCheck = 0;
}

// Wraps 0xFFFFFFFF to 1 rather than 0.
static VOID NextFrameSeq() {
    if (++gFrameSeq == 0) gFrameSeq = 1;  // 0 marks an empty buffer
}

BYTE ValidNullFrame(const UCHAR* Buffer) {
    return std::memcmp(Buffer, USBCAM_NullFrameMarker, sizeof USBCAM_NullFrameMarker) == 0;
}

// Sets MaxPackets to (P + base + k) / (P - 1), where P - 1 is the payload after the header byte.
// For example, P = 1023 with PZ mode 0 gives (1023 + 460800 + 9) / 1022 = 451. A mode index
// missing from the table leaves MaxPackets as it was.
VOID setpicturesize(PDEVICE_EXTENSION Ext) {
    if (Ext->InterfaceInfo == nullptr || Ext->InterfaceInfo->NumberOfPipes == 0) return;
    DWORD P = Ext->InterfaceInfo->Pipes[0].MaximumPacketSize;
    if (P < 2) return;  // no isochronous bandwidth: nothing to size
    struct Row { DWORD base, k; };
    Row row{0, 0};
    // The low four bits of PicMode pick the row, and the two variants use different tables.
    DWORD index = USBCAM_LoadPicMode(Ext) & 0x0F;
    if (Ext->IsPZ140Variant) {
        switch (index) {
            case 0: case 9: row = {460800, 9}; break;
            case 1: row = {152064, 9}; break;
            case 2: row = {115200, 9}; break;
            case 3: row = {64800, 9}; break;
            case 4: row = {38016, 9}; break;
            case 5: row = {28800, 9}; break;
            case 6: case 7: case 8: row = {307200, 7}; break;
            default: return;
        }
    } else {
        switch (index) {
            case 0: row = {460800, 9}; break;
            case 1: row = {115200, 9}; break;
            case 2: row = {28800, 9}; break;
            case 4: case 5: row = {614400, 9}; break;
            case 6: row = {307200, 7}; break;
            default: return;
        }
    }
    USBCAM_StoreMaxPackets(Ext, (P + row.base + row.k) / (P - 1));
}

// Byte 0 of each packet gives its kind: 0x00 starts a frame, 0xFF is a null packet, and anything
// else is the sequence number of a frame in progress. It returns PKT_ bits for the caller to act
// on; the payload always starts at offset 1, and the length is left as the caller set it.
DWORD PACKET_ProcessIsoPacket(PDEVICE_EXTENSION Ext, DWORD, PUCHAR Packet, PBYTE Sequence, PBYTE InFrame,
                              PBYTE StillFrame, PDWORD PayloadLength, PDWORD PayloadOffset) {
    (void)PayloadLength;
    *PayloadOffset = 1;
    UCHAR h = Packet[0];
    DWORD answer;
    if (h == 0x00) {
        answer = 0;
        // A start inside a frame first ends the previous one, as still or video by that frame's
        // own flag, so the caller hands it over before refilling.
        if (*InFrame) answer |= *StillFrame ? PKT_STILL_DONE : PKT_VIDEO_DONE;
        else *InFrame = 1;
        *Sequence = 1;
        // The still flag sits in bit 6 of byte 1 on the PZ variant and in bit 7 of byte 2
        // otherwise. Data packets expect sequence 1 next.
        BYTE still = Ext->IsPZ140Variant ? (Packet[1] & 0x40) != 0 : (Packet[2] & 0x80) != 0;
        *StillFrame = still;
        answer |= still ? PKT_STILL_START : PKT_VIDEO_START;
        return answer;
    }
    if (h == 0xFF) {
        NullPktCnt++;
        answer = PKT_NOTHING;
        // 101 consecutive null packets mark the stream idle; any data packet clears it again.
        if (NullPktCnt == 101) Ext->StreamIdle = 1;
        BYTE present = ReadUCharAcquire(&Ext->VideoPresent);
        // With a picture source, a null frame is started at count 500 and ended at 501, and
        // counting then restarts. Without one the numbers are 51 and 52, so there is a null frame
        // every 52 null packets. The start rewrites the payload with the null marker, so the
        // caller's copy carries it into the fill buffer.
        if (NullPktCnt == 501 || (!present && NullPktCnt > 51)) {
            if (*StillFrame) {
                *StillFrame = 0;
                answer = PKT_STILL_DONE;
            } else {
                answer = PKT_VIDEO_DONE;
            }
            NullPktCnt = 0;
        }
        if (NullPktCnt == 500 || (!present && NullPktCnt > 50)) {
            answer = PKT_VIDEO_START;
            std::memcpy(Packet + 1, USBCAM_NullFrameMarker, sizeof USBCAM_NullFrameMarker);
        }
        return answer;
    }
    Ext->StreamIdle = 0;
    if (!*InFrame) return PKT_NOTHING;
    // A sequence mismatch, such as header 5 when 4 was due, drops the frame; data packets are then
    // ignored until the next 0x00.
    if (h != *Sequence) {
        *InFrame = 0;  // a gap: the frame is lost
        return PKT_NOTHING;
    }
    // Only in-sequence data resets the null count. The sequence runs from 1 to 0xFE and wraps to
    // 1, never reaching the reserved 0x00 and 0xFF.
    NullPktCnt = 0;
    *Sequence = *Sequence == 0xFE ? 1 : static_cast<BYTE>(*Sequence + 1);
    return *StillFrame ? PKT_STILL_MORE : PKT_VIDEO_MORE;
}

// Buffer is the frame's payload from byte 1 of its first packet. A real frame needs 2 to
// MaxPackets packets and header fields that match the current PicMode.
BYTE CheckValidFrame(PDEVICE_EXTENSION Ext, const UCHAR* Buffer, DWORD) {
    if (ValidNullFrame(Buffer)) {
        if (Ext->IsPZ140Variant) TVNoSignalSnapCheck = 1;
        return 1;
    }
    if (Ext->FillPackets < 2 || Ext->FillPackets > USBCAM_LoadMaxPackets(Ext)) return 0;
    DWORD mode = USBCAM_LoadPicMode(Ext);
    if (Ext->IsPZ140Variant) {
        if (TVNoSignalSnapCheck) {
            TVNoSignalSnapCheck = 0;
            // Writes into the frame buffer itself. This is the same bit the PZ variant reads as
            // its still flag in a start packet.
            const_cast<PUCHAR>(Buffer)[0] &= static_cast<UCHAR>(~0x40);
        }
        // On the PZ variant, the low five bits of byte 0 are compared with PicMode bits 0-4, and
        // bit 0 of byte 1 with PicMode bit 8.
        return (Buffer[0] & 0x1F) == (mode & 0x1F) && (Buffer[1] & 1) == ((mode >> 8) & 1);
    }
    // Otherwise bit 0 of byte 0 must be set, and bytes 1, 4, 5 and 6 must match PicMode bits 0-2,
    // 8-15, 16-23 and 24-29.
    return (Buffer[0] & 1) == 1 && (Buffer[1] & 7) == (mode & 7) && Buffer[4] == ((mode >> 8) & 0xFF) &&
           Buffer[5] == ((mode >> 16) & 0xFF) && (Buffer[6] & 0x3F) == ((mode >> 24) & 0x3F);
}

// Returns -1 when the pointer is not one of the frame buffers.
static int IndexOf(PDEVICE_EXTENSION Ext, PUCHAR buffer) {
    for (int i = 0; i < USBCAM_FRAME_BUFFERS; i++)
        if (Ext->FrameBuf[i] == buffer) return i;
    return -1;
}

// The three buffers hold three roles: fill, user (the reader's) and ready. With indexes 0 to 2 the
// third is 3 - fill - user, so fill 0 and user 2 leave 1. A valid filled frame is stamped and
// becomes the ready one, the old ready frame is dropped unread, and filling moves to that buffer.
// An invalid frame stays put and is overwritten.
VOID GetVideoFromFrame(PDEVICE_EXTENSION Ext) {
    KIRQL old;
    KeAcquireSpinLock(&Ext->FrameLock, &old);
    int fill = IndexOf(Ext, Ext->FillBuf);
    int user = IndexOf(Ext, Ext->UserBuf);
    if (fill >= 0 && user >= 0 && fill != user && CheckValidFrame(Ext, Ext->FillBuf, gFrameSeq)) {
        int spare = 3 - fill - user;
        Ext->FramePackets[fill] = Ext->FillPackets;
        Ext->FrameStamp[fill] = gFrameSeq;
        Ext->FrameStamp[spare] = 0;  // an unread older frame gives way to this one
        Ext->FillBuf = Ext->FrameBuf[spare];
        KeSetEvent(&Ext->FrameReadyEvent, IO_NO_INCREMENT, FALSE);
    }
    KeReleaseSpinLock(&Ext->FrameLock, old);
}

NTSTATUS GetUserFromFrame(PDEVICE_EXTENSION Ext) {
    LARGE_INTEGER wait;
    // Relative timeout in 100 ns units: 16 ms.
    wait.QuadPart = -16 * 10000LL;
    if (KeWaitForSingleObject(&Ext->FrameReadyEvent, Executive, KernelMode, FALSE, &wait) == STATUS_TIMEOUT)
        return STATUS_TIMEOUT;
    KIRQL old;
    KeAcquireSpinLock(&Ext->FrameLock, &old);
    NTSTATUS st = STATUS_TIMEOUT;
    int fill = IndexOf(Ext, Ext->FillBuf);
    int user = IndexOf(Ext, Ext->UserBuf);
    if (fill >= 0 && user >= 0 && fill != user) {
        // The reader takes the ready buffer and gives back its previous one, which becomes the
        // next ready slot. A zero stamp means no new frame has arrived since, and that is reported
        // as STATUS_TIMEOUT.
        int ready = 3 - fill - user;
        Ext->UserBuf = Ext->FrameBuf[ready];
        Ext->UserPackets = Ext->FramePackets[ready];
        DWORD stamp = Ext->FrameStamp[ready];
        Ext->FrameStamp[ready] = 0;
        if (stamp != 0) {
            Ext->FramePackets[ready] = 0;
            st = STATUS_SUCCESS;
        }
    }
    KeReleaseSpinLock(&Ext->FrameLock, old);
    return st;
}

// Parses every packet of one completed transfer. A return of -1 tells the completion routine not
// to send the transfer down again; otherwise the IRP status or the last still capture result is
// returned.
LONG USBCAM_ProcessTransfer(PDEVICE_EXTENSION Ext, PUSBCAM_TRANSFER Transfer) {
    LONG result = Transfer->Irp->IoStatus.Status;
    DWORD* status = &l_status[Ext->Instance];
    DWORD old = __atomic_load_n(status, __ATOMIC_RELAXED);
    // Counts completions in bits 4-11 of the status word, wrapping 0xFF to 0. The compare-exchange
    // loop keeps concurrent updates of the other bits from being lost.
    while (!__atomic_compare_exchange_n(status, &old, (old & ~0xFF0u) | ((((old >> 4) & 0xFF) + 1) & 0xFF) << 4, true,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    auto* u = &Transfer->Urb->UrbIsochronousTransfer;
    if (u->Hdr.Status != 0) {
        USBCAM_DiagOr(&l_error[Ext->Instance], LER_TRANSFER_STATUS);
        return -1;
    }
    DWORD P = Transfer->Stream->PipeInfo->MaximumPacketSize;
    if (P == 0) return -1;
    // A format change while streaming may raise the limit; the buffers were
    // sized for the limit at stream start.
    DWORD limit = USBCAM_LoadMaxPackets(Ext);
    if (limit > Ext->FrameCapacity) limit = Ext->FrameCapacity;

    for (ULONG i = 0; i < u->NumberOfPackets; i++) {
        PUCHAR packet = Transfer->Data + u->IsoPacket[i].Offset;
        // A short or failed packet loses the frame in progress. Clearing byte 0 of the fill buffer
        // also removes any null marker it began with.
        if (u->IsoPacket[i].Length != P || !USBD_SUCCESS(u->IsoPacket[i].Status)) {
            Ext->ShortPackets++;
            USBCAM_DiagOr(status, LST_SHORT_PACKET);
            Ext->InFrame = 0;
            Ext->FillBuf[0] = 0;
            continue;
        }
        // The header byte is skipped, so each packet carries P - 1 payload bytes.
        DWORD length = P - 1, offset = 1;
        DWORD bits = PACKET_ProcessIsoPacket(Ext, P, packet, &Ext->PacketSeq, &Ext->InFrame, &Ext->StillFrame,
                                             &length, &offset);
        // Done is handled before start, so the finished frame changes roles before a start in the
        // same packet overwrites the fill buffer from position 0.
        if (bits & PKT_VIDEO_DONE) GetVideoFromFrame(Ext);
        if (bits & PKT_VIDEO_START) {
            NextFrameSeq();
            std::memcpy(Ext->FillBuf, packet + offset, length);
            Ext->FillPos = length;
            Ext->FillPackets = 1;
        }
        if (bits & PKT_VIDEO_MORE) {
            // A frame over the limit is dropped rather than written past the buffer: limit packets
            // of P - 1 bytes fit within FrameCapacity * P bytes.
            if (++Ext->FillPackets > limit) {
                Ext->InFrame = 0;
                Ext->FillBuf[0] = 0;
                Ext->OverflowFrames++;
            } else {
                std::memcpy(Ext->FillBuf + Ext->FillPos, packet + offset, length);
                Ext->FillPos += length;
            }
        }
        // Each still action on its own, so an ending still frame completes
        // before the next one starts from the same packet.
        if (bits & PKT_STILL_DONE) result = USBSTI_CapturePacket(Ext, packet + offset, length, PKT_STILL_DONE);
        if (bits & PKT_STILL_START) {
            NextFrameSeq();
            Ext->StillFrames++;
            result = USBSTI_CapturePacket(Ext, packet + offset, length, PKT_STILL_START);
        }
        if (bits & PKT_STILL_MORE) result = USBSTI_CapturePacket(Ext, packet + offset, length, PKT_STILL_MORE);
    }
    // This is only logged; the value still goes back to the completion routine, which resubmits
    // unless it is -1.
    if (!NT_SUCCESS(result)) USBCAM_DiagOr(&l_error[Ext->Instance], LER_TRANSFER_COMPLETION);
    return result;
}
