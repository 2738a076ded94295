#include "encode/tq_encode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "encode/tq_encode_detail.h"

namespace tqenc {

namespace {

struct SizeRow {
  int code, codedW, codedH, shownW, shownH;
};
constexpr SizeRow kRhc2Sizes[] = {{0, 640, 480, 640, 480}, {1, 320, 240, 320, 240}, {2, 160, 120, 160, 120}};
constexpr SizeRow kRhs2Sizes[] = {{0, 640, 480, 640, 480}, {1, 352, 288, 352, 288}, {2, 320, 240, 320, 240},
                                  {3, 256, 180, 240, 180}, {4, 192, 144, 176, 144}, {5, 160, 120, 160, 120}};

std::span<const SizeRow> SizesOf(Kind kind) {
  if (kind == Kind::RHC2) return kRhc2Sizes;
  return kRhs2Sizes;
}

const SizeRow* RowFor(Kind kind, int sizeCode) {
  for (const SizeRow& r : SizesOf(kind))
    if (r.code == sizeCode) return &r;
  return nullptr;
}

// The decoder refuses a frame that feeds it more payload bytes than this.
constexpr size_t kDecoderByteLimit = 461824;

bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// Size-code bits of the mode word that the kind's header can carry.
uint32_t SizeBitsMask(Kind kind) { return kind == Kind::RHC2 ? 0x0Fu : 0x07u; }

int SizeCodeOfMode(Kind kind, uint32_t modeWord) {
  return static_cast<int>(modeWord & (kind == Kind::RHC2 ? 0x03u : 0x07u));
}

bool CheckModeWord(Kind kind, uint32_t modeWord, std::string* error) {
  if (((modeWord >> 8) & 1) == 0) return Fail(error, "mode word has the compression flag clear (use EncodeRawFrame)");
  if ((modeWord & 0xFFu & ~SizeBitsMask(kind)) != 0)
    return Fail(error, "mode word has size-code bits the frame header cannot carry");
  if (kind == Kind::RHC2 && (modeWord >> 30) != 0) return Fail(error, "RHC2 has no t3a field");
  if (!RowFor(kind, SizeCodeOfMode(kind, modeWord))) return Fail(error, "invalid size code in mode word");
  return true;
}

bool CheckPicture(const Picture420& p, std::string* error) {
  if (!p.y || !p.u || !p.v) return Fail(error, "picture plane missing");
  if (p.yStride < p.width || p.uvStride < p.width / 2) return Fail(error, "picture stride smaller than its width");
  return true;
}

// Copies the picture into signed planes of the coded size, repeating the last column into the
// extra columns of the widened sizes.
void MakePlanes(const Picture420& p, int codedW, int codedH, detail::Planes& planes) {
  planes.width = codedW;
  planes.height = codedH;
  auto fill = [](std::vector<double>& dst, const uint8_t* src, int stride, int srcW, int dstW, int rows) {
    dst.resize(static_cast<size_t>(dstW) * rows);
    for (int r = 0; r < rows; ++r) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(r) * stride;
      double* d = &dst[static_cast<size_t>(r) * dstW];
      for (int c = 0; c < dstW; ++c) d[c] = static_cast<double>(s[std::min(c, srcW - 1)]) - 128.0;
    }
  };
  fill(planes.y, p.y, p.yStride, p.width, codedW, codedH);
  fill(planes.u, p.u, p.uvStride, p.width / 2, codedW / 2, codedH / 2);
  fill(planes.v, p.v, p.uvStride, p.width / 2, codedW / 2, codedH / 2);
}

// Detail drop ladder: at stage s a detail coefficient below kDropFactor[s] reconstruction steps is
// zeroed. The stage after the table zeroes all detail, the one after that also the vertical
// difference of the lowest band: the smallest frame the format can carry.
constexpr double kDropFactor[] = {0.0, 0.75, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0, 4.0, 6.0, 8.0, 12.0, 16.0, 32.0};
constexpr int kDropTableStages = static_cast<int>(std::size(kDropFactor));
constexpr int kStageNoDetail = kDropTableStages;
constexpr int kStageFloor = kDropTableStages + 1;

// Table form of a band quantiser for the inner loop.
struct FastBand {
  int rec[256];  // reconstruction of index i at rec[i + 128]
  double scale;  // 1/q, or 0 when q is 0
  int q, th;
  bool lowest, rhc2;

  explicit FastBand(const detail::BandQuantiser& b)
      : scale(b.q > 0 ? 1.0 / b.q : 0.0), q(b.q), th(b.th), lowest(b.lowest), rhc2(b.kind == Kind::RHC2) {
    for (int i = -128; i < 128; ++i) rec[i + 128] = b.Reconstruct(i);
  }

  // Same choice as BandQuantiser::Nearest.
  int Nearest(double c) const {
    int guess;
    if (q == 0) {
      guess = c > 0 ? 1 : (c < 0 ? -1 : 0);
    } else {
      double u;
      if (lowest)
        u = rhc2 ? c * 0.5 : (c > th ? (c + th) * 0.5 : (c < -th ? (c - th) * 0.5 : c));
      else
        u = c > th ? c - th : (c < -th ? c + th : 0.0);
      guess = static_cast<int>(std::clamp(std::floor(u * scale + 0.5), -128.0, 127.0));
    }
    int best = 0;
    double bestErr = std::fabs(c);
    const int lo = std::max(guess - 1, -128), hi = std::min(guess + 1, 127);
    for (int i = lo; i <= hi; ++i) {
      const double err = std::fabs(c - rec[i + 128]);
      if (err < bestErr || (err == bestErr && std::abs(i) < std::abs(best))) {
        best = i;
        bestErr = err;
      }
    }
    return best;
  }
};

void Quantise(const std::vector<double>& coef, const detail::Quantisers& qs, int stage, std::vector<int8_t>& idx) {
  idx.resize(coef.size());
  const FastBand fb[4] = {FastBand(qs.band[0]), FastBand(qs.band[1]), FastBand(qs.band[2]), FastBand(qs.band[3])};
  int band[kBlockCoefficients];
  for (int i = 0; i < kBlockCoefficients; ++i) band[i] = detail::BandOfPosition(i);
  double dropBelow[4] = {0, 0, 0, 0};
  if (stage > 0 && stage < kDropTableStages) {
    for (int b = 0; b < 3; ++b) dropBelow[b] = kDropFactor[stage] * (qs.band[b].q + qs.band[b].th);
  } else if (stage >= kStageNoDetail) {
    for (int b = 0; b < 3; ++b) dropBelow[b] = std::numeric_limits<double>::infinity();
  }
  for (size_t base = 0; base < coef.size(); base += kBlockCoefficients) {
    for (int i = 0; i < kBlockCoefficients; ++i) {
      const double c = coef[base + i];
      const int b = band[i];
      int v;
      if (b < 3 && std::fabs(c) < dropBelow[b])
        v = 0;
      else if (b == 3 && i >= 2 && stage >= kStageFloor)
        v = 0;
      else
        v = fb[b].Nearest(c);
      idx[base + i] = static_cast<int8_t>(v);
    }
  }
}

// One step coarser: the detail quantisers from the finest level up, then the dead zones, then the
// lowest band. Indices 5-7 (step 0) are left alone. Returns the same word when nothing is left.
uint32_t CoarserModeWord(uint32_t m) {
  ModeFields f = UnpackModeWord(m);
  int* q[3] = {&f.q1d, &f.q2d, &f.q3d};
  int* th[3] = {&f.th1, &f.th2, &f.th3};
  // Raise the finest band that is not already coarser than the next band up.
  for (int b = 0; b < 3; ++b) {
    if (*q[b] >= 4) continue;
    if (b + 1 < 3 && *q[b + 1] < 4 && *q[b] > *q[b + 1]) continue;
    ++*q[b];
    return PackModeWord(f);
  }
  for (int b = 0; b < 3; ++b) {
    if (*th[b] >= 5) continue;
    if (b + 1 < 3 && *th[b + 1] < 5 && *th[b] > *th[b + 1]) continue;
    ++*th[b];
    return PackModeWord(f);
  }
  if (f.q3a < 4) {
    ++f.q3a;
    return PackModeWord(f);
  }
  return m;
}

double SquaredError(const detail::Planes& a, const detail::Planes& b) {
  double e = 0;
  for (size_t i = 0; i < a.y.size(); ++i) e += (a.y[i] - b.y[i]) * (a.y[i] - b.y[i]);
  for (size_t i = 0; i < a.u.size(); ++i) e += (a.u[i] - b.u[i]) * (a.u[i] - b.u[i]);
  for (size_t i = 0; i < a.v.size(); ++i) e += (a.v[i] - b.v[i]) * (a.v[i] - b.v[i]);
  return e;
}

// Closed-loop correction of the decoder's rounding: the target for the next pass is the analysis
// of the source plus what the integer synthesis of the current indices fails to reproduce of
// their own dequantised values (c' = c + d - A(S(d))). Keeps the best pass that fits the budget.
void Refine(Kind kind, uint32_t mode, const detail::Planes& source, const std::vector<double>& coef, size_t budget,
            int iterations, std::vector<int8_t>& idx, std::vector<uint8_t>& payload, CodeCounts& counts) {
  const detail::Quantisers qs = detail::QuantisersFor(kind, UnpackModeWord(mode));
  // Scratch kept per thread: a camera encodes frame after frame of the same size.
  thread_local detail::Planes rec;
  thread_local std::vector<int8_t> cur;
  thread_local std::vector<double> target, seen;
  thread_local std::vector<uint8_t> trial;
  rec.width = source.width;
  rec.height = source.height;
  detail::SynthesisePicture(kind, qs, idx, rec);
  double bestErr = SquaredError(source, rec);
  cur = idx;
  target.resize(coef.size());
  CodeCounts trialCounts{};
  for (int it = 0; it < iterations; ++it) {
    detail::AnalysePicture(kind, rec, seen);
    for (size_t i = 0; i < coef.size(); ++i) {
      const int band = detail::BandOfPosition(static_cast<int>(i % kBlockCoefficients));
      target[i] = coef[i] + qs.band[band].Reconstruct(cur[i]) - seen[i];
    }
    Quantise(target, qs, 0, cur);
    detail::SynthesisePicture(kind, qs, cur, rec);
    const double err = SquaredError(source, rec);
    if (err >= bestErr) continue;
    trial.clear();
    trialCounts = {};
    EncodePayload(cur, trial, &trialCounts, nullptr);
    if (trial.size() > budget) continue;
    bestErr = err;
    idx = cur;
    payload.swap(trial);
    counts = trialCounts;
  }
}

}  // namespace

uint32_t PackModeWord(const ModeFields& f) {
  return (static_cast<uint32_t>(f.sizeCode) & 0x1F) | (f.compressed ? 0x100u : 0u) |
         (static_cast<uint32_t>(f.th1 & 7) << 9) | (static_cast<uint32_t>(f.th2 & 7) << 12) |
         (static_cast<uint32_t>(f.th3 & 7) << 15) | (static_cast<uint32_t>(f.q1d & 7) << 18) |
         (static_cast<uint32_t>(f.q2d & 7) << 21) | (static_cast<uint32_t>(f.q3d & 7) << 24) |
         (static_cast<uint32_t>(f.q3a & 7) << 27) | (static_cast<uint32_t>(f.t3a & 3) << 30);
}

ModeFields UnpackModeWord(uint32_t m) {
  ModeFields f;
  f.sizeCode = static_cast<int>(m & 0x1F);
  f.compressed = ((m >> 8) & 1) != 0;
  f.th1 = static_cast<int>((m >> 9) & 7);
  f.th2 = static_cast<int>((m >> 12) & 7);
  f.th3 = static_cast<int>((m >> 15) & 7);
  f.q1d = static_cast<int>((m >> 18) & 7);
  f.q2d = static_cast<int>((m >> 21) & 7);
  f.q3d = static_cast<int>((m >> 24) & 7);
  f.q3a = static_cast<int>((m >> 27) & 7);
  f.t3a = static_cast<int>((m >> 30) & 3);
  return f;
}

bool SizeCodeFor(Kind kind, int width, int height, int* sizeCode) {
  for (const SizeRow& r : SizesOf(kind)) {
    if (r.codedH == height && (r.codedW == width || r.shownW == width)) {
      if (sizeCode) *sizeCode = r.code;
      return true;
    }
  }
  return false;
}

bool CodedSize(Kind kind, int sizeCode, int* width, int* height) {
  const SizeRow* r = RowFor(kind, sizeCode);
  if (!r) return false;
  if (width) *width = r->codedW;
  if (height) *height = r->codedH;
  return true;
}

bool VisibleSize(Kind kind, int sizeCode, int* width, int* height) {
  const SizeRow* r = RowFor(kind, sizeCode);
  if (!r) return false;
  if (width) *width = r->shownW;
  if (height) *height = r->shownH;
  return true;
}

size_t MaxPayloadBytes(Kind kind, int sizeCode) {
  const SizeRow* r = RowFor(kind, sizeCode);
  if (!r) return 0;
  // The frame buffers are sized for a raw frame of the shown picture.
  const size_t raw = static_cast<size_t>(r->shownW) * r->shownH * 3 / 2;
  return std::min(raw, kDecoderByteLimit - kPayloadTailBytes);
}

bool WriteHeader(Kind kind, uint32_t m, std::vector<uint8_t>& out, std::string* error) {
  if (!CheckModeWord(kind, m, error)) return false;
  const ModeFields f = UnpackModeWord(m);
  if (kind == Kind::RHC2) {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(m & 0x0F));
    out.push_back(0);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(m >> 8));
    out.push_back(static_cast<uint8_t>(m >> 16));
    out.push_back(static_cast<uint8_t>((m >> 24) & 0x3F));
  } else {
    out.push_back(static_cast<uint8_t>(f.sizeCode));
    out.push_back(static_cast<uint8_t>(1 | (f.t3a << 2) | (f.th3 << 4)));
    out.push_back(static_cast<uint8_t>(f.th1 | (f.th2 << 4)));
    out.push_back(static_cast<uint8_t>(f.q3a | (f.q3d << 4)));
    out.push_back(static_cast<uint8_t>(f.q2d | (f.q1d << 4)));
    out.insert(out.end(), 4, 0);
  }
  return true;
}

bool EncodeFrameEx(Kind kind, uint32_t modeWord, const Picture420& picture, const EncodeOptions& options,
                   std::vector<uint8_t>& out, EncodeStats* stats, std::string* error) {
  out.clear();
  if (!CheckModeWord(kind, modeWord, error)) return false;
  const int sizeCode = SizeCodeOfMode(kind, modeWord);
  int pictureCode = -1;
  if (!SizeCodeFor(kind, picture.width, picture.height, &pictureCode))
    return Fail(error, "picture size not carried by this format");
  if (pictureCode != sizeCode) return Fail(error, "mode word size code does not match the picture size");
  int codedW = 0, codedH = 0;
  CodedSize(kind, sizeCode, &codedW, &codedH);
  if (!CheckPicture(picture, error)) return false;

  thread_local detail::Planes planes;
  thread_local std::vector<double> coef;
  thread_local std::vector<int8_t> idx;
  thread_local std::vector<uint8_t> payload;
  MakePlanes(picture, codedW, codedH, planes);
  detail::AnalysePicture(kind, planes, coef);

  const size_t hardLimit = MaxPayloadBytes(kind, sizeCode);
  const size_t budget = options.maxPayloadBytes == 0 ? hardLimit : std::min(options.maxPayloadBytes, hardLimit);

  payload.reserve(hardLimit + 64);
  CodeCounts counts{};
  auto attempt = [&](uint32_t mode, int stage) {
    Quantise(coef, detail::QuantisersFor(kind, UnpackModeWord(mode)), stage, idx);
    payload.clear();
    counts = {};
    EncodePayload(idx, payload, &counts, nullptr);
    return payload.size() <= budget;
  };
  uint32_t mode = modeWord;
  int steps = 0, stage = 0;
  bool fits = attempt(mode, 0);
  while (!fits && !options.keepModeWord) {
    const uint32_t next = CoarserModeWord(mode);
    if (next == mode) break;
    mode = next;
    ++steps;
    fits = attempt(mode, 0);
  }
  while (!fits && stage < kStageFloor) fits = attempt(mode, ++stage);
  if (fits && stage == 0 && options.refineIterations > 0)
    Refine(kind, mode, planes, coef, budget, options.refineIterations, idx, payload, counts);
  // The floor stage is far below every size's limit; this guards the promise to the decoder.
  if (payload.size() > hardLimit) return Fail(error, "frame cannot fit the payload limit");

  WriteHeader(kind, mode, out, nullptr);
  out.insert(out.end(), payload.begin(), payload.end());
  if (stats) {
    stats->codes = counts;
    stats->payloadBytes = payload.size();
    stats->modeWord = mode;
    stats->coarserSteps = steps;
    stats->dropStage = stage;
    stats->withinBudget = fits;
  }
  return true;
}

bool EncodeFrame(Kind kind, uint32_t modeWord, const Picture420& picture, std::vector<uint8_t>& out,
                 std::string* error) {
  return EncodeFrameEx(kind, modeWord, picture, EncodeOptions{}, out, nullptr, error);
}

bool EncodeRawFrame(Kind kind, const Picture420& p, std::vector<uint8_t>& out, std::string* error) {
  out.clear();
  int code = -1;
  const SizeRow* row = nullptr;
  for (const SizeRow& r : SizesOf(kind))
    if (r.shownW == p.width && r.shownH == p.height) row = &r;
  if (!row) return Fail(error, "picture size not carried by this raw format");
  code = row->code;
  if (!CheckPicture(p, error)) return false;
  const int w = p.width, h = p.height, cw = w / 2;
  auto sample = [](uint8_t v) { return static_cast<uint8_t>(v ^ 0x80); };  // signed, centred on 0
  if (kind == Kind::RHC2) {
    out = {0, static_cast<uint8_t>(code), 0, 0, 0, 0, 0};
    out.reserve(out.size() + static_cast<size_t>(w) * h * 3 / 2);
    for (int i = 0; i < h; ++i) {
      const uint8_t* y = p.y + static_cast<ptrdiff_t>(i) * p.yStride;
      for (int x = 0; x < w; ++x) out.push_back(sample(y[x]));
      const uint8_t* c = ((i & 1) ? p.v : p.u) + static_cast<ptrdiff_t>(i / 2) * p.uvStride;
      for (int x = 0; x < cw; ++x) out.push_back(sample(c[x]));
    }
  } else {
    out = {static_cast<uint8_t>(code), 0, 0, 0, 0, 0, 0, 0, 0};
    out.reserve(out.size() + static_cast<size_t>(w) * h * 3 / 2);
    for (int i = 0; i < h; i += 2) {
      for (int k = 0; k < 2; ++k) {
        const uint8_t* y = p.y + static_cast<ptrdiff_t>(i + k) * p.yStride;
        for (int x = 0; x < w; ++x) out.push_back(sample(y[x]));
      }
      const uint8_t* u = p.u + static_cast<ptrdiff_t>(i / 2) * p.uvStride;
      const uint8_t* v = p.v + static_cast<ptrdiff_t>(i / 2) * p.uvStride;
      for (int x = 0; x < cw; ++x) out.push_back(sample(u[x]));
      for (int x = 0; x < cw; ++x) out.push_back(sample(v[x]));
    }
  }
  return true;
}

void WriteNullFrame(std::vector<uint8_t>& out) { out = {6, 5, 4, 3, 2, 1, 0}; }

uint32_t DefaultModeWord(Kind kind, int width, int height) {
  int code = -1;
  if (!SizeCodeFor(kind, width, height, &code)) return 0;
  int codedW = 0, codedH = 0;
  CodedSize(kind, code, &codedW, &codedH);
  // Chosen from the quality sweep of the natural test picture so that a frame stays near what
  // alternate setting 5 (767 payload bytes per millisecond) carries: about 75 KB at 640x480
  // (10 frames/s) and about 30 KB for the smaller sizes (25 frames/s).
  struct Preset {
    int minPixels;
    int th1, th2, th3, q1d, q2d, q3d, q3a;
  };
  static constexpr Preset kPresets[] = {
      {300000, 1, 1, 0, 3, 2, 2, 1},  // 640x480: step 8/4/4, lowest 4; ~70 KB, ~38 dB
      {100000, 1, 1, 0, 2, 2, 2, 1},  // 352x288: step 4/4/4, lowest 4; ~32 KB
      {70000, 1, 1, 0, 2, 1, 1, 0},   // 320x240: step 4/2/2, lowest 2; ~30 KB, ~40 dB
      {40000, 1, 1, 0, 1, 1, 1, 0},   // 256x180: step 2/2/2; ~21 KB
      {0, 0, 0, 0, 0, 0, 0, 0},       // 192x144, 160x120: the finest steps still fit
  };
  const int pixels = codedW * codedH;
  const Preset* p = &kPresets[0];
  while (pixels < p->minPixels) ++p;
  ModeFields f;
  f.sizeCode = code;
  f.th1 = p->th1;
  f.th2 = p->th2;
  f.th3 = p->th3;
  f.q1d = p->q1d;
  f.q2d = p->q2d;
  f.q3d = p->q3d;
  f.q3a = p->q3a;
  return PackModeWord(f);
}

}  // namespace tqenc
