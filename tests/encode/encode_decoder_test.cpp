// Round trips through the decoder's front end (the path the driver and the decompressor use),
// cross-checked against the test-side reference decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/rhx2fmt.h"
#include "encode/tq_encode.h"
#include "tests/encode/ref_decoder.h"
#include "tests/encode/test_pictures.h"

namespace {

using enctest::Image420;
using enctest::Scene;
using tqenc::Kind;

// Describes one frame to encode and pass through the decoder front end: the picture kind, the
// shown size, the test scene, whether to use the finest mode word, and the lowest PSNR the output
// may have.
struct FrontEndCase {
  Kind kind;
  int w, h;  // shown size; RHS2 240x180 and 176x144 are decoded wider and cropped by the front end
  Scene scene;
  bool finest;
  double minPsnr;
};

class EncodeThroughDecoder : public ::testing::TestWithParam<FrontEndCase> {
 protected:
  // The front end is freed after each case, so no decoder state carries from one parameter set to
  // the next.
  void TearDown() override { RHX2Fmt_Free(); }
};

TEST_P(EncodeThroughDecoder, FrontEndDecodesTheFrameToI420) {
  const FrontEndCase& c = GetParam();
  const Image420 img = enctest::MakeScene(c.scene, c.w, c.h, 12);
  int code = 0;
  ASSERT_TRUE(tqenc::SizeCodeFor(c.kind, c.w, c.h, &code));
  uint32_t mode = tqenc::DefaultModeWord(c.kind, c.w, c.h);
  // The finest mode keeps only the compression flag 0x100 and the size code, so every threshold
  // and quantiser field is zero.
  if (c.finest) mode = 0x100u | static_cast<uint32_t>(code);
  std::vector<uint8_t> frame;
  std::string err;
  ASSERT_TRUE(tqenc::EncodeFrame(c.kind, mode, img.View(), frame, &err)) << err;

  // The I420 size is a full luma plane plus two quarter-size chroma planes; for 640x480 that is
  // 307200 × 3 / 2 = 460800 bytes.
  const uint32_t need = static_cast<uint32_t>(c.w * c.h * 3 / 2);
  // The buffer is filled with 0x5A, so any byte the front end fails to write will differ from the
  // reference.
  std::vector<uint8_t> out(need, 0x5A);
  uint32_t len = need;
  const uint8_t ok = c.kind == Kind::RHC2
                         ? RHX2Fmt_RHC2_TO_FourCC(frame.data(), static_cast<uint32_t>(frame.size()), out.data(), &len,
                                                  c.w, c.h, c.w, c.h, FOURCC_I420)
                         : RHX2Fmt_RHS2_TO_FourCC(frame.data(), static_cast<uint32_t>(frame.size()), out.data(), &len,
                                                  c.w, c.h, c.w, c.h, FOURCC_I420);
  ASSERT_TRUE(ok) << RHX2Fmt_LastError();
  EXPECT_EQ(len, need);
  EXPECT_GE(enctest::Psnr(img, out, c.w, c.h), c.minPsnr);

  // The same frame through the reference decoder: identical samples (the front end only clears
  // bit 0 of byte 2 as its decoded-frame mark; narrow RHS2 pictures are the left columns).
  std::vector<uint8_t> ref;
  int rw = 0, rh = 0;
  // The reference decoder takes 0 for RHC2 and 1 for RHS2.
  ASSERT_TRUE(refdec::DecodeFrame(c.kind == Kind::RHC2 ? 0 : 1, frame, ref, &rw, &rh, nullptr, &err)) << err;
  ref[2] &= 0xFE;
  // The reference decodes RHS2 240x180 and 176x144 at 256 and 192 columns. The crop keeps c.h luma
  // rows of c.w bytes, then c.h/2 rows of c.w/2 bytes from each chroma plane, which is rw/2 wide.
  if (rw != c.w) {
    // Crop the reference to the shown width.
    std::vector<uint8_t> crop;
    for (int r = 0; r < c.h; ++r) crop.insert(crop.end(), &ref[r * rw], &ref[r * rw] + c.w);
    for (int p = 0; p < 2; ++p) {
      // Chroma plane p starts after the rw*rh luma plane and p quarter planes. For 256x180 the
      // second chroma plane starts at 46080 + 11520 = 57600.
      const uint8_t* plane = ref.data() + rw * rh + p * (rw / 2) * (rh / 2);
      for (int r = 0; r < c.h / 2; ++r) crop.insert(crop.end(), plane + r * (rw / 2), plane + r * (rw / 2) + c.w / 2);
    }
    // The crop has its own byte 2, so the decoded-frame mark has to be cleared again.
    crop[2] &= 0xFE;
    ref.swap(crop);
  }
  ASSERT_EQ(ref.size(), out.size());
  size_t differ = 0;
  for (size_t i = 0; i < out.size(); ++i) differ += out[i] != ref[i];
  EXPECT_EQ(differ, 0u);
}

// The sizes the front end must handle, each with its own PSNR floor. Noise has the lowest floor
// and the checker the highest.
const FrontEndCase kCases[] = {
    {Kind::RHC2, 640, 480, Scene::Natural, false, 37.0}, {Kind::RHC2, 320, 240, Scene::Natural, false, 39.0},
    {Kind::RHC2, 160, 120, Scene::Texture, true, 44.0},  {Kind::RHC2, 320, 240, Scene::Noise, true, 30.0},
    {Kind::RHS2, 640, 480, Scene::Natural, false, 37.0}, {Kind::RHS2, 352, 288, Scene::Natural, false, 38.0},
    {Kind::RHS2, 320, 240, Scene::Gradient, true, 48.0}, {Kind::RHS2, 240, 180, Scene::Natural, false, 39.0},
    {Kind::RHS2, 176, 144, Scene::Natural, false, 44.0}, {Kind::RHS2, 160, 120, Scene::Checker, true, 60.0},
};

// Builds parameter names such as RHS2_240x180_<scene>_default from the kind, size, scene and mode
// choice.
std::string CaseName(const ::testing::TestParamInfo<FrontEndCase>& i) {
  const FrontEndCase& c = i.param;
  return std::string(c.kind == Kind::RHC2 ? "RHC2_" : "RHS2_") + std::to_string(c.w) + "x" + std::to_string(c.h) + "_" +
         enctest::SceneName(c.scene) + (c.finest ? "_finest" : "_default");
}

INSTANTIATE_TEST_SUITE_P(Frames, EncodeThroughDecoder, ::testing::ValuesIn(kCases), CaseName);

// A null frame passes the front end's own check and decodes to a 160x120 picture. Only its first
// luma byte, 30, is checked.
TEST(EncodeThroughDecoderNull, NullFrameGivesTheBlueScreen) {
  std::vector<uint8_t> f;
  tqenc::WriteNullFrame(f);
  EXPECT_TRUE(RHX2FMT_ValidNullFrame(f.data()));
  std::vector<uint8_t> out(160 * 120 * 3 / 2, 0);
  uint32_t len = static_cast<uint32_t>(out.size());
  ASSERT_TRUE(RHX2Fmt_RHS2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()), out.data(), &len, 160, 120, 160, 120,
                                     FOURCC_I420));
  EXPECT_EQ(out[0], 30);
  RHX2Fmt_Free();
}

}  // namespace
