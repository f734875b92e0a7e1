// Font files as the desktop hands them in: parsed as a single font or a collection (read, and
// viewed in place as a mapped file is), then each face shaping a short text of several scripts,
// and the glyphs drawn as outlines and bitmaps.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/font/opentype/opentype.h"
#include "toolkit/text/shaper.h"

namespace {

using namespace vetra;

void shape(std::vector<font::FontFace> faces) {
  if (faces.empty()) return;
  if (faces.size() > 4) faces.resize(4);
  text::Shaper s = text::NewShaper({text::NoSystemFonts(), text::WithCollection(faces)});
  text::Parameters p;
  p.PxPerEm = 16 * 64;
  p.MaxWidth = 200;
  p.MaxLines = 2;
  s.LayoutString(p, "Aa fi \u00e9\u0301 \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \u4e2d\u6587 \U0001F600 \uFFFD\nx");
  std::vector<text::Glyph> line;
  while (auto g = s.NextGlyph()) line.push_back(*g);
  (void)s.Shape(line);
  (void)s.Bitmaps(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::as_bytes(std::span<const uint8_t>(data, size));
  (void)font::opentype::Parse(bytes);
  if (auto faces = font::opentype::ParseCollection(bytes)) shape(std::move(*faces));
  // The same bytes as a mapped file, whose members are described from their own tables.
  const font::opentype::MappedFile view(hb_blob_create(reinterpret_cast<const char*>(data), static_cast<unsigned>(size),
                                                       HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  if (auto faces = font::opentype::ParseCollection(view)) shape(std::move(*faces));
  return 0;
}
