// Conversion front end: camera frames in, application formats out.
//
// The frame-delivery path hands every complete camera frame here. Compressed
// frames (RHC2 from the base camera, RHS2 from the TB140 camera) are decoded to
// planar 4:2:0, adapted in size (scaling or cropping), passed through the
// contrast/gamma tone table and delivered as I420/IYUV, YVU9 (I420 with the
// chroma planes exchanged) or bottom-up BGR24. Applications that asked for the
// camera's own FourCC get the frame through with the settings embedded
// (RHX2Fmt_EmbedCodecInfo) and decode it later in the decompressor.
//
// State (decoder set-up, work frames, tone table) is driver-wide and unlocked:
// one frame at a time. Booleans are one byte, non-zero meaning success.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t RHX2_FOURCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr uint32_t FOURCC_RGB24 = 0;  // biCompression of an uncompressed 24-bit bitmap
inline constexpr uint32_t FOURCC_I420 = RHX2_FOURCC('I', '4', '2', '0');
inline constexpr uint32_t FOURCC_IYUV = RHX2_FOURCC('I', 'Y', 'U', 'V');
inline constexpr uint32_t FOURCC_YVU9 = RHX2_FOURCC('Y', 'V', 'U', '9');
inline constexpr uint32_t FOURCC_RHC1 = RHX2_FOURCC('R', 'H', 'C', '1');
inline constexpr uint32_t FOURCC_RHC2 = RHX2_FOURCC('R', 'H', 'C', '2');
inline constexpr uint32_t FOURCC_RHS1 = RHX2_FOURCC('R', 'H', 'S', '1');
inline constexpr uint32_t FOURCC_RHS2 = RHX2_FOURCC('R', 'H', 'S', '2');

inline constexpr size_t RHC2_HEADER_BYTES = 7;
inline constexpr size_t RHS2_HEADER_BYTES = 9;
inline constexpr size_t RHX2_TEMPFRAME_BYTES = 460800;   // 640x480 4:2:0
inline constexpr size_t RHX2_TEMPFRAME1_BYTES = 152064;  // 352x288 4:2:0

enum : int { RHX2_KIND_RHC2 = 0, RHX2_KIND_RHS2 = 1 };

// Front-end state.
extern uint32_t CurPhyMode;       // mode word the decoder is set up for; 0xFFFFFFFF after RHX2Fmt_Free
extern uint8_t InitializeFlag;    // a set-up is held; the next change frees it first
extern uint8_t ApplyContrastGamma;
extern uint8_t* TempFrame;        // RHX2_TEMPFRAME_BYTES
extern uint8_t* TempFrame1;       // RHX2_TEMPFRAME1_BYTES

// Mode words from frame headers (7 bytes RHC2, 9 bytes RHS2).
uint32_t RHX2Fmt_ModeWordRHC2(const uint8_t* header);
uint32_t RHX2Fmt_ModeWordRHS2(const uint8_t* header);

// Decodes one camera frame (src from header byte 0, srcLen bytes in all) into
// dst. dstLen: on entry the size of the output expected (must be exactly that
// of dstW x dstH in outFourCC), on return the bytes produced (0 on failure).
// srcW x srcH is the compressed picture size (for RHS2, 176 and 240 wide stand
// for the 192 and 256 wide pictures they are cut from). outFourCC: FOURCC_RGB24,
// FOURCC_I420, FOURCC_IYUV or FOURCC_YVU9. An RHS2 null frame yields the blue
// screen (dstLen then unchanged). A successful decode clears bit 0 of dst[2].
uint8_t RHX2Fmt_RHC2_TO_FourCC(uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen, int srcW, int srcH,
                               int dstW, int dstH, uint32_t outFourCC);
uint8_t RHX2Fmt_RHS2_TO_FourCC(uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen, int srcW, int srcH,
                               int dstW, int dstH, uint32_t outFourCC);

// Per-format routines: payload is the part after the header, payloadLen its
// length. The decoder must already be set up (RHX2Fmt_Init).
uint8_t RHX2Fmt_RHC2_TO_I420(const uint8_t* payload, uint32_t payloadLen, uint8_t* dst, uint32_t* dstLen, int srcW,
                             int srcH, int dstW, int dstH);
uint8_t RHX2Fmt_RHC2_TO_RGB24(const uint8_t* payload, uint32_t payloadLen, uint8_t* dst, uint32_t* dstLen, int srcW,
                              int srcH, int dstW, int dstH);
uint8_t RHX2Fmt_RHS2_TO_I420(const uint8_t* payload, uint32_t payloadLen, uint8_t* dst, uint32_t* dstLen, int srcW,
                             int srcH, int dstW, int dstH);
uint8_t RHX2Fmt_RHS2_TO_RGB24(const uint8_t* payload, uint32_t payloadLen, uint8_t* dst, uint32_t* dstLen, int srcW,
                              int srcH, int dstW, int dstH);

// Sets the decoder up for the header's mode word when it (or the kind) changed.
// False for raw frames, invalid size codes and allocation failures; a failed
// set-up is not remembered, so the next frame tries again.
uint8_t RHX2Fmt_Init(int kind, const uint8_t* header);
// Releases all decoder memory (channel close).
void RHX2Fmt_Free();

uint8_t RHX2FMT_ValidNullFrame(const uint8_t* src);
// Exchanges the U and V planes of a W x H I420 frame in place (needs TempFrame).
void RHX2FMT_SwapUV(uint8_t* dst, uint32_t dstLen, int W, int H);
uint8_t RHX2Fmt_Crop_I420(const uint8_t* src, uint8_t* dst, int srcW, int srcH, int x, int y, int dstW, int dstH);
// The picture shown when there is none; returns the bytes written (W*H*3,
// W*H*3/2, or 8 for the RHS FourCCs, which get the 7-byte null signature), or
// the FourCC itself when it has no blue screen.
uint32_t BlueScreen(uint8_t* dst, int W, int H, uint32_t fourCC);

// Pass-through of an RHC frame (src from its header) with contrast and gamma
// embedded: a compressed frame keeps its header (patched) and payload, len
// bytes in all; a raw frame becomes its len payload bytes with the settings in
// the low bits. Marks the source frame's compressed/raw bit as the layout needs.
void RHX2Fmt_EmbedCodecInfo(uint8_t* src, uint8_t* dst, uint32_t len, int contrast, int gamma);

// Property hook: rebuilds the tone table and enables it when either is non-zero.
void RHX2Fmt_Prop_Contrast_Gamma(int contrast, int gamma);

// Why the last front-end call failed, for tools and logs (never for decisions).
const char* RHX2Fmt_LastError();
