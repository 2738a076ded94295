// Prints the encoder's quality table: payload size and PSNR after a reference decode, per picture,
// size and mode word. `--sweep` searches the parameter space on the natural picture instead.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encode/tq_encode.h"
#include "tests/encode/ref_decoder.h"
#include "tests/encode/test_pictures.h"

namespace {

struct Preset {
  const char* name;
  tqenc::ModeFields f;
};

tqenc::ModeFields Fields(int th1, int th2, int th3, int q1d, int q2d, int q3d, int q3a, int t3a = 0) {
  tqenc::ModeFields f;
  f.th1 = th1; f.th2 = th2; f.th3 = th3; f.q1d = q1d; f.q2d = q2d; f.q3d = q3d; f.q3a = q3a; f.t3a = t3a;
  return f;
}

// Encodes `img` with the given mode word, then decodes with the reference decoder. It reports the
// frame's byte count, the PSNR over all three planes, the encoder's drop stage and, when `used` is
// given, the mode word the encoder reports having used. On either failure it prints the reason and
// returns false, and the outputs are not written.
bool Run(tqenc::Kind kind, uint32_t mode, const enctest::Image420& img, size_t* bytes, double* psnr, int* stage,
         uint32_t* used = nullptr) {
  std::vector<uint8_t> frame;
  tqenc::EncodeStats st;
  std::string err;
  if (!tqenc::EncodeFrameEx(kind, mode, img.View(), {}, frame, &st, &err)) {
    std::printf("encode failed: %s\n", err.c_str());
    return false;
  }
  std::vector<uint8_t> dec;
  int w = 0, h = 0;
  // The reference decoder takes kind 0 for RHC2 and 1 for the other format.
  if (!refdec::DecodeFrame(kind == tqenc::Kind::RHC2 ? 0 : 1, frame, dec, &w, &h, nullptr, &err)) {
    std::printf("decode failed: %s\n", err.c_str());
    return false;
  }
  *bytes = frame.size();
  *psnr = enctest::Psnr(img, dec, w, h);
  *stage = st.dropStage;
  if (used) *used = st.modeWord;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using tqenc::Kind;
  const bool sweep = argc > 1 && std::strcmp(argv[1], "--sweep") == 0;
  if (sweep) {
    // The picture size defaults to 640x480; atoi turns a non-numeric argument into 0.
    const int w = argc > 2 ? std::atoi(argv[2]) : 640, h = argc > 3 ? std::atoi(argv[3]) : 480;
    const enctest::Image420 img = enctest::MakeScene(enctest::Scene::Natural, w, h, 3);
    // The nesting keeps q1 >= q2 >= q3 as field indices, so each level is quantised no more
    // coarsely than the one before. That gives 35 triples times 3 thresholds, which is 105
    // encodes.
    for (int q1 = 0; q1 <= 4; ++q1)
      for (int q2 = 0; q2 <= q1; ++q2)
        for (int q3 = 0; q3 <= q2; ++q3)
          for (int th = 0; th <= 2; ++th) {
            // th3 stays 0, and q3a is set one index below q3d, held at 0 when q3d is 0.
            tqenc::ModeFields f = Fields(th, th, 0, q1, q2, q3, q3 > 0 ? q3 - 1 : 0);
            int code = 0;
            tqenc::SizeCodeFor(Kind::RHC2, w, h, &code);
            f.sizeCode = code;
            size_t bytes; double psnr; int stage;
            if (!Run(Kind::RHC2, tqenc::PackModeWord(f), img, &bytes, &psnr, &stage)) return 1;
            std::printf("q1d=%d q2d=%d q3d=%d q3a=%d th=%d  bytes=%7zu  psnr=%6.2f stage=%d\n", q1, q2, q3, f.q3a, th,
                        bytes, psnr, stage);
          }
    return 0;
  }
  // Each label's step sizes follow the field indices through a doubling table. For example,
  // indices 3/2/2/1 give steps 8/4/4/2. The fields passed to "default" are never read.
  const Preset presets[] = {
      {"finest   (q 1/1/1/1, th 0)", Fields(0, 0, 0, 0, 0, 0, 0)},
      {"fine     (q 2/2/2/1, th 0)", Fields(0, 0, 0, 1, 1, 1, 0)},
      {"default", {}},
      {"medium   (q 8/4/4/2, th 2)", Fields(1, 1, 1, 3, 2, 2, 1)},
      {"coarse   (q 16/8/4/2, th 2)", Fields(2, 2, 1, 4, 3, 2, 1)},
      {"coarsest (q 16/16/16/16, th 5)", Fields(5, 5, 5, 4, 4, 4, 4)},
  };
  const enctest::Scene scenes[] = {enctest::Scene::Natural, enctest::Scene::Gradient, enctest::Scene::Texture,
                                   enctest::Scene::ZonePlate, enctest::Scene::Checker, enctest::Scene::Noise};
  struct Size { Kind kind; int w, h; };
  const Size sizes[] = {{Kind::RHC2, 640, 480}, {Kind::RHC2, 320, 240}, {Kind::RHC2, 160, 120},
                        {Kind::RHS2, 352, 288}, {Kind::RHS2, 240, 180}, {Kind::RHS2, 176, 144}};
  // The output is a Markdown table, one row per size, picture and preset.
  std::printf("| format | size | picture | mode | mode word | frame bytes | PSNR dB | drop stage |\n|---|---|---|---|---|---|---|---|\n");
  for (const Size& s : sizes) {
    for (enctest::Scene sc : scenes) {
      const enctest::Image420 img = enctest::MakeScene(sc, s.w, s.h, 3);
      for (const Preset& p : presets) {
        uint32_t mode;
        // The default preset is recognised by its name and takes the encoder's own default word
        // for this size.
        if (std::strcmp(p.name, "default") == 0) {
          mode = tqenc::DefaultModeWord(s.kind, s.w, s.h);
        } else {
          // The preset's fields carry no size code, so it is filled in per format and size before
          // packing.
          tqenc::ModeFields f = p.f;
          tqenc::SizeCodeFor(s.kind, s.w, s.h, &f.sizeCode);
          mode = tqenc::PackModeWord(f);
        }
        size_t bytes; double psnr; int stage; uint32_t used = 0;
        if (!Run(s.kind, mode, img, &bytes, &psnr, &stage, &used)) return 1;
        // " (raised)" marks rows where the word the encoder reports differs from the requested
        // one.
        std::printf("| %s | %dx%d | %s | %s | 0x%08X%s | %zu | %.2f | %d |\n", s.kind == Kind::RHC2 ? "RHC2" : "RHS2",
                    s.w, s.h, enctest::SceneName(sc), p.name, used, used != mode ? " (raised)" : "", bytes, psnr, stage);
      }
    }
  }
  return 0;
}
