// Building blocks of the encoder, exposed for its tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encode/tq_encode.h"

namespace tqenc::detail {

// One level of forward analysis, the exact inverse of the (unrounded) synthesis level of the
// kind: x (n samples, n even, n >= 4) -> low[n/2], high[n/2].
void AnalyseLevel(Kind kind, const double* x, int n, double* low, double* high);

// Three analysis levels on a row of r samples (r a multiple of 16), laid out as the decoder's
// strip row: [lowest r/8 | level-3 detail r/8 | level-2 detail r/4 | level-1 detail r/2].
void AnalyseRow(Kind kind, const double* x, int r, double* out);

// Dequantiser of one band, mirroring the decoder's tables.
struct BandQuantiser {
  bool lowest = false;  // lowest band: companding with the knee t3a, else dead-zone detail
  int q = 0;            // step (0 for the unused indices 5-7)
  int th = 0;           // dead-zone offset (detail) or knee t3a (lowest band)
  Kind kind = Kind::RHC2;

  int Reconstruct(int index) const;
  // The index in -128..127 whose reconstruction is nearest to c (ties go towards zero).
  int Nearest(double c) const;
};

// The four band quantisers of a mode word: [0] = m_1d, [1] = m_2d, [2] = m_3d, [3] = m_3a.
struct Quantisers {
  BandQuantiser band[4];
};
Quantisers QuantisersFor(Kind kind, const ModeFields& fields);

// Band (index into Quantisers::band) of each position of a 32-coefficient block.
int BandOfPosition(int position);

// Forward transform of the whole picture (already the coded size) into real-valued coefficients
// in coefficient-buffer order (blocks of 32, strips ordered as the kind's decoder reads them).
// Planes are given as signed samples (pixel - 128).
struct Planes {
  int width = 0, height = 0;
  std::vector<double> y, u, v;  // width*height, then (width/2)*(height/2) each
};
void AnalysePicture(Kind kind, const Planes& planes, std::vector<double>& out);

// The decoder's integer synthesis of a coefficient buffer (indices) into signed planes of
// out.width x out.height (samples clamped to -128..127).
void SynthesisePicture(Kind kind, const Quantisers& qs, const std::vector<int8_t>& idx, Planes& out);

// MSB-first bit writer.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t bits, int count);  // count <= 24
  void Flush();                        // pads the last byte with zero bits
  size_t BitsWritten() const { return written_; }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int pending_ = 0;
  size_t written_ = 0;
};

// Codes one value (-128..127, non-zero) and counts its code.
void PutValue(BitWriter& w, int value, CodeCounts* counts);
// Codes a run of n zeros with the fewest bits.
void PutZeroRun(BitWriter& w, int n, CodeCounts* counts);

}  // namespace tqenc::detail
