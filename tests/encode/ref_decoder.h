// A small, deliberately plain decoder written for the encoder's tests: bit-serial reader, the
// code table, dequantisation and the integer synthesis filters, with the decoder's failure rules.
// It shares no code with the encoder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace refdec {

struct Setup {
  int kind = 0;  // 0 = RHC2, 1 = RHS2
  int width = 0, height = 0;
  int16_t m1d[256], m2d[256], m3d[256], m3a[256];
};

// Code identifiers in the order of tqenc::Code, counted as the stream is read.
enum CodeId {
  kZero1, kZero3, kZero4, kZero5, kZero6, kEob, kP1, kM1, kP2, kP3, kP4, kM2, kM3, kM4, kEsc6, kEsc8, kEof,
  kCodeIds
};
using Counts = std::array<uint64_t, kCodeIds>;

bool Initial(int kind, uint32_t modeWord, Setup* s);
// Mode word from a frame header.
uint32_t ModeWordFromHeader(int kind, const uint8_t* header);
// Entropy decode into the coefficient buffer (framesize bytes). False on any stream error.
bool HufDecode(const Setup& s, const uint8_t* payload, size_t len, std::vector<uint8_t>& coef, Counts* counts,
               std::string* why);
// Inverse transform of a coefficient buffer into an I420 picture of width x height.
void Synthesise(const Setup& s, const uint8_t* coef, uint8_t* out);

// Whole frame (header + payload) into I420 of the coded size.
bool DecodeFrame(int kind, const std::vector<uint8_t>& frame, std::vector<uint8_t>& i420, int* width, int* height,
                 Counts* counts = nullptr, std::string* why = nullptr);

}  // namespace refdec
