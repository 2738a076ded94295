// What the plugin's elements say about the camera's streams in caps.
//
// GStreamer's AVI demuxer names a stream it has no decoder for
// "video/x-avi-unknown" with the FourCC as a little-endian integer; the
// plugin's own name for the camera's compressed streams, as the live source
// gives them and the recording muxer takes them, is "video/x-tq4800" with
// the FourCC as its format string.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>

namespace tqgst {

inline constexpr char kCompressedMedia[] = "video/x-tq4800";
inline constexpr char kAviUnknownMedia[] = "video/x-avi-unknown";

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
inline constexpr uint32_t kRHC1 = FourCC('R', 'H', 'C', '1');
inline constexpr uint32_t kRHC2 = FourCC('R', 'H', 'C', '2');
inline constexpr uint32_t kRHS1 = FourCC('R', 'H', 'S', '1');
inline constexpr uint32_t kRHS2 = FourCC('R', 'H', 'S', '2');

// The caps of every camera stream, in both names (for pad templates).
GstCaps* CompressedCaps();
// The camera's FourCC that a caps structure names, in either form; 0 when
// it names none.
uint32_t FourCCOf(const GstStructure* s);
// "RHC2" for kRHC2; empty for what is not a camera FourCC.
std::string FourCCText(uint32_t fourcc);
uint32_t FourCCFromText(const char* text);

}  // namespace tqgst
