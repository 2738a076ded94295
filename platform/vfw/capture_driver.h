// The machine's one video capture driver (index 0, "Microsoft WDM Image
// Capture"): a mapper that reaches an image-class camera through the image
// class driver's client API. A capture window owns one; its timer asks for
// the newest frame and paints it.
//
// The camera is the image-class device that the integer "Device" of section
// [VFWWDM.DRV] in SYSTEM.INI selects among the present image-class devices
// in arrival order (default 0). Preview frames are RGB24 as the driver
// delivers them: blue-green-red, bottom row first, rows without padding.
//
// Thread use: every call may come from any thread; calls are serialized.
// TakeFrame never waits for the device. When the camera is removed, its
// removal first ends the preview and closes the channel (on the removing
// thread); afterwards the driver is disconnected and DeviceRemoved() is true.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vfwcap {

struct VideoSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const VideoSize&) const = default;
};

struct Frame {
    VideoSize size;
    uint64_t sequence = 0;  // 1, 2, ... over the life of the driver object
    std::vector<uint8_t> bits;  // width * height * 3 bytes
};

class CaptureDriver {
public:
    static constexpr const char* kName = "Microsoft WDM Image Capture";
    static constexpr const char* kVersion = "Version: 4.10.2222";

    CaptureDriver();
    ~CaptureDriver();  // disconnects
    CaptureDriver(const CaptureDriver&) = delete;
    CaptureDriver& operator=(const CaptureDriver&) = delete;

    // Opens channel 0 of the selected camera. False when there is no such
    // device, it is not ours or has no started driver, or the open fails.
    bool Connect();
    // Ends a preview and closes the channel; nothing when not connected.
    void Disconnect();
    bool Connected() const;
    // The camera was removed while connected (cleared by Connect/Disconnect).
    bool DeviceRemoved() const;
    // The hardware key of the connected camera ("USB\VID_...\..."), or empty.
    std::string DeviceKey() const;

    // RGB24 sizes the driver offers, in its table's order; empty on failure.
    std::vector<VideoSize> VideoSizes();
    // The size of the channel's current format.
    bool CurrentSize(VideoSize* size);
    // Chooses RGB24 at this size (the driver's own format choice by bitmap
    // header). False when the driver has no such format or refuses; not
    // while previewing.
    bool SetVideoSize(VideoSize size);

    // Device properties by their identifier (brightness 3, contrast 4, ...).
    bool GetProperty(uint32_t id, int32_t* value);
    bool SetProperty(uint32_t id, int32_t value);

    // RGB24 at the current size, channel prepared and started, two reads
    // always in flight on a worker thread.
    bool StartPreview();
    void StopPreview();
    // A preview was started and its worker still reads.
    bool Previewing() const;

    // Copies the newest complete frame into *out when its sequence number
    // is greater than `newerThan`; false otherwise.
    bool TakeFrame(uint64_t newerThan, Frame* out);

    // NTSTATUS of the last failing step (0 after success), for messages.
    int32_t LastStatus() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace vfwcap
