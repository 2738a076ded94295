// Entropy decoder and decoder set-up for the camera's compressed formats.
//
// A frame's payload is a bit stream of quantised wavelet coefficients in blocks
// of 32 (two plain bytes, then variable-length codes). TB140_Decomp_Initial
// configures the decoder from a 32-bit mode word; TB140_Decompress then decodes
// one payload into a planar 4:2:0 picture (entropy decode + inverse wavelet).
//
// State is driver-wide and unlocked: one frame at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Coding model of the frame: selects the lowest-band companding and the strip order.
enum : int { TB140_MODEL_RHC2 = 0, TB140_MODEL_RHS2 = 1 };

// Size of the coefficient buffer: the largest frame (640x480 4:2:0) plus the
// overrun a block may make within its position budget.
inline constexpr size_t TB140_HUF_BYTES = 0x96400;
// A frame may take at most this many payload bytes.
inline constexpr size_t TB140_MAX_PAYLOAD = 0x70C00;

struct TB140_Params {
    int model;
    int width, height;
    int width_2, width_4, width_8, width_2x;
    int y_blocks, uv_blocks;
    int th1, th2, th3;
    int q1d, q2d, q3d, q3a;
    int t3a;
    bool gMMX;  // accelerated transforms allowed (see decode/dsp.h)
};

// Parameters of the current set-up.
extern TB140_Params g_tb140;

// Dequantisation tables, indexed by the coefficient byte read as unsigned.
extern int16_t m_1d[256], m_2d[256], m_3d[256], m_3a[256];

// Code tables indexed by the next 8 bits of the stream (see huf decoder).
// stateTable0: coefficient as unsigned byte, or -1 end of block, -2 6-bit
// escape, -3 8-bit escape, 0 zero prefix. stateTable1: code length.
extern const int32_t stateTable0[256];
extern const int32_t stateTable1[256];

// Parameter tables indexed by mode-word fields.
extern const int threshold[8];
extern const int quantization[8];
extern const int tp3atable[4];

// Why the last decode or set-up failed (diagnostics only; never needed for decisions).
enum TB140_Error : int {
    TB140_OK = 0,
    TB140_ERR_NO_SETUP,     // TB140_Decompress before a successful set-up
    TB140_ERR_SIZE_CODE,    // invalid size code in the mode word
    TB140_ERR_NO_MEMORY,    // coefficient buffer could not be allocated
    TB140_ERR_BUDGET,       // position budget exhausted
    TB140_ERR_BLOCKS,       // more blocks than the frame has
    TB140_ERR_END_PLACE,    // end-of-frame code outside the last block
    TB140_ERR_BYTE_LIMIT,   // end code beyond TB140_MAX_PAYLOAD bytes
    TB140_ERR_EXHAUSTED,    // payload ended before the end-of-frame code
};
extern TB140_Error TB140_LastError;
const char* TB140_ErrorText(TB140_Error e);

// True when the processor reports MMX through CPUID (always on x86-64).
bool cpummx();

// Sets the decoder up for a mode word. kind: TB140_MODEL_RHC2 or _RHS2.
// False on an invalid size code or when the coefficient buffer cannot be had.
bool TB140_Decomp_Initial(int kind, uint32_t mode);

// Frees the coefficient buffer; a later set-up allocates it again.
void TB140_Decomp_Uninitial();

// Decodes one payload of payloadLen bytes into out, which must hold
// width*height*3/2 bytes. False on any bitstream error; out is then untouched.
// Codes are never completed from bytes past payloadLen.
bool TB140_Decompress(const uint8_t* payload, size_t payloadLen, uint8_t* out);

// The same decode straight into bottom-up BGR24 (width*height*3 bytes) through
// the accelerated routines, the luma mapped through lumaMap when not null:
// the bytes of TB140_Decompress, the mapping and Vorlex_ConvertYUVtoRGB, with
// the intermediate picture kept a few rows at a time. False on any bitstream
// error; rgb is then untouched.
bool TB140_DecompressRGB24(const uint8_t* payload, size_t payloadLen, uint8_t* rgb, const uint8_t* lumaMap);

// Entropy decoding only: fills buffer (TB140_HUF_BYTES bytes) with the frame's
// coefficient blocks. Uses the decoder selected at start-up (decode/dsp.h).
bool fast_huf_decode(const uint8_t* payload, size_t payloadLen, uint8_t* buffer);

// The two entropy decoders behind fast_huf_decode: a plain reference that reads
// the stream code by code through a 32-bit window, and the fast one (64-bit
// cache, table-driven runs). They agree on every input.
bool huf_decode_ref(const uint8_t* payload, size_t payloadLen, uint8_t* buffer);
bool huf_decode_fast(const uint8_t* payload, size_t payloadLen, uint8_t* buffer);

// The current coefficient buffer (nullptr before set-up); for tests and tools.
uint8_t* TB140_CoefficientBuffer();
