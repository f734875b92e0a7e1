#include "toolkit/text/decode.h"

#include <vector>

#include <gtest/gtest.h>

#include "toolkit/text/testimages.h"

namespace vetra::text::detail {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(DecodeImage, RefusesClaimedSizesPastTheCapWithoutAllocatingThem) {
  struct Case {
    const char* name;
    Bytes data;
    int maxSide;
    int wantW, wantH;  // 0: refused
  };
  const Case cases[] = {
      {"png", testimages::PNG(2, 3), kMaxBitmapSide, 2, 3},
      {"png claiming 30000 x 30000", testimages::WithPNGSize(testimages::PNG(2, 2), 30000, 30000), kMaxBitmapSide, 0, 0},
      {"png past the glyph's cap", testimages::PNG(20, 3), 16, 0, 0},
      {"png at the glyph's cap", testimages::PNG(16, 3), 16, 16, 3},
      {"jpeg", testimages::JPEG(8, 16), kMaxBitmapSide, 8, 16},
      {"jpeg claiming 65535 x 65535", testimages::WithJPEGSize(testimages::JPEG(8, 8), 65535, 65535), kMaxBitmapSide, 0, 0},
      {"tiff", testimages::TIFF(3, 2, 3, 2), kMaxBitmapSide, 3, 2},
      {"tiff claiming 100000 x 100000", testimages::TIFF(100000, 100000, 1, 1), kMaxBitmapSide, 0, 0},
      {"tiff past the largest cap", testimages::TIFF(5000, 1, 5000, 1), 1 << 20, 0, 0},
      {"png signature then junk", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3}, kMaxBitmapSide, 0, 0},
      {"nothing known", Bytes{'G', 'I', 'F', '8', '9', 'a'}, kMaxBitmapSide, 0, 0},
  };
  const bool counting = testimages::CountsAllocations();
  testimages::LargestAllocation().store(0);
  for (const Case& c : cases) {
    auto img = DecodeImage(c.data, c.maxSide);
    if (c.wantW == 0) {
      EXPECT_EQ(img, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(img, nullptr) << c.name;
    EXPECT_EQ(img->Bounds().Size(), image::Pt(c.wantW, c.wantH)) << c.name;
    // The test images are mid grey, opaque.
    const uint8_t* px = img->Pix.data();
    EXPECT_NEAR(px[0], 0x80, 2) << c.name;
    EXPECT_EQ(px[3], 0xff) << c.name;
  }
  if (counting) {
    EXPECT_LT(testimages::LargestAllocation().load(), size_t(16) << 20);
  }
}

}  // namespace
}  // namespace vetra::text::detail
