// Font files as the desktop hands them in: parsed as a single font or a collection, then each
// face shaping a short text of several scripts, and the glyphs drawn as outlines and bitmaps.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/font/opentype/opentype.h"
#include "toolkit/text/shaper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vetra;
  auto bytes = std::as_bytes(std::span<const uint8_t>(data, size));
  (void)font::opentype::Parse(bytes);
  auto faces = font::opentype::ParseCollection(bytes);
  if (!faces || faces->empty()) return 0;
  if (faces->size() > 4) faces->resize(4);
  text::Shaper s = text::NewShaper({text::NoSystemFonts(), text::WithCollection(*faces)});
  text::Parameters p;
  p.PxPerEm = 16 * 64;
  p.MaxWidth = 200;
  p.MaxLines = 2;
  s.LayoutString(p, "Aa fi \u00e9\u0301 \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \u4e2d\u6587 \U0001F600 \uFFFD\nx");
  std::vector<text::Glyph> line;
  while (auto g = s.NextGlyph()) line.push_back(*g);
  (void)s.Shape(line);
  (void)s.Bitmaps(line);
  return 0;
}
