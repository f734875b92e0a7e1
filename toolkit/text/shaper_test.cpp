#include "toolkit/text/shaper.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <hb.h>
#include <unicode/utf8.h>

#include "base/utf8.h"
#include "toolkit/font/builtin/builtin.h"
#include "toolkit/font/opentype/opentype.h"
#include "toolkit/internal/debug/debug.h"

namespace vetra::text {
namespace {

std::vector<Glyph> All(Shaper& s) {
  std::vector<Glyph> out;
  while (auto g = s.NextGlyph()) {
    out.push_back(*g);
    if (out.size() > 100000) break;
  }
  return out;
}

Parameters Px16() {
  Parameters p;
  p.PxPerEm = 16 * 64;
  p.MaxWidth = 1000;
  return p;
}

// The built-in faces only, so every result is the same on every machine.
Shaper Builtin() { return NewShaper({NoSystemFonts(), WithCollection(font::builtin::Collection())}); }

uint32_t GlyphNumber(GlyphID id) { return uint32_t(id); }
size_t FaceIndex(GlyphID id) { return size_t(id >> 48); }

TEST(Shaper, EmptyTextGivesOneCaretGlyph) {
  Shaper s = Builtin();
  Parameters p = Px16();
  p.Alignment = End;
  p.MinWidth = 10;
  s.LayoutString(p, "");
  auto g = s.NextGlyph();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->X, 10 * 64);
  EXPECT_EQ(g->Flags, FlagLineBreak | FlagRunBreak | FlagClusterBreak);
  EXPECT_EQ(g->Runes, 0);
  EXPECT_GT(g->Ascent, 0);
  EXPECT_GT(g->Y, 0);
  EXPECT_FALSE(s.NextGlyph());
  EXPECT_FALSE(s.NextGlyph());
}

TEST(Shaper, NewlinesAndParagraphStarts) {
  Shaper s = Builtin();
  s.LayoutString(Px16(), "a\nb");
  auto gs = All(s);
  ASSERT_EQ(gs.size(), 3u);
  EXPECT_EQ(gs[1].Flags, FlagParagraphBreak | FlagClusterBreak | FlagRunBreak | FlagLineBreak);
  EXPECT_EQ(gs[1].Runes, 1);
  EXPECT_EQ(gs[1].Advance, 0);
  EXPECT_TRUE(gs[2].Flags & FlagParagraphStart);
  EXPECT_GT(gs[2].Y, gs[0].Y);

  s.LayoutString(Px16(), "ab\n");
  gs = All(s);
  ASSERT_EQ(gs.size(), 4u);
  EXPECT_EQ(FlagsString(gs[2].Flags), "_P_LRC_");
  EXPECT_EQ(gs[3].Flags, FlagParagraphStart | FlagClusterBreak | FlagRunBreak | FlagLineBreak);
  // 16 px with the default scale: a line height of 1228 (19.2 px), rounded to 19.
  EXPECT_EQ(gs[3].Y, gs[0].Y + 19);
  EXPECT_EQ(gs[3].X, 0);
  EXPECT_EQ(gs[3].Runes, 0);
  EXPECT_FALSE(s.NextGlyph());

  // A reader gives the same glyphs.
  struct StringReader : Reader {
    std::string s;
    size_t at = 0;
    size_t Read(char* buf, size_t n) override {
      n = std::min(n, s.size() - at);
      std::copy_n(s.data() + at, n, buf);
      at += n;
      return n;
    }
  };
  for (std::string text : {"ab\n", "a\nb", "", "x\n\ny"}) {
    StringReader r;
    r.s = text;
    s.LayoutString(Px16(), text);
    auto want = All(s);
    s.Layout(r, Px16());
    auto got = All(s);
    ASSERT_EQ(got.size(), want.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].ID, want[i].ID);
      EXPECT_EQ(got[i].Flags, want[i].Flags) << text << " " << i;
      EXPECT_EQ(got[i].Y, want[i].Y);
    }
  }
}

TEST(Shaper, LineLimitEndsWithTheTruncator) {
  Shaper s = Builtin();
  Parameters p = Px16();
  p.MaxLines = 1;
  p.Truncator = "...";
  s.LayoutString(p, "hello\nworld!");
  auto gs = All(s);
  ASSERT_EQ(gs.size(), 5u + 3u);
  for (size_t i = 0; i < 5; ++i) EXPECT_FALSE(gs[i].Flags & FlagTruncator);
  for (size_t i = 5; i < 8; ++i) EXPECT_TRUE(gs[i].Flags & FlagTruncator);
  EXPECT_EQ(gs[5].Runes, 0);
  EXPECT_EQ(gs[6].Runes, 0);
  EXPECT_EQ(gs[7].Runes, 7);  // the cut line feed and the six unread runes
  EXPECT_EQ(gs[7].Flags, FlagTruncator | FlagClusterBreak | FlagRunBreak | FlagLineBreak);
  EXPECT_EQ(FlagsString(FlagTruncator | FlagClusterBreak | FlagLineBreak), "___L_C…");

  // The default truncator is one ellipsis; a long single line is cut to fit beside it.
  p.Truncator.clear();
  p.MaxWidth = 60;
  s.LayoutString(p, "abcdefghijklmnopqrstuvwxyz");
  gs = All(s);
  ASSERT_GE(gs.size(), 2u);
  const Glyph& last = gs.back();
  EXPECT_TRUE(last.Flags & FlagTruncator);
  EXPECT_LE(last.X + last.Advance, 60 * 64);
  int shown = 0;
  for (const Glyph& g : gs)
    if (!(g.Flags & FlagTruncator)) shown += g.Runes;
  EXPECT_EQ(shown + last.Runes, 26);
}

TEST(Shaper, TruncatedRuneCountSaturates) {
  Shaper s = Builtin();
  Parameters p = Px16();
  p.MaxLines = 1;
  s.LayoutString(p, "a\n" + std::string(70000, 'x'));
  auto gs = All(s);
  ASSERT_FALSE(gs.empty());
  EXPECT_TRUE(gs.back().Flags & FlagTruncator);
  EXPECT_EQ(gs.back().Runes, 65535);
}

// Of a text far longer than its lines can show only a prefix is laid out, with the glyphs of the
// whole text's layout and a truncator standing for the same runes; a million runes cost as
// little, and stay in the cache.
TEST(Shaper, LineLimitLaysOutOnlyWhatCanShow) {
  Shaper s = Builtin();
  std::string text;
  for (int i = 0; i < 300; ++i) text += "word" + std::to_string(i) + (i % 7 ? " " : "e\u0301 ");
  for (int lines : {1, 2, 3}) {
    SCOPED_TRACE(lines);
    Parameters p = Px16();
    p.MaxWidth = 200;
    p.MaxLines = lines;
    std::vector<char32_t> runes;
    for (std::string_view rest = text; !rest.empty();) {
      UChar32 c;
      int32_t i = 0;
      U8_NEXT(rest.data(), i, int32_t(rest.size()), c);
      runes.push_back(char32_t(c));
      rest.remove_prefix(size_t(i));
    }
    const detail::document whole = s.Engine()->LayoutRunes(runes, p);
    std::vector<std::pair<GlyphID, Fixed>> want;
    for (const detail::line& l : whole.lines)
      for (const detail::runLayout& r : l.runs)
        for (const detail::glyph& g : r.Glyphs) want.emplace_back(g.id, g.advance);
    ASSERT_TRUE(whole.lines.back().runs.back().truncator);
    s.LayoutString(p, text);
    auto gs = All(s);
    std::vector<std::pair<GlyphID, Fixed>> got;
    for (const Glyph& g : gs) got.emplace_back(g.ID, g.Advance);
    EXPECT_EQ(got, want);
    EXPECT_EQ(gs.back().Runes, whole.lines.back().runs.back().Runes.Count);
  }
  Parameters p = Px16();
  p.MaxWidth = 200;
  p.MaxLines = 1;
  const std::string huge(1 << 20, 'x');
  const size_t cached = s.CachedLayouts();
  s.LayoutString(p, huge);
  auto gs = All(s);
  ASSERT_LT(gs.size(), 200u);
  EXPECT_TRUE(gs.back().Flags & FlagTruncator);
  EXPECT_EQ(s.CachedLayouts(), cached + 1);
}

// A cut text short enough to be cached under all of it lays out from the cache as a fresh
// shaper lays it out, and texts that show the same start but cut away different runes (or one
// that is not cut at all) each keep their own truncator.
TEST(Shaper, CachedCutTextsKeepTheirOwnTruncator) {
  const std::string start(600, 'x');
  const std::string texts[] = {start + "y", start + std::string(40, 'y'), start + "y\u00e9\u0301z", std::string(40, 'x'),
                               start + std::string(20000, 'y')};
  Parameters p = Px16();
  p.MaxWidth = 200;
  p.MaxLines = 1;
  Shaper warm = Builtin();
  for (int round = 0; round < 2; round++) {
    for (const std::string& t : texts) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", " << t.size() << " bytes");
      Shaper fresh = Builtin();
      fresh.LayoutString(p, t);
      warm.LayoutString(p, t);
      const auto want = All(fresh), got = All(warm);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].ID, want[i].ID) << i;
        EXPECT_EQ(got[i].X, want[i].X) << i;
        EXPECT_EQ(got[i].Runes, want[i].Runes) << i;
        EXPECT_EQ(got[i].Flags, want[i].Flags) << i;
      }
    }
  }
}

// The cut of a long text steps over its runes as the decoder does, invalid bytes included:
// every lead byte with every second byte, the edges of the continuation range after it, and
// each sequence cut short.
TEST(Shaper, RuneBytesStepsAsTheDecoder) {
  const unsigned char tails[] = {0x00, 0x7F, 0x80, 0xBF, 0xC0, 0xFF};
  for (unsigned b0 = 0; b0 < 256; b0++) {
    for (unsigned b1 = 0; b1 < 256; b1++) {
      for (unsigned char b2 : tails) {
        for (unsigned char b3 : tails) {
          const char bytes[] = {char(b0), char(b1), char(b2), char(b3)};
          for (size_t n = 1; n <= 4; n++) {
            const std::string_view s(bytes, n);
            ASSERT_EQ(detail::runeBytes(s), base::utf8::Decode(s).second)
                << fmt::format("{:02x} {:02x} {:02x} {:02x} of {}", b0, b1, b2, b3, n);
          }
        }
      }
    }
  }
  EXPECT_EQ(detail::runeBytes(""), 0u);
}

TEST(Shaper, Alignment) {
  EXPECT_EQ(Align(Middle, LTR, 51 * 64, 100), 1568);
  EXPECT_EQ(Align(End, RTL, 51 * 64, 100), 0);
  EXPECT_EQ(Align(Start, RTL, 51 * 64, 100), 49 * 64);
  EXPECT_EQ(Align(End, LTR, 51 * 64, 100), 49 * 64);
  EXPECT_DEATH(Align(Alignment(9), LTR, 0, 0), "unknown alignment 9");
  EXPECT_EQ(String(Middle), "Middle");
  EXPECT_DEATH(String(Alignment(3)), "invalid Alignment");

  Shaper s = Builtin();
  Parameters p = Px16();
  p.MinWidth = 300;
  s.LayoutString(p, "abc");
  auto start = All(s);
  p.Alignment = Middle;
  s.LayoutString(p, "abc");
  auto middle = All(s);
  EXPECT_EQ(s.CachedLayouts(), 1u);  // alignment is not part of the key
  ASSERT_EQ(start.size(), middle.size());
  Fixed width = start.back().X + start.back().Advance;
  EXPECT_EQ(middle[0].X, (300 * 64 - width) / 2);
  p.DisableSpaceTrim = true;
  s.LayoutString(p, "abc");
  All(s);
  EXPECT_EQ(s.CachedLayouts(), 2u);
}

// Long paragraphs are bounded by size, not only by count: every state of a long line being
// edited would otherwise stay laid out in memory.
TEST(Shaper, LayoutCacheBoundsLongParagraphs) {
  Shaper s = Builtin();
  const std::string line(20000, 'a');
  for (int i = 0; i < 30; ++i) s.LayoutString(Px16(), line + std::to_string(i));
  EXPECT_LE(s.CachedLayouts(), size_t(256 << 10) / 20000);
  EXPECT_GE(s.CachedLayouts(), 10u);
  const size_t before = s.CachedLayouts();
  s.LayoutString(Px16(), std::string(70000, 'b'));  // past 64 Ki runes: laid out, not kept
  EXPECT_GE(All(s).size(), 70000u);
  EXPECT_EQ(s.CachedLayouts(), before);
}

TEST(Shaper, LayoutCacheHoldsAThousandParagraphs) {
  Shaper s = Builtin();
  for (int i = 0; i < 1001; ++i) s.LayoutString(Px16(), std::to_string(i));
  EXPECT_EQ(s.CachedLayouts(), 1000u);

  detail::lru<int, int> m;
  for (int i = 0; i < 1000; ++i) m.Put(i, i);
  m.Get(0);            // 0 becomes the most recent
  m.Put(1000, 1000);   // evicts 1, the least recent
  EXPECT_NE(m.Get(0), nullptr);
  EXPECT_EQ(m.Get(1), nullptr);
  EXPECT_EQ(m.Len(), 1000u);
}

TEST(Shaper, WrapsToTheWidth) {
  Shaper s = Builtin();
  Parameters p = Px16();
  p.MaxWidth = 60;
  s.LayoutString(p, "hello world again");
  auto gs = All(s);
  int lines = 0;
  for (const Glyph& g : gs) {
    if (g.Flags & FlagLineBreak) ++lines;
    EXPECT_LE(g.X, 60 * 64);
  }
  EXPECT_GE(lines, 2);
  // A word wider than the line is broken inside (policy 0) or overflows (policy 1).
  p.MaxWidth = 20;
  s.LayoutString(p, "abcdefgh");
  int broken = 0;
  for (const Glyph& g : All(s)) broken += (g.Flags & FlagLineBreak) ? 1 : 0;
  EXPECT_GT(broken, 1);
  p.WrapPolicy = WrapWords;
  s.LayoutString(p, "abcdefgh");
  int whole = 0;
  for (const Glyph& g : All(s)) whole += (g.Flags & FlagLineBreak) ? 1 : 0;
  EXPECT_EQ(whole, 1);
}

TEST(Engine, ParagraphLines) {
  Shaper s = Builtin();
  detail::shaperImpl& e = *s.Engine();
  Parameters p = Px16();
  std::vector<char32_t> runes = {U'a', U'b', U'\n'};
  detail::document doc = e.LayoutRunes(runes, p);
  ASSERT_EQ(doc.lines.size(), 1u);
  const auto& glyphs = doc.lines[0].runs.back().Glyphs;
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs.back().glyphCount, 0);
  EXPECT_EQ(glyphs.back().runeCount, 1);
  EXPECT_EQ(glyphs.back().clusterIndex, 2);
  EXPECT_EQ(doc.lines[0].runeCount, 3);
  EXPECT_EQ(doc.lines[0].lineHeight, 1228);
  EXPECT_EQ(doc.lines[0].yOffset, Ceil(doc.lines[0].ascent));

  // With a line limit the newline alone forces the truncator and is its one rune.
  p.MaxLines = 1;
  runes = {U'a', U'b', U'\n'};
  doc = e.LayoutRunes(runes, p);
  ASSERT_EQ(doc.lines.size(), 1u);
  const detail::runLayout& t = doc.lines[0].runs.back();
  EXPECT_TRUE(t.truncator);
  EXPECT_EQ(t.Runes.Count, 1);
  EXPECT_EQ(t.Glyphs.back().runeCount, 1);
  for (const auto& r : doc.lines[0].runs)
    for (const auto& g : r.Glyphs) EXPECT_NE(g.glyphCount, 0);

  // Separators inside a paragraph are spaces.
  p.MaxLines = 0;
  std::vector<char32_t> spaced = {U'a', U' ', U'b'};
  uint32_t space = GlyphNumber(e.LayoutRunes(spaced, p).lines[0].runs[0].Glyphs[1].id);
  for (char32_t sep : {U'\r', char32_t(0x85), char32_t(0x2029)}) {
    std::vector<char32_t> r = {U'a', sep, U'b'};
    EXPECT_EQ(GlyphNumber(e.LayoutRunes(r, p).lines[0].runs[0].Glyphs[1].id), space);
  }

  // Three lines at 16 px: +19 px each.
  p.MaxWidth = 15;
  std::vector<char32_t> three = {U'a', U' ', U'b', U' ', U'c'};
  doc = e.LayoutRunes(three, p);
  ASSERT_EQ(doc.lines.size(), 3u);
  EXPECT_EQ(doc.lines[1].yOffset - doc.lines[0].yOffset, 19);
  EXPECT_EQ(doc.lines[2].yOffset - doc.lines[1].yOffset, 19);

  // An empty paragraph has the first face's metrics; MinWidth wins over narrower lines.
  std::vector<char32_t> none;
  p.MinWidth = 500;
  doc = e.LayoutRunes(none, p);
  ASSERT_EQ(doc.lines.size(), 1u);
  EXPECT_GT(doc.lines[0].ascent, 0);
  EXPECT_GT(doc.lines[0].descent, 0);
  EXPECT_EQ(doc.alignWidth, 500);
}

TEST(Engine, FamiliesAndFallback) {
  Shaper s = Builtin();
  detail::shaperImpl& e = *s.Engine();
  Parameters p = Px16();
  auto faceOf = [&](const std::string& typeface, char32_t r) {
    p.Font.Typeface = typeface;
    std::vector<char32_t> runes = {r};
    return e.LayoutRunes(runes, p).lines[0].runs[0].Glyphs[0].id;
  };
  GlyphID def = faceOf("", U'a');
  EXPECT_EQ(FaceIndex(def), 0u);
  EXPECT_EQ(faceOf("a,,b", U'a'), def);  // a syntax error lays out in the defaults
  EXPECT_EQ(e.FaceMeta(FaceIndex(faceOf("JetBrains Mono", U'a'))).Typeface, "JetBrains Mono");
  p.Font.Weight = font::Bold;
  EXPECT_EQ(e.FaceMeta(FaceIndex(faceOf("Roboto", U'a'))).Weight, font::Bold);
  p.Font.Weight = font::Normal;

  // No font has a private-use rune: glyph 0, a size square, face 0.
  p.Font.Typeface.clear();
  std::vector<char32_t> pua = {char32_t(0xE000)};
  const detail::glyph g = e.LayoutRunes(pua, p).lines[0].runs[0].Glyphs[0];
  EXPECT_EQ(GlyphNumber(g.id), 0u);
  EXPECT_EQ(FaceIndex(g.id), 0u);
  EXPECT_EQ(g.advance, 16 * 64);
  EXPECT_EQ(g.bounds.Max.X - g.bounds.Min.X, 16 * 64);
  EXPECT_EQ(std::abs(g.bounds.Max.Y - g.bounds.Min.Y), 16 * 64);
}

TEST(SystemFonts, ScriptsDirectionsAndFaces) {
  Shaper s = NewShaper({WithCollection(font::builtin::Collection())});
  Parameters p = Px16();
  s.LayoutString(p, "中文字体");
  auto gs = All(s);
  ASSERT_EQ(gs.size(), 4u);
  const font::Font& cjk = s.Engine()->FaceMeta(FaceIndex(gs[0].ID));
  EXPECT_EQ(cjk.Typeface.rfind("Noto Sans CJK", 0), 0u) << cjk.Typeface;
  EXPECT_NE(GlyphNumber(gs[0].ID), 0u);

  // A Hebrew run reads right to left; its synthetic newline sits at the run's front.
  s.LayoutString(p, "abc שלום");
  gs = All(s);
  int rtl = 0;
  for (const Glyph& g : gs) rtl += (g.Flags & FlagTowardOrigin) ? 1 : 0;
  EXPECT_EQ(rtl, 4);
  p.Locale.Direction = RTL;
  std::vector<char32_t> heb = {U'א', U'ב', U'\n'};
  detail::document doc = s.Engine()->LayoutRunes(heb, p);
  ASSERT_EQ(doc.lines.size(), 1u);
  ASSERT_FALSE(doc.lines[0].runs.empty());
  EXPECT_EQ(doc.lines[0].runs.back().Direction, RTL);
  EXPECT_EQ(doc.lines[0].runs.back().Glyphs.front().glyphCount, 0);
}

// The system fonts are indexed when a rune first needs them, once: text that the faces handed in
// serve costs no index, and a rune only a system font has finds it as an index made at the
// start would.
TEST(SystemFonts, IndexedWhenARuneFirstNeedsThem) {
  internal::debug::DebugText.store(true);
  auto indexings = [](const std::string& log) {
    int n = 0;
    for (size_t at = log.find("indexed "); at != std::string::npos; at = log.find("indexed ", at + 1)) n++;
    return n;
  };
  testing::internal::CaptureStderr();
  Shaper s = NewShaper({WithCollection(font::builtin::Collection())});
  Parameters p = Px16();
  s.LayoutString(p, "Latin text, 0123");
  All(s);
  const std::string before = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  s.LayoutString(p, "中文");
  auto gs = All(s);
  s.LayoutString(p, "字体");
  All(s);
  const std::string after = testing::internal::GetCapturedStderr();
  internal::debug::DebugText.store(false);
  EXPECT_EQ(indexings(before), 0) << before;
  EXPECT_EQ(indexings(after), 1) << after;
  ASSERT_EQ(gs.size(), 2u);
  EXPECT_EQ(s.Engine()->FaceMeta(FaceIndex(gs[0].ID)).Typeface.rfind("Noto Sans CJK", 0), 0u);
  EXPECT_NE(GlyphNumber(gs[0].ID), 0u);
}

// What the shaper made of a text, glyph for glyph (Glyph has no equality of its own).
std::vector<std::string> Dump(Shaper& s) {
  std::vector<std::string> out;
  for (const Glyph& g : All(s)) {
    out.push_back(fmt::format("{:x} {} {} {} {} {} {},{} {},{},{},{} {} {}", g.ID, g.X, g.Y, g.Advance, g.Ascent, g.Descent,
                              g.Offset.X, g.Offset.Y, g.Bounds.Min.X, g.Bounds.Min.Y, g.Bounds.Max.X, g.Bounds.Max.Y, g.Runes,
                              g.Flags));
  }
  return out;
}

// Direction controls in a text are drawn, not obeyed: each lays out exactly as the replacement
// character in its place, so nothing around it is reordered or hidden.
TEST(SystemFonts, DirectionControlsShowAsTheReplacementCharacter) {
  Shaper s = NewShaper({WithCollection(font::builtin::Collection())});
  Parameters p = Px16();
  const char* const controls[] = {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066",
                                  "\u2067", "\u2068", "\u2069", "\u200E", "\u200F", "\u061C"};
  const char* const texts[] = {"evil{}txt.exe", "{}moc.elpmaxe@spo", "a{}\u05E9\u05DC{}b \u0645{}1"};
  for (const char* c : controls) {
    for (const char* t : texts) {
      const std::string with = fmt::format(fmt::runtime(t), c, c, c);
      const std::string shown = fmt::format(fmt::runtime(t), "\uFFFD", "\uFFFD", "\uFFFD");
      s.LayoutString(p, with);
      const auto got = Dump(s);
      s.LayoutString(p, shown);
      EXPECT_EQ(got, Dump(s)) << with;
    }
  }
}

TEST(SystemFonts, CollectionMembersAreParsedWhenTextFirstNeedsThem) {
  const char* const cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  auto file = font::opentype::MappedFile::Open(cjk);
  ASSERT_TRUE(file) << file.error().Message();
  auto faces = font::opentype::ParseCollection(**file);
  ASSERT_TRUE(faces) << faces.error().Message();
  ASSERT_GT(faces->size(), 2u);
  auto parsed = [&faces] {
    std::vector<bool> out;
    for (const font::FontFace& f : *faces) out.push_back(dynamic_cast<const font::opentype::Face&>(*f.Face).Data()->Parsed());
    return out;
  };
  const std::vector<bool> none(faces->size(), false), all(faces->size(), true);
  std::vector<bool> first = none;
  first[0] = true;

  // Neither opening the collection nor making a shaper over it parses a member.
  EXPECT_EQ(parsed(), none);
  Shaper lazy = NewShaper({NoSystemFonts(), WithCollection(*faces)});
  EXPECT_EQ(parsed(), none);
  // The first member has every rune of the text: it alone is parsed, and the text shapes as
  // over the collection read whole.
  const std::string text = "国语 Hello, 世界";
  lazy.LayoutString(Px16(), text);
  const auto got = Dump(lazy);
  EXPECT_EQ(parsed(), first);
  auto read = font::opentype::ParseCollection((*file)->Bytes());
  ASSERT_TRUE(read) << read.error().Message();
  Shaper whole = NewShaper({NoSystemFonts(), WithCollection(*read)});
  whole.LayoutString(Px16(), text);
  EXPECT_EQ(got, Dump(whole));
  ASSERT_FALSE(got.empty());

  // A rune the first member lacks has every member's coverage checked, in order.
  lazy.LayoutString(Px16(), "\U0001F600");
  All(lazy);
  EXPECT_EQ(parsed(), all);
}

// HarfBuzz itself, on a copy of a run's face bytes, at the run's size: what the engine must give
// glyph for glyph.
struct PeerGlyph {
  uint32_t id;
  int cluster;
  Fixed advance, xOffset, yOffset;
  bool operator==(const PeerGlyph&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const PeerGlyph& g) {
    return o << "{" << g.id << " @" << g.cluster << " adv " << g.advance << " off " << g.xOffset << "," << g.yOffset << "}";
  }
};

std::vector<PeerGlyph> PeerShape(const font::ShapingFace& face, Fixed ppem, std::span<const char32_t> text, const detail::runLayout& run) {
  hb_face_t* ours = face.Data()->HB();
  hb_blob_t* blob = hb_face_reference_blob(ours);
  unsigned len = 0;
  const char* bytes = hb_blob_get_data(blob, &len);
  hb_blob_t* copy = hb_blob_create(bytes, len, HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
  hb_blob_destroy(blob);
  hb_face_t* hbFace = hb_face_create(copy, hb_face_get_index(ours));
  hb_blob_destroy(copy);
  hb_font_t* font = hb_font_create(hbFace);
  hb_face_destroy(hbFace);
  hb_font_set_scale(font, ppem, ppem);
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(text.data()), int(text.size()), unsigned(run.Runes.Offset), run.Runes.Count);
  hb_buffer_set_direction(buf, run.Direction == RTL ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buf);
  hb_buffer_set_language(buf, HB_LANGUAGE_INVALID);  // the parameters name no language
  hb_shape(font, buf, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  std::vector<PeerGlyph> out;
  for (unsigned i = 0; i < n; ++i) out.push_back({info[i].codepoint, int(info[i].cluster), pos[i].x_advance, pos[i].x_offset, pos[i].y_offset});
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  return out;
}

TEST(SystemFonts, ShapesAsHarfBuzzDoesAtTheSize) {
  struct Case {
    const char* typeface;
    const char* text;
  };
  const Case cases[] = {
      {"", "AVAWAY To Wa"},                                 // kerning
      {"", "office affine ffi fl"},                         // ligatures
      {"", "e\u0301 a\u0308\u0323 n\u0303"},                // combining marks
      {"", "V"},                                            // one glyph
      {"", "\uFFFD?"},                                      // the replacement character
      {"", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"},  // Arabic
      {"", "abc \u05E9\u05DC\u05D5\u05DD def"},             // Hebrew in Latin
      {"", "\u4E2D\u6587\u5B57\u4F53\u3002\u304B\u306A"},   // CJK
      {"", "\U0001F600\U0001F680 ok"},                      // colour emoji
      {"DejaVu Sans", "AVAWAY To office e\u0301"},
      {"Latin Modern Roman Caps", "AVAWAY Small Capitals"},
  };
  Shaper s = NewShaper({WithCollection(font::builtin::Collection())});
  detail::shaperImpl& e = *s.Engine();
  for (Fixed ppem : {14 * 64, 16 * 64, 13 * 64 + 32}) {
    for (const Case& c : cases) {
      Parameters p;
      p.PxPerEm = ppem;
      p.MaxWidth = 100000;
      p.Font.Typeface = c.typeface;
      std::vector<char32_t> runes;
      for (size_t i = 0; c.text[i];) {
        UChar32 r;
        U8_NEXT(c.text, i, -1, r);
        runes.push_back(char32_t(r));
      }
      const std::vector<char32_t> text = runes;
      detail::document doc = e.LayoutRunes(runes, p);
      ASSERT_EQ(doc.lines.size(), 1u) << c.text;
      int glyphs = 0;
      for (const detail::runLayout& run : doc.lines[0].runs) {
        ASSERT_TRUE(run.face) << c.text;
        std::vector<PeerGlyph> ours;
        for (const detail::glyph& g : run.Glyphs) ours.push_back({GlyphNumber(g.id), g.clusterIndex, g.advance, g.xOffset, g.yOffset});
        EXPECT_EQ(ours, PeerShape(*run.face, ppem, text, run)) << c.text << " at " << ppem << " in " << e.FaceMeta(FaceIndex(run.Glyphs[0].id)).Typeface;
        glyphs += int(ours.size());
      }
      EXPECT_GT(glyphs, 0) << c.text;
    }
  }
}

}  // namespace
}  // namespace vetra::text
