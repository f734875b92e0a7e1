#include "desktop/kit/theme.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/text/shaper.h"

namespace korvel::desktop {
namespace {

namespace material = vetra::widget::material;

const std::string kNoto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const std::string kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const std::string kSerifBold = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf";

// The font file reads a search makes.
template <typename F>
int readsOf(F&& search) {
  int before = detail::fontFileReads;
  search();
  return detail::fontFileReads - before;
}

// The first glyph of a 16 px line of text.
std::optional<vetra::text::Glyph> firstGlyph(const material::Theme& th, std::string_view text) {
  vetra::text::Parameters p;
  p.PxPerEm = 16 * 64;
  p.MaxWidth = 1000;
  th.Shaper->LayoutString(p, text);
  auto g = th.Shaper->NextGlyph();
  while (th.Shaper->NextGlyph()) {
  }
  return g;
}

std::vector<std::string> families(const std::vector<font::FontFace>& faces) {
  std::vector<std::string> out;
  for (const auto& f : faces) out.push_back(f.Font.Typeface);
  return out;
}

TEST(Theme, WithoutSystemFontsTheCollectionIsTheBuiltInOne) {
  auto cjk = detail::findCJK({});
  auto display = detail::findDisplay({});
  EXPECT_TRUE(cjk.empty() && display.empty());
  const auto& builtin = vetra::font::builtin::Collection();
  auto collection = detail::fontCollection(cjk, display);
  ASSERT_EQ(collection.size(), 12u);
  for (size_t i = 0; i < collection.size(); i++) {
    EXPECT_EQ(collection[i].Font, builtin[i].Font);
    EXPECT_EQ(collection[i].Face, builtin[i].Face);
  }
  auto th = detail::newTheme(cjk, display);
  EXPECT_EQ(th->Palette.Bg, (material::NRGBA{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(th->Palette.Fg, (material::NRGBA{0x22, 0x22, 0x22, 0xff}));
  EXPECT_EQ(th->Palette.ContrastBg, (material::NRGBA{0x00, 0x71, 0xff, 0xff}));
  EXPECT_EQ(th->Palette.ContrastFg, (material::NRGBA{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(th->TextSize, vetra::unit::Sp(16));
  EXPECT_EQ(th->FingerSize, vetra::unit::Dp(38));
  EXPECT_EQ(th->Face, "");
  // The collection is the shaper's: a Latin letter shapes with its first face.
  auto g = firstGlyph(*th, "H");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->ID >> 48, 0u);
}

TEST(Theme, VisibleFaces) {
  auto faces = [](std::vector<std::string> names) {
    std::vector<font::FontFace> out;
    for (auto& n : names) out.push_back({.Font = {.Typeface = n}, .Face = nullptr});
    return out;
  };
  EXPECT_EQ(families(visibleFaces(faces({".Hidden UI", ".Hidden Text"}))),
            (std::vector<std::string>{".Hidden UI", ".Hidden Text"}));
  EXPECT_EQ(families(visibleFaces(faces({".Hidden UI", "Song", ".Hidden Text", "Hei"}))),
            (std::vector<std::string>{"Song", "Hei"}));
  EXPECT_TRUE(visibleFaces({}).empty());
}

TEST(Theme, CJKSearchStopsAtTheFirstFileWithFaces) {
  auto dir = std::filesystem::temp_directory_path() / "korvel-theme-test";
  std::filesystem::create_directories(dir);
  std::string notAFont = (dir / "not-a-font.ttc").string();
  std::ofstream(notAFont) << "not a font";
  std::vector<font::FontFace> faces;
  // Another system's path is skipped without a read; a file that does not parse is read and
  // passed over; the search stops at the first font.
  EXPECT_EQ(readsOf([&] {
              faces = detail::findCJK({"C:\\Windows\\Fonts\\msyh.ttc", "/nonexistent/a.ttc", notAFont, kNoto,
                                       kSerif});
            }),
            2);
  ASSERT_FALSE(faces.empty());
  for (const auto& f : faces) EXPECT_TRUE(f.Font.Typeface.starts_with("Noto Sans")) << f.Font.Typeface;
  std::filesystem::remove_all(dir);
}

// A copy of a font whose family name begins with "." (a hidden system face): every "DejaVu Serif"
// of its name table, in single bytes and in UTF-16, becomes ".ejaVu Serif".
std::string hiddenFont(const std::filesystem::path& dir) {
  std::ifstream in(kSerif, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string names[] = {"DejaVu Serif", std::string("\0D\0e\0j\0a\0V\0u\0 \0S\0e\0r\0i\0f", 24)};
  for (const std::string& from : names) {
    std::string to = from;
    to[from[0] == 'D' ? 0 : 1] = '.';
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
      bytes.replace(at, from.size(), to);
    }
  }
  std::string path = (dir / "hidden.ttf").string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(Theme, HiddenFacesAloneAreUsed) {
  auto dir = std::filesystem::temp_directory_path() / "korvel-theme-hidden";
  std::filesystem::create_directories(dir);
  auto faces = detail::findCJK({hiddenFont(dir)});
  EXPECT_EQ(families(faces), std::vector<std::string>{".ejaVu Serif"});
  // As a display file it is still used, under the display family.
  EXPECT_EQ(families(parseDisplayFile((dir / "hidden.ttf").string())), std::vector<std::string>{kDisplayFamily});
  std::filesystem::remove_all(dir);
}

TEST(Theme, DisplayGroups) {
  std::vector<font::FontFace> faces;
  // A group of which only the regular file exists wins with that face; the next is never read.
  EXPECT_EQ(readsOf([&] {
              faces = detail::findDisplay({{"/nonexistent/serif-bold.ttf"}, {"/nonexistent/b.ttf", kSerif},
                                           {kSerifBold, kSerif}});
            }),
            1);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].Font, (font::Font{.Typeface = kDisplayFamily}));

  // A bold and a regular file give one family with both weights, bold first.
  faces = detail::findDisplay({{kSerifBold, kSerif}});
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].Font, (font::Font{.Typeface = kDisplayFamily, .Weight = font::Bold}));
  EXPECT_EQ(faces[1].Font, (font::Font{.Typeface = kDisplayFamily}));
  EXPECT_TRUE(detail::findDisplay({{"/nonexistent/a.ttf"}}).empty());
}

TEST(Theme, SystemFontsAreReadOnceAndCJKShapesWithNoto) {
  const auto& cjk = loadCJK();
  const auto& display = loadDisplay();
  EXPECT_EQ(readsOf([] {
              loadCJK();
              loadDisplay();
            }),
            0);
  ASSERT_FALSE(cjk.empty());
  EXPECT_TRUE(cjk[0].Font.Typeface.starts_with("Noto Sans CJK")) << cjk[0].Font.Typeface;
  // DejaVu Serif: the first group present on this system.
  ASSERT_EQ(display.size(), 2u);
  EXPECT_EQ(display[0].Font.Typeface, kDisplayFamily);

  // The CJK faces come first: "国" shapes with one of them.
  auto collection = detail::fontCollection(cjk, display);
  EXPECT_EQ(collection.size(), cjk.size() + 12 + display.size());
  auto g = firstGlyph(*NewTheme(), "国");
  ASSERT_TRUE(g);
  EXPECT_NE(g->Bounds.Max.X, g->Bounds.Min.X);  // drawn, not a missing glyph
  EXPECT_LT(g->ID >> 48, cjk.size());           // by one of the CJK faces, which come first
}

}  // namespace
}  // namespace korvel::desktop
