/*
 * Drives one image-class camera through the class driver's channel API, with all of
 * CaptureDriver's state kept in a shared Core. Connect leases the device that SelectedDevice picks
 * and opens its channel 0. After that, the calls that reach the device take the api mutex, check
 * Usable, and exchange request blocks with the driver; each block has a 40-byte header and a
 * payload of BITMAPINFOHEADER rows or a value. StartPreview fixes RGB24 at the current size,
 * prepares and starts the channel, and hands two reads to a worker thread; the worker publishes
 * each whole frame into newest under frameLock, where TakeFrame copies it. A removal notice
 * reaches OnRemoval through a weak pointer and, if it belongs to the current connection, tears
 * down the preview and the channel but leaves removed set. Connect must come before any device
 * call, and SetVideoSize works only while no preview runs.
 */
#include "platform/vfw/capture_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/imgcls/class_driver.h"
#include "platform/imgcls/pnp.h"
#include "platform/vfw/capture_internal.h"

namespace vfwcap {

namespace {

constexpr NTSTATUS kStatusDeviceRemoved = static_cast<NTSTATUS>(0xC00002B6);

// Channel control functions and the property request block of the class
// driver's client API.
enum : ULONG { kGetProperty = 1, kSetProperty = 2, kPrepare = 3, kUnprepare = 4, kStart = 5, kStop = 6 };
// The format table. SetProperty refuses this id, so formats change only through ChooseRgb24.
enum : ULONG { kPropFormat = 2 };
// kKindCurrent asks for the one current row; kKindRange asks for every row the driver offers.
enum : ULONG { kKindCurrent = 0, kKindRange = 2 };
// Header layout as read and written here: bytes 0–3 hold the header size, 4–7 the payload
// capacity, 8–11 the property, 12–15 the kind, and 24–27 the row count read back after the call.
// The payload follows the header.
constexpr size_t kBlockHeader = 40;
constexpr size_t kRowBytes = 40;  // a format row is a BITMAPINFOHEADER

// Little-endian, whatever the host order is. The cast on p[3] keeps `<< 24` out of signed int when
// p[3] is 0x80 or more.
uint32_t Load32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One request block: the header plus `capacity` zeroed payload bytes. For example, a 24-row range
// request is 40 + 960 = 1000 bytes.
struct Block {
    std::vector<uint8_t> bytes;
    Block(ULONG property, ULONG kind, size_t capacity) : bytes(kBlockHeader + capacity, 0) {
        Store32(&bytes[0], kBlockHeader);
        Store32(&bytes[4], static_cast<uint32_t>(capacity));
        Store32(&bytes[8], property);
        Store32(&bytes[12], kind);
    }
    uint8_t* data() { return bytes.data(); }
    uint8_t* payload() { return bytes.data() + kBlockHeader; }
    // Read back from the bytes, so after a call that ran out of room it shows the capacity the
    // driver wrote there.
    uint32_t Capacity() const { return Load32(&bytes[4]); }
    uint32_t Count() const { return Load32(&bytes[24]); }
};

// A row is RGB24 when biCompression at offset 16 is 0 (BI_RGB) and biBitCount at offset 14 is 24.
bool IsRgb24(const uint8_t* row) { return Load32(row + 16) == 0 && (row[14] | row[15] << 8) == 24; }

}  // namespace

// Held by shared_ptr so the removal callback can keep a weak_ptr and do nothing once the
// CaptureDriver is gone.
struct CaptureDriver::Core : std::enable_shared_from_this<CaptureDriver::Core> {
    // Serializes the calls; held while the device is used on their behalf.
    mutable std::mutex api;
    // Keeps the device acquired while connected. It is released only after the channel is closed.
    std::unique_ptr<pnp::Lease> lease;
    // Borrowed from the leased device, so it is nulled at the same time the lease is dropped.
    imgcls::ClassDriver* cls = nullptr;
    uint64_t connection = 0;  // tells a late removal notice from the current one
    // Atomic so that Connected, DeviceRemoved and Usable can be read without the api lock.
    std::atomic<bool> connected{false};
    std::atomic<bool> removed{false};
    std::atomic<int32_t> lastStatus{0};

    // The preview. `io` orders the worker's issue of reads against the stop.
    bool previewing = false;
    // True from the worker's launch until Run returns. Previewing and TakeFrame read it without
    // any lock.
    std::atomic<bool> reading{false};
    std::thread worker;
    std::mutex io;
    // Set under io by StopPreviewLocked. From then on the worker starts no new read, so once the
    // stop completes the reads in flight, both slots empty and Run ends.
    bool stopping = false;
    // The read in slot i fills buffers[i]. An empty slot means no read is outstanding there.
    std::unique_ptr<imgcls::ClassDriver::Read> reads[2];
    std::vector<uint8_t> buffers[2];
    VideoSize previewSize;
    // width * height * 3; for example, 320 x 240 gives 230400. A read counts as a frame only if it
    // returns exactly this many bytes.
    ULONG frameBytes = 0;

    // Guards newest, newestSize and sequence between the worker and TakeFrame.
    std::mutex frameLock;
    std::vector<uint8_t> newest;
    VideoSize newestSize;
    // Counts published frames and is never reset, so a caller's last-seen number stays comparable
    // across previews.
    uint64_t sequence = 0;

    // Records the status for LastStatus and returns false, so callers can write `return Fail(st)`.
    bool Fail(NTSTATUS st) {
        lastStatus = st;
        return false;
    }
    bool Succeed() {
        lastStatus = 0;
        return true;
    }
    // After a removal notice the error is kStatusDeviceRemoved; otherwise it is
    // STATUS_DEVICE_NOT_CONNECTED.
    NTSTATUS Usable() const {
        if (connected) return STATUS_SUCCESS;
        return removed ? kStatusDeviceRemoved : STATUS_DEVICE_NOT_CONNECTED;
    }

    // With no block, a null buffer is passed, as for prepare, start, stop and unprepare.
    NTSTATUS Control(ULONG function, Block* block = nullptr, ULONG_PTR* information = nullptr) {
        return cls->Control(function, block ? block->data() : nullptr, information);
    }

    // Fails with STATUS_UNSUCCESSFUL unless the driver reports exactly one row.
    bool ReadCurrentRow(uint8_t row[kRowBytes]) {
        Block b(kPropFormat, kKindCurrent, kRowBytes);
        NTSTATUS st = Control(kGetProperty, &b);
        if (!NT_SUCCESS(st)) return Fail(st);
        if (b.Count() != 1) return Fail(STATUS_UNSUCCESSFUL);
        std::memcpy(row, b.payload(), kRowBytes);
        return true;
    }

    // The driver chooses the first row whose size and FourCC equal the header.
    bool ChooseRgb24(VideoSize size) {
        Block b(kPropFormat, kKindCurrent, kRowBytes);
        uint8_t* h = b.payload();
        // Fills in biSize, biWidth, biHeight, biPlanes 1, biBitCount 24, biCompression BI_RGB and
        // biSizeImage = w*h*3; for 640 x 480 that is 921600.
        Store32(h + 0, kRowBytes);
        Store32(h + 4, static_cast<uint32_t>(size.width));
        Store32(h + 8, static_cast<uint32_t>(size.height));
        h[12] = 1;
        h[14] = 24;
        Store32(h + 16, 0);
        Store32(h + 20, static_cast<uint32_t>(size.width) * static_cast<uint32_t>(size.height) * 3);
        NTSTATUS st = Control(kSetProperty, &b);
        if (!NT_SUCCESS(st)) return Fail(st);
        // A header that matches no row is accepted and changes nothing.
        uint8_t row[kRowBytes];
        if (!ReadCurrentRow(row)) return false;
        // So the choice is verified by reading the current row back; anything other than RGB24 at
        // exactly this size gives STATUS_NOT_SUPPORTED.
        if (!IsRgb24(row) || static_cast<int32_t>(Load32(row + 4)) != size.width ||
            static_cast<int32_t>(Load32(row + 8)) != size.height)
            return Fail(STATUS_NOT_SUPPORTED);
        return true;
    }

    // Stops the channel, which completes every read in flight.
    void StopChannel() {
        // Tries up to 8 times and drops the result; either way, StopPreviewLocked then joins the
        // worker and StartPreview's cleanup waits for the reads.
        for (int i = 0; i < 8 && !NT_SUCCESS(Control(kStop)); i++) {
        }
    }

    // Swaps instead of copying: the filled buffer becomes newest, and the previous newest moves
    // into slot i to be resized for the next read.
    void Publish(int i) {
        std::lock_guard<std::mutex> g(frameLock);
        std::swap(newest, buffers[i]);
        newestSize = previewSize;
        sequence++;
    }

    // The worker: waits for the reads in turn, keeps each whole frame as the
    // newest and hands the buffer it replaced to the driver again.
    void Run() {
        int failures = 0;
        // Alternates slots 0, 1, 0, … so reads are awaited in the order they were issued. The loop
        // ends only when both slots are empty, which requires stopping to block reissue.
        for (int i = 0; reads[0] || reads[1]; i ^= 1) {
            std::unique_ptr<imgcls::ClassDriver::Read>& r = reads[i];
            if (!r) continue;
            // Waits in one-second steps with no limit; a stop of the channel completes the read
            // and ends this wait.
            while (!imgcls::ClassDriver::WaitRead(*r, 1000)) {
            }
            // A failed or short read, such as 100000 of 230400 bytes, is dropped; only whole
            // frames reach TakeFrame.
            bool whole = r->status == STATUS_SUCCESS && r->information == frameBytes;
            r.reset();
            if (whole) {
                Publish(i);
                failures = 0;
            } else if (++failures > 1) {
                // A channel that answers every read at once at least must not spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::lock_guard<std::mutex> g(io);
            // Checked under io after the wait, so no read starts once StopPreviewLocked has set
            // stopping; the slot stays empty and the loop runs down.
            if (stopping) continue;
            // Needed because Publish may have swapped in a vector that is empty or of another
            // size, such as the newest that StartPreview cleared.
            buffers[i].resize(frameBytes);
            // A null result leaves this slot empty, and the worker goes on with the other read
            // alone.
            r = cls->StartRead(buffers[i].data(), frameBytes);
        }
        reading = false;
    }

    // The order matters: set stopping so no read is reissued, stop the channel to complete the
    // reads in flight, join the worker, then unprepare.
    void StopPreviewLocked() {
        if (!previewing) return;
        {
            std::lock_guard<std::mutex> g(io);
            stopping = true;
        }
        StopChannel();
        worker.join();
        for (int i = 0; i < 4 && !NT_SUCCESS(Control(kUnprepare)); i++) {
        }
        previewing = false;
    }

    // byRemoval becomes DeviceRemoved. The channel close is tried up to 8 times, and the lease is
    // released whatever its result.
    void DisconnectLocked(bool byRemoval) {
        if (!connected) return;
        StopPreviewLocked();
        for (int i = 0; i < 8 && cls->ChannelOpen() && !NT_SUCCESS(cls->CloseChannel()); i++) {
        }
        connected = false;
        cls = nullptr;
        lease.reset();
        removed = byRemoval;
    }

    // Runs on the removing thread. A notice whose number belongs to an earlier connection is
    // ignored, so it cannot tear down a newer one.
    void OnRemoval(uint64_t which) {
        std::lock_guard<std::mutex> g(api);
        if (connected && connection == which) DisconnectLocked(true);
    }
};

CaptureDriver::CaptureDriver() : core_(std::make_shared<Core>()) {}

CaptureDriver::~CaptureDriver() { Disconnect(); }

bool CaptureDriver::Connect() {
    Core& c = *core_;
    std::lock_guard<std::mutex> g(c.api);
    // Any current connection is closed first, so Connect also reconnects. removed is then cleared
    // for the new attempt.
    c.DisconnectLocked(false);
    c.removed = false;
    int index = capinternal::SelectedDevice();
    if (index < 0) return c.Fail(STATUS_NO_SUCH_DEVICE);
    // Every attempt gets a new number, even one that fails, so notices from earlier leases never
    // match.
    uint64_t which = ++c.connection;
    std::weak_ptr<Core> weak = core_;
    // Captures only a weak_ptr: once the Core is destroyed, lock() fails and the notice does
    // nothing.
    auto lease = pnp::AcquireImageDevice(static_cast<size_t>(index), [weak, which] {
        if (auto core = weak.lock()) core->OnRemoval(which);
    });
    if (!lease || lease->Device().classDriver == nullptr) return c.Fail(STATUS_NO_SUCH_DEVICE);
    imgcls::ClassDriver* cls = lease->Device().classDriver;
    // The class driver names the channels of a device its minidriver started.
    std::u16string name = cls->ChannelName(0);
    if (name.empty()) return c.Fail(STATUS_DEVICE_NOT_READY);
    NTSTATUS st = cls->OpenChannel(name);
    if (!NT_SUCCESS(st)) return c.Fail(st);
    // The state is committed only after the open succeeds. On every earlier return, the local
    // lease is destroyed, which releases the device.
    c.lease = std::move(lease);
    c.cls = cls;
    c.connected = true;
    return c.Succeed();
}

void CaptureDriver::Disconnect() {
    Core& c = *core_;
    std::lock_guard<std::mutex> g(c.api);
    c.DisconnectLocked(false);
    // Clears removed even after a removal, so DeviceRemoved stays true only until the owner
    // disconnects.
    c.removed = false;
}

bool CaptureDriver::Connected() const { return core_->connected; }

bool CaptureDriver::DeviceRemoved() const { return core_->removed; }

std::string CaptureDriver::DeviceKey() const {
    std::lock_guard<std::mutex> g(core_->api);
    return core_->lease ? core_->lease->Device().hardwareKey : std::string();
}

std::vector<VideoSize> CaptureDriver::VideoSizes() {
    Core& c = *core_;
    std::lock_guard<std::mutex> g(c.api);
    // The comma expression records the failure and then returns an empty list.
    if (NTSTATUS st = c.Usable(); !NT_SUCCESS(st)) return c.Fail(st), std::vector<VideoSize>{};
    Block table(kPropFormat, kKindRange, 24 * kRowBytes);
    NTSTATUS st = c.Control(kGetProperty, &table);
    // Retries once with the capacity the driver asked for, but only if it exceeds the 960 bytes
    // given and is at most 1 MiB; a 30-row table, for example, asks for 1200.
    if (st == STATUS_NO_MEMORY && table.Capacity() > 24 * kRowBytes && table.Capacity() <= 1 << 20) {
        // The driver asks for the room its table needs.
        table = Block(kPropFormat, kKindRange, table.Capacity());
        st = c.Control(kGetProperty, &table);
    }
    if (!NT_SUCCESS(st)) return c.Fail(st), std::vector<VideoSize>{};
    std::vector<VideoSize> sizes;
    // The count is trusted only as far as the payload reaches; a count of 30 in a 24-row block
    // reads 24 rows.
    size_t rows = std::min<size_t>(table.Count(), (table.bytes.size() - kBlockHeader) / kRowBytes);
    for (size_t i = 0; i < rows; i++) {
        const uint8_t* row = table.payload() + i * kRowBytes;
        VideoSize s{static_cast<int32_t>(Load32(row + 4)), static_cast<int32_t>(Load32(row + 8))};
        // Keeps only RGB24 rows, and only the first row of any duplicate size, in table order.
        if (IsRgb24(row) && std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    }
    c.Succeed();
    return sizes;
}

bool CaptureDriver::CurrentSize(VideoSize* size) {
    Core& c = *core_;
    std::lock_guard<std::mutex> g(c.api);
    if (NTSTATUS st = c.Usable(); !NT_SUCCESS(st)) return c.Fail(st);
    uint8_t row[kRowBytes];
    if (!c.ReadCurrentRow(row)) return false;
    // A null size is allowed and just checks the format.
    if (size) *size = {static_cast<int32_t>(Load32(row + 4)), static_cast<int32_t>(Load32(row + 8))};
    return c.Succeed();
}

bool CaptureDriver::SetVideoSize(VideoSize size) {
    Core& c = *core_;
    std::lock_guard<std::mutex> g(c.api);
    if (NTSTATUS st = c.Usable(); !NT_SUCCESS(st)) return c.Fail(st);
    // The format cannot change under running reads, whose buffers are sized for the current frame.
    if (c.previewing) return c.Fail(STATUS_DEVICE_BUSY);
    if (size.width <= 0 || size.height <= 0) return c.Fail(STATUS_INVALID_PARAMETER);
    // Succeed runs only after ChooseRgb24 returns true, clearing the status that its success path
    // leaves unset.
    return c.ChooseRgb24(size) && c.Succeed();
}

bool CaptureDriver::GetProperty(uint32_t id, int32_t* value) {
    Core& c = *core_;
    std::lock_guard<std::mutex> g(c.api);
    if (NTSTATUS st = c.Usable(); !NT_SUCCESS(st)) return c.Fail(st);
    // The payload has room for 64 bytes; only the first 4 are read back as the value.
    Block b(id, kKindCurrent, 64);
    NTSTATUS st = c.Control(kGetProperty, &b);
    if (!NT_SUCCESS(st)) return c.Fail(st);
    if (b.Count() < 1) return c.Fail(STATUS_NOT_SUPPORTED);
    if (value) *value = static_cast<int32_t>(Load32(b.payload()));
    return c.Succeed();
}

bool CaptureDriver::SetProperty(uint32_t id, int32_t value) {
    Core& c = *core_;
    std::lock_guard<std::mutex> g(c.api);
    if (NTSTATUS st = c.Usable(); !NT_SUCCESS(st)) return c.Fail(st);
    // Formats go through SetVideoSize, which applies the preview guard and the read-back check.
    if (id == kPropFormat) return c.Fail(STATUS_INVALID_PARAMETER);  // SetVideoSize
    Block b(id, kKindCurrent, 64);
    Store32(b.payload(), static_cast<uint32_t>(value));
    NTSTATUS st = c.Control(kSetProperty, &b);
    return NT_SUCCESS(st) ? c.Succeed() : c.Fail(st);
}

bool CaptureDriver::StartPreview() {
    Core& c = *core_;
    std::lock_guard<std::mutex> g(c.api);
    if (NTSTATUS st = c.Usable(); !NT_SUCCESS(st)) return c.Fail(st);
    if (c.previewing) return c.Fail(STATUS_DEVICE_BUSY);
    uint8_t row[kRowBytes];
    // RGB24 is chosen again at the current size, because the current format may be some other
    // format of that size.
    if (!c.ReadCurrentRow(row)) return false;
    VideoSize size{static_cast<int32_t>(Load32(row + 4)), static_cast<int32_t>(Load32(row + 8))};
    if (!c.ChooseRgb24(size)) return false;
    NTSTATUS st = c.Control(kPrepare);
    if (!NT_SUCCESS(st)) return c.Fail(st);
    st = c.Control(kStart);
    if (!NT_SUCCESS(st)) {
        // Undoes the prepare when start fails.
        c.Control(kUnprepare);
        return c.Fail(st);
    }
    c.previewSize = size;
    c.frameBytes = static_cast<ULONG>(size.width) * static_cast<ULONG>(size.height) * 3;
    // Cleared without io because no worker is running yet.
    c.stopping = false;
    {
        // A frame of an earlier preview may have another size: never offered again.
        std::lock_guard<std::mutex> f(c.frameLock);
        c.newest.clear();
    }
    // Two reads in flight, so one buffer can fill while the worker waits on the other.
    for (int i = 0; i < 2; i++) {
        c.buffers[i].resize(c.frameBytes);
        c.reads[i] = c.cls->StartRead(c.buffers[i].data(), c.frameBytes);
    }
    // Both reads and the thread must start. Otherwise the code below unwinds what was started.
    bool started = c.reads[0] && c.reads[1];
    if (started) {
        try {
            c.reading = true;
            // std::thread throws std::system_error when it cannot start a thread; the error is
            // caught so the reads can still be collected.
            c.worker = std::thread([&c] { c.Run(); });
        } catch (const std::system_error&) {
            c.reading = false;
            started = false;
        }
    }
    // Unwinds in the same order as StopPreviewLocked: stop the channel, wait for each read that
    // started, then unprepare. The buffers must outlive the reads.
    if (!started) {
        c.StopChannel();
        for (auto& r : c.reads) {
            if (!r) continue;
            while (!imgcls::ClassDriver::WaitRead(*r, 1000)) {
            }
            r.reset();
        }
        c.Control(kUnprepare);
        return c.Fail(STATUS_INSUFFICIENT_RESOURCES);
    }
    c.previewing = true;
    return c.Succeed();
}

void CaptureDriver::StopPreview() {
    Core& c = *core_;
    std::lock_guard<std::mutex> g(c.api);
    c.StopPreviewLocked();
}

// Follows the worker, so it turns false on its own when the worker ends.
bool CaptureDriver::Previewing() const { return core_->reading; }

bool CaptureDriver::TakeFrame(uint64_t newerThan, Frame* out) {
    Core& c = *core_;
    // Takes no api lock, so it never waits behind a device call. With no worker running it returns
    // false, even while newest still holds a frame.
    if (!c.reading || out == nullptr) return false;
    std::lock_guard<std::mutex> g(c.frameLock);
    // newest is empty until the first whole frame of a preview arrives.
    if (c.sequence <= newerThan || c.newest.empty()) return false;
    out->size = c.newestSize;
    out->sequence = c.sequence;
    out->bits.assign(c.newest.begin(), c.newest.end());
    return true;
}

int32_t CaptureDriver::LastStatus() const { return core_->lastStatus; }

}  // namespace vfwcap
