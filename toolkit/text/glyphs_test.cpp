#include "toolkit/text/shaper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/font/opentype/opentype.h"
#include "toolkit/internal/ops/format.h"
#include "toolkit/internal/ops/ops.h"
#include "toolkit/text/testimages.h"

namespace vetra::text {
namespace {

std::vector<Glyph> Line(Shaper& s, const std::string& text) {
  Parameters p;
  p.PxPerEm = 20 * 64;
  p.MaxWidth = 2000;
  s.LayoutString(p, text);
  std::vector<Glyph> out;
  while (auto g = s.NextGlyph()) out.push_back(*g);
  return out;
}

// The op types a call replays.
std::vector<uint8_t> Ops(const op::CallOp& call) {
  op::Ops list;
  call.Add(list);
  internal::ops::Reader r;
  r.Reset(&list.Internal);
  std::vector<uint8_t> types;
  while (auto op = r.Decode()) types.push_back(op->Data[0]);
  return types;
}

size_t Count(const std::vector<uint8_t>& types, uint8_t t) { return size_t(std::count(types.begin(), types.end(), t)); }

TEST(Glyphs, OutlinesOfALine) {
  Shaper s = NewShaper({NoSystemFonts(), WithCollection(font::builtin::Collection())});
  std::vector<Glyph> gs = Line(s, "Hi");
  ASSERT_EQ(gs.size(), 2u);
  op::clip::PathSpec path = s.Shape(gs);
  EXPECT_TRUE(path.HasSegments());
  // Relative to the first glyph on the baseline: the ink sits above y 0 and starts near x 0.
  EXPECT_LT(path.Bounds().Min.Y, 0);
  EXPECT_GE(path.Bounds().Min.X, 0);
  EXPECT_LE(path.Bounds().Min.X, 3);
  EXPECT_TRUE(Ops(s.Bitmaps(gs)).empty());
  // The outlines agree with the glyphs' own boxes, the second glyph at its place on the line.
  std::vector<Glyph> hh = Line(s, "HH");
  op::clip::PathSpec two = s.Shape(hh);
  EXPECT_NEAR(two.Bounds().Min.X, hh[0].Bounds.Min.X / 64.0, 1.5);
  EXPECT_NEAR(two.Bounds().Max.X, (hh[1].X - hh[0].X + hh[1].Bounds.Max.X) / 64.0, 1.5);
  EXPECT_NEAR(two.Bounds().Min.Y, hh[0].Bounds.Min.Y / 64.0, 1.5);
  EXPECT_NEAR(two.Bounds().Max.Y, hh[0].Bounds.Max.Y / 64.0, 1.5);
  gs = Line(s, "Hi");

  // The same line elsewhere hits the same entry.
  std::vector<Glyph> moved = gs;
  for (Glyph& g : moved) g.X += 37 * 64 + 5;
  EXPECT_EQ(s.CachedOutlines(), 2u);
  op::clip::PathSpec again = s.Shape(moved);
  EXPECT_EQ(s.CachedOutlines(), 2u);
  EXPECT_EQ(again.Hash(), path.Hash());
  EXPECT_EQ(again.Bounds(), path.Bounds());

  // Empty lists give an empty path and an empty macro.
  op::clip::PathSpec none = s.Shape({});
  EXPECT_FALSE(none.HasSegments());
  EXPECT_TRUE(Ops(s.Bitmaps({})).empty());

  // A glyph whose face index has no face is left out.
  std::vector<Glyph> bad = gs;
  bad[0].ID |= GlyphID(999) << 48;
  op::clip::PathSpec partial = s.Shape(bad);
  EXPECT_TRUE(partial.HasSegments());
  EXPECT_NE(partial.Hash(), path.Hash());
  std::vector<Glyph> onlyBad = {bad[0]};
  EXPECT_FALSE(s.Shape(onlyBad).HasSegments());
}

// Lines drawn from glyph outlines kept from earlier lines, at another size too, match lines
// whose every glyph is read from the font.
TEST(Glyphs, KeptGlyphOutlinesDrawTheSameLines) {
  const std::u32string alphabet = U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789{}[]\":,.;!?%&@#";
  std::mt19937 rng(20261225);
  Shaper warm = NewShaper({NoSystemFonts(), WithCollection(font::builtin::Collection())});
  for (int i = 0; i < 60; i++) {
    std::u32string letters = alphabet;
    std::shuffle(letters.begin(), letters.end(), rng);
    letters.resize(1 + rng() % 30);  // distinct letters: a fresh shaper reads each from the font
    std::string text;
    for (char32_t r : letters) text += char(r);
    Parameters p;
    p.PxPerEm = Fixed((10 + rng() % 30) * 64 + rng() % 64);
    p.MaxWidth = 4000;
    SCOPED_TRACE(text + " at " + std::to_string(p.PxPerEm));
    auto line = [&](Shaper& s) {
      s.LayoutString(p, text);
      std::vector<Glyph> out;
      while (auto g = s.NextGlyph()) out.push_back(*g);
      return out;
    };
    Shaper cold = NewShaper({NoSystemFonts(), WithCollection(font::builtin::Collection())});
    const std::vector<Glyph> gs = line(cold);
    const std::vector<Glyph> same = line(warm);
    ASSERT_EQ(same.size(), gs.size());
    for (size_t g = 0; g < gs.size(); g++) ASSERT_EQ(same[g].ID, gs[g].ID);
    const op::clip::PathSpec want = cold.Shape(gs), got = warm.Shape(gs);
    EXPECT_EQ(got.Hash(), want.Hash());
    EXPECT_EQ(got.Bounds(), want.Bounds());
  }
}

TEST(Glyphs, CacheKeysAndSeeds) {
  Shaper s = NewShaper({NoSystemFonts(), WithCollection(font::builtin::Regular())});
  std::vector<Glyph> a = Line(s, "ab"), b = Line(s, "ba");
  detail::glyphLRU<op::clip::PathSpec> one, two;
  EXPECT_EQ(one.hashGlyphs({}), 0u);
  EXPECT_NE(one.seed, 0u);
  two.hashGlyphs(a);
  EXPECT_NE(one.seed, two.seed);  // caches seeded one after the other differ
  EXPECT_NE(one.hashGlyphs(a), two.hashGlyphs(a));

  // Colliding keys: the glyphs decide, and the second result replaces the first.
  op::clip::PathSpec pa = s.Shape(a), pb = s.Shape(b);
  one.Put(42, a, pa, nullptr);
  EXPECT_EQ(one.Get(42, b), nullptr);
  one.Put(42, b, pb, nullptr);
  ASSERT_NE(one.Get(42, b), nullptr);
  EXPECT_EQ(one.Get(42, b)->Hash(), pb.Hash());
  EXPECT_EQ(one.Get(42, a), nullptr);
}

TEST(Glyphs, ColourEmojiAreImages) {
  Shaper s = NewShaper({WithCollection(font::builtin::Collection())});
  std::vector<Glyph> gs = Line(s, "\U0001F600\U0001F680");
  ASSERT_EQ(gs.size(), 2u);
  EXPECT_FALSE(s.Shape(gs).HasSegments());
  std::vector<uint8_t> types = Ops(s.Bitmaps(gs));
  EXPECT_EQ(Count(types, internal::ops::OpImage), 2u);
  EXPECT_EQ(Count(types, internal::ops::OpPaint), 2u);
  EXPECT_EQ(Count(types, internal::ops::OpClip), 2u);

  // Mixed with letters: the letters are outlines, the emoji an image.
  std::vector<Glyph> mixed = Line(s, "a\U0001F600");
  EXPECT_TRUE(s.Shape(mixed).HasSegments());
  EXPECT_EQ(Count(Ops(s.Bitmaps(mixed)), internal::ops::OpImage), 1u);
}

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A shaper of the built-in regular face and a colour emoji font parsed from its bytes, with no
// system fonts: emoji can only come from the parsed font.
Shaper WithEmoji(const std::vector<uint8_t>& emojiFont) {
  auto faces = font::opentype::ParseCollection(std::as_bytes(std::span(emojiFont)));
  EXPECT_TRUE(faces) << faces.error().Message();
  std::vector<font::FontFace> collection = font::builtin::Regular();
  if (faces) collection.insert(collection.end(), faces->begin(), faces->end());
  return NewShaper({NoSystemFonts(), WithCollection(collection)});
}

const char* const kEmojiFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

TEST(Glyphs, EmojiFallBackToABitmapOnlyFont) {
  Shaper s = WithEmoji(ReadFile(kEmojiFont));
  std::vector<Glyph> gs = Line(s, "a\U0001F600");
  ASSERT_EQ(gs.size(), 2u);
  EXPECT_EQ(s.Engine()->FaceMeta(size_t(gs[1].ID >> 48)).Typeface, "Noto Color Emoji");
  EXPECT_NE(uint32_t(gs[1].ID), 0u);
  EXPECT_GT(gs[1].Advance, 10 * 64);  // about an em at 20 px
  EXPECT_GT(gs[1].Ascent, 10 * 64);
  EXPECT_LT(gs[1].Bounds.Min.Y, -10 * 64);
  EXPECT_EQ(Count(Ops(s.Bitmaps(gs)), internal::ops::OpImage), 1u);
}

TEST(Glyphs, ImagesClaimingHugeSizesAreRefusedOnce) {
  // The emoji font with every glyph image's header claiming 30000 x 30000 pixels.
  std::vector<uint8_t> font = ReadFile(kEmojiFont);
  const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  int patched = 0;
  for (auto it = font.begin(); (it = std::search(it, font.end(), sig, sig + 8)) != font.end(); it += 8) {
    const size_t at = size_t(it - font.begin());
    std::vector<uint8_t> head(font.begin() + long(at), font.begin() + long(at) + 33);
    head = testimages::WithPNGSize(head, 30000, 30000);
    std::copy(head.begin(), head.end(), font.begin() + long(at));
    ++patched;
  }
  ASSERT_GT(patched, 1000);
  Shaper s = WithEmoji(font);
  const bool counting = testimages::CountsAllocations();
  testimages::LargestAllocation().store(0);
  std::vector<Glyph> one = Line(s, "\U0001F600");
  EXPECT_TRUE(Ops(s.Bitmaps(one)).empty());
  EXPECT_EQ(s.Engine()->BitmapDecodes(), 1u);
  // Another line with the same glyph: the failure is remembered, not decoded again.
  std::vector<Glyph> two = Line(s, "\U0001F600 \U0001F600");
  EXPECT_TRUE(Ops(s.Bitmaps(two)).empty());
  EXPECT_EQ(s.Engine()->BitmapDecodes(), 1u);
  if (counting) {
    EXPECT_LT(testimages::LargestAllocation().load(), size_t(16) << 20);
  }
}

}  // namespace
}  // namespace vetra::text
