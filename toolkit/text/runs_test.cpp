#include "toolkit/text/runs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "toolkit/font/builtin/builtin.h"

namespace vetra::text::detail {
namespace {

std::string Describe(const ShapedGlyph& g) {
  return "{glyph " + std::to_string(g.glyphID) + " @" + std::to_string(g.clusterIndex) + "+" + std::to_string(g.runeCount) + "/" +
         std::to_string(g.glyphCount) + " adv " + std::to_string(g.xAdvance) + " off " + std::to_string(g.xOffset) + "," +
         std::to_string(g.yOffset) + " box " + std::to_string(g.xBearing) + "," + std::to_string(g.yBearing) + " " +
         std::to_string(g.width) + "x" + std::to_string(g.height) + "}";
}

std::string Describe(const Output& o) {
  std::string s = "advance " + std::to_string(o.advance) + ":";
  for (const ShapedGlyph& g : o.glyphs) s += " " + Describe(g);
  return s;
}

// Runs of printable ASCII shaped without HarfBuzz where the face's layout leaves them as they
// are must come out as HarfBuzz shapes them, glyph for glyph, in every face, size, script and
// language; the texts mix the runes that pair lookups kern (digits next to punctuation and
// capitals) with those no lookup touches, as runs of a longer paragraph.
TEST(PlainRuns, ShapeAsHarfBuzzDoes) {
  const char* alphabets[] = {
      "0123456789",
      "0123456789.,:;-+/ ",
      "7.,;:-AVTWYLPFafory1 \"'",
      "0123456789abcdefABCDEF",
      " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
  };
  const UScriptCode scripts[] = {USCRIPT_LATIN, USCRIPT_CYRILLIC, USCRIPT_GREEK};
  const char* languages[] = {"", "en", "nl", "tr", "de"};
  const Fixed sizes[] = {9 * 64, 14 * 64, 16 * 64 + 32, 40 * 64};
  std::mt19937 rng(20261225);
  RunShaper plain, whole;
  whole.plainRuns = false;
  // The built-in faces, and system ones the project installs, whose tables are laid out
  // otherwise: CFF outlines, kerning in several pair lookups, a collection. The faces stay alive
  // throughout: the shapers' caches know a face by its address.
  std::vector<std::pair<std::string, std::shared_ptr<font::ShapingFace>>> faces;
  for (const font::FontFace& ff : font::builtin::Collection()) {
    faces.emplace_back(ff.Font.Typeface + " " + std::to_string(int(ff.Font.Style)) + "/" + std::to_string(int(ff.Font.Weight)),
                       ff.Face->Face_());
  }
  for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                           "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
                           "/usr/share/fonts/opentype/urw-base35/P052-Roman.otf",
                           "/usr/share/texmf/fonts/opentype/public/lm/lmroman10-regular.otf",
                           "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"}) {
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " (scripts/packages.txt installs it)";
    hb_blob_t* blob = hb_blob_create_from_file(path);
    auto data = std::make_shared<font::FontData>(blob, 0);
    hb_blob_destroy(blob);
    faces.emplace_back(path, std::make_shared<font::ShapingFace>(data));
  }
  size_t faceRuns = 0;
  for (const auto& [name, face] : faces) {
    const size_t before = plain.PlainRunsShaped();
    for (int n = 0; n < 240; ++n) {
      const std::string alphabet = alphabets[n % std::size(alphabets)];
      std::vector<char32_t> text(std::uniform_int_distribution<size_t>(1, 400)(rng));
      for (char32_t& r : text) r = char32_t(static_cast<unsigned char>(alphabet[rng() % alphabet.size()]));
      Input in;
      in.text = text;
      in.runStart = int(rng() % std::min<size_t>(text.size(), 8));
      in.runEnd = int(text.size()) - int(rng() % std::min<size_t>(text.size() - size_t(in.runStart), 8));
      in.size = sizes[rng() % std::size(sizes)];
      in.language = languages[rng() % std::size(languages)];
      const detail::Run run{in.runStart, in.runEnd, 0, scripts[rng() % std::size(scripts)], face};
      Output got, want;
      plain.Shape(in, run, got);
      whole.Shape(in, run, want);
      ASSERT_EQ(Describe(got), Describe(want)) << "face " << name << ", size " << in.size << ", script "
                                               << uscript_getShortName(run.script) << ", language \"" << in.language << "\", runes "
                                               << std::u32string(text.begin() + run.start, text.begin() + run.end).size();
    }
    faceRuns += plain.PlainRunsShaped() > before;
    if (getenv("PLAIN_RUNS")) fprintf(stderr, "%s: %zu plain runs\n", name.c_str(), plain.PlainRunsShaped() - before);
  }
  // The interface faces leave digits alone: the comparison above covered plain runs.
  EXPECT_GE(faceRuns, 6u);
  EXPECT_EQ(whole.PlainRunsShaped(), 0u);
}

}  // namespace
}  // namespace vetra::text::detail
