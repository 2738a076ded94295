// A started camera with a channel client: property blocks, format choice,
// reads of whole frames.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "../driver/fixture.h"
#include "decode/rhx2fmt.h"
#include "driver/core/stream.h"
#include "driver/imgcls/tb140.h"

namespace tqtest {

struct PropertyBlock {
    std::vector<uint8_t> bytes;
    explicit PropertyBlock(ULONG property, ULONG kind = 0, ULONG capacity = 1024) : bytes(40 + capacity, 0) {
        Put(0, 40);
        Put(4, capacity);
        Put(8, property);
        Put(12, kind);
    }
    void Put(size_t offset, uint32_t v) { std::memcpy(&bytes[offset], &v, 4); }
    uint32_t Get(size_t offset) const {
        uint32_t v;
        std::memcpy(&v, &bytes[offset], 4);
        return v;
    }
    LONG Value(size_t index = 0) const { return static_cast<LONG>(Get(40 + 4 * index)); }
    uint8_t* data() { return bytes.data(); }
};

class StreamTest : public DriverTest {
protected:
    static constexpr const char16_t* kChannel0 = u"TQ4800CH0";

    tqsim::Session& Open(tqsim::Variant v = tqsim::Variant::Base) {
        tqsim::Session& s = NewSession(v);
        EXPECT_EQ(s.PlugAndStart(), STATUS_SUCCESS);
        EXPECT_EQ(s.classDriver().OpenChannel(kChannel0), STATUS_SUCCESS);
        return s;
    }

    NTSTATUS Control(ULONG function, PropertyBlock* block = nullptr) {
        return session_->classDriver().Control(function, block ? block->data() : nullptr);
    }

    LONG Get(ULONG property, ULONG kind = 0) {
        PropertyBlock b(property, kind);
        EXPECT_EQ(Control(1, &b), STATUS_SUCCESS);
        return b.Value();
    }

    NTSTATUS Set(ULONG property, LONG value) {
        PropertyBlock b(property);
        b.Put(40, static_cast<uint32_t>(value));
        return Control(2, &b);
    }

    // Chooses the format by its bitmap header, as an application does.
    NTSTATUS SetFormat(uint32_t fourcc, uint32_t width, uint32_t height) {
        PropertyBlock b(PROP_FORMAT);
        b.Put(40, 40);
        b.Put(44, width);
        b.Put(48, height);
        b.Put(56, fourcc);
        return Control(2, &b);
    }

    // Chooses the format and starts the stream; the one frame that may still
    // come in the format of before is read and dropped.
    void StartIn(uint32_t fourcc, uint32_t width, uint32_t height) {
        ASSERT_EQ(SetFormat(fourcc, width, height), STATUS_SUCCESS);
        ASSERT_EQ(PrepareAndStart(), STATUS_SUCCESS);
        std::vector<uint8_t> first(ImageSize());
        ASSERT_EQ(ReadFrame(first), STATUS_SUCCESS);
    }

    NTSTATUS PrepareAndStart() {
        NTSTATUS st = Control(3);
        if (NT_SUCCESS(st)) st = Control(5);
        return st;
    }

    // Reads one frame into `out` (sized for the current format).
    NTSTATUS ReadFrame(std::vector<uint8_t>& out, ULONG_PTR* information = nullptr, int platformMs = 600000) {
        auto r = session_->classDriver().StartRead(out.data(), static_cast<ULONG>(out.size()));
        if (!r) return STATUS_INSUFFICIENT_RESOURCES;
        if (!imgcls::ClassDriver::WaitRead(*r, platformMs)) {
            ADD_FAILURE() << "read did not complete";
            return STATUS_TIMEOUT;
        }
        if (information) *information = r->information;
        EXPECT_EQ(r->completions, 1);
        return r->status;
    }

    // Bytes of a frame in the channel's format, on either camera model.
    size_t ImageSize() {
        return IMG_Load32(IMGPROP_FormatRow(session_->Record(), Channel()->FormatIndex) + 20);
    }

    // The stop-and-unplug cycle: start, queue a hundred reads, then stop, or
    // every `removalEvery`-th cycle pull the camera out with `remove` (which
    // returns once the system has removed the device). Every read completes
    // exactly once; after a removal nothing is left allocated and `ready`
    // makes the next session, prepared. `queued` runs after the reads are
    // queued, before the stop or removal.
    void StopOrRemovalCycles(int cycles, int removalEvery, const std::function<void()>& ready,
                             const std::function<void()>& remove,
                             const std::function<void(int cycle)>& queued = nullptr) {
        constexpr int kReads = 100;
        const ULONG size = 160 * 120 * 3 / 2;
        std::vector<std::vector<uint8_t>> buffers(kReads, std::vector<uint8_t>(size));
        ready();
        if (::testing::Test::HasFatalFailure()) return;
        int removals = 0;
        for (int cycle = 0; cycle < cycles; cycle++) {
            ASSERT_EQ(Control(5), STATUS_SUCCESS) << "cycle " << cycle;
            std::vector<std::unique_ptr<imgcls::ClassDriver::Read>> reads;
            for (auto& b : buffers) {
                reads.push_back(session_->classDriver().StartRead(b.data(), size));
                ASSERT_NE(reads.back(), nullptr);
            }
            if (queued) queued(cycle);
            bool surprise = cycle % removalEvery == removalEvery - 1;
            if (surprise) {
                remove();
                if (::testing::Test::HasFatalFailure()) return;
                removals++;
            } else {
                ASSERT_EQ(Control(6), STATUS_SUCCESS) << "cycle " << cycle;
            }
            for (int i = 0; i < kReads; i++) {
                // Platform time: generous, as a loaded machine runs the fast
                // clock far ahead of the driver's threads.
                ASSERT_TRUE(imgcls::ClassDriver::WaitRead(*reads[i], 600000)) << "cycle " << cycle << " read " << i;
                ASSERT_EQ(reads[i]->completions, 1) << "cycle " << cycle << " read " << i;
                NTSTATUS st = reads[i]->status;
                ASSERT_TRUE(st == STATUS_SUCCESS || st == STATUS_NO_MEMORY || st == STATUS_TIMEOUT) << std::hex << st;
            }
            if (surprise) {
                session_->classDriver().CloseChannel();
                session_.reset();
                ASSERT_EQ(ntsim::PoolLeakReport(), "leaks: 0\n") << "cycle " << cycle;
                if (cycle + 1 < cycles) ready();
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
        EXPECT_EQ(removals, cycles / removalEvery);
    }

    PCHANNEL_EXTENSION Channel() { return static_cast<PCHANNEL_EXTENSION>(session_->classDriver().ChannelRecord()); }
};

}  // namespace tqtest
