#include "toolkit/widget/iconvg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/widget/icon.h"

namespace vetra::widget {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes withMagic(Bytes rest) {
  Bytes b{0x89, 'I', 'V', 'G'};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

TEST(IconVG, MetadataDefaultsAndChunks) {
  auto bare = DecodeIconVGMetadata(withMagic({0x00}));
  ASSERT_TRUE(bare.has_value()) << bare.error().Message();
  EXPECT_EQ(bare->ViewBox.Min, f32::Pt(-32, -32));
  EXPECT_EQ(bare->ViewBox.Max, f32::Pt(32, 32));
  EXPECT_EQ(bare->Palette[63], (image::color::RGBA{0, 0, 0, 0xff}));

  // A view box in each number form (1 byte −24, 2 bytes 0.5, 4 bytes 100.25) and a palette of two
  // 2-byte colours, then drawing bytes the metadata reader leaves alone.
  Bytes md = withMagic({0x04,
                        0x12, 0x00, 0x50, 0x81, 0x80, 0x03, 0x80, 0xc8, 0x42, 0xb0,
                        0x0c, 0x02, 0x41, 0x8f, 0x0f, 0x44, 0x4f,
                        0xc0, 0x80, 0x80, 0xe1});
  auto got = DecodeIconVGMetadata(md);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->ViewBox.Min, f32::Pt(-24, 0.5f));
  EXPECT_EQ(got->ViewBox.Max, f32::Pt(100.25f, 24));
  EXPECT_EQ(got->Palette[0], (image::color::RGBA{0x88, 0xff, 0x00, 0xff}));
  EXPECT_EQ(got->Palette[1], (image::color::RGBA{0x44, 0x44, 0x44, 0xff}));
  EXPECT_EQ(got->Palette[2], (image::color::RGBA{0, 0, 0, 0xff}));
}

TEST(IconVG, CorruptDataAreRefused) {
  struct Case {
    const char* name;
    Bytes data;
    std::string want;
  } cases[] = {
      {"empty", {}, "iconvg: bad magic identifier"},
      {"wrong magic", {0x89, 'I', 'V', 'H', 0x00}, "iconvg: bad magic identifier"},
      {"no chunk count", withMagic({}), "iconvg: truncated metadata"},
      {"missing chunk", withMagic({0x02}), "iconvg: truncated metadata"},
      {"chunk longer than the data", withMagic({0x02, 0x0a, 0x00, 0x50}), "iconvg: bad metadata chunk length"},
      {"view box short", withMagic({0x02, 0x08, 0x00, 0x50, 0x50, 0xb0}), "iconvg: bad view box"},
      {"view box long", withMagic({0x02, 0x0c, 0x00, 0x50, 0x50, 0xb0, 0xb0, 0xb0}), "iconvg: bad view box"},
      {"view box empty", withMagic({0x02, 0x0a, 0x00, 0x50, 0x50, 0x50, 0xb0}), "iconvg: bad view box"},
      {"view box NaN", withMagic({0x02, 0x10, 0x00, 0x50, 0x50, 0xb0, 0x03, 0x00, 0xc0, 0x7f}), "iconvg: bad view box"},
      {"identifiers repeat", withMagic({0x04, 0x0a, 0x00, 0x50, 0x50, 0xb0, 0xb0, 0x0a, 0x00, 0x50, 0x50, 0xb0, 0xb0}),
       "iconvg: metadata identifiers out of order"},
      {"identifiers descend", withMagic({0x04, 0x06, 0x02, 0x00, 0x00, 0x0a, 0x00, 0x50, 0x50, 0xb0, 0xb0}),
       "iconvg: metadata identifiers out of order"},
      {"unknown identifier", withMagic({0x02, 0x02, 0x04}), "iconvg: unsupported metadata identifier"},
      {"palette count", withMagic({0x02, 0x06, 0x02, 0x01, 0x00}), "iconvg: bad suggested palette"},
      {"palette register colour", withMagic({0x02, 0x06, 0x02, 0x00, 0x80}), "iconvg: bad suggested palette"},
      {"palette not premultiplied", withMagic({0x02, 0x0c, 0x02, 0xc0, 0xff, 0x00, 0x00, 0x80}),
       "iconvg: bad suggested palette"},
  };
  for (const auto& c : cases) {
    auto got = DecodeIconVGMetadata(c.data);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
    auto icon = NewIcon(c.data);
    ASSERT_FALSE(icon.has_value()) << c.name;
    EXPECT_EQ(icon.error().Message(), c.want) << c.name;
  }
}

TEST(IconVG, NewIconKeepsACopy) {
  Bytes data = withMagic({0x00, 0xc0, 0x80, 0x80, 0xe1});
  auto icon = NewIcon(data);
  ASSERT_TRUE(icon.has_value());
  data[0] = 0;
  EXPECT_EQ((*icon)->src[0], 0x89);
  EXPECT_EQ((*icon)->src.size(), 9u);
  EXPECT_EQ((*icon)->imgSize, 0);
}

}  // namespace
}  // namespace vetra::widget
