// OpenType and TrueType files as toolkit faces.
//
// `Parse` reads a single font file, `ParseCollection` a single file or a collection (.ttc/.otc)
// and gives one `FontFace` per member, described by what the file says of itself: family name,
// italic or not, and weight class. FreeType reads the files; the faces handed to the shaper are
// HarfBuzz fonts over the same bytes (which are copied once and shared).
//
//   auto faces = opentype::ParseCollection(bytes);
//   if (!faces) return faces.error();           // "reading font 1 of collection: ..."
//   text::Shaper s = text::NewShaper({text::WithCollection(*faces)});
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "toolkit/font/font.h"

namespace vetra::font::opentype {

// The toolkit face of one parsed font. Copies share the parsed font.
class Face final : public font::Face {
 public:
  Face(std::shared_ptr<const FontData> face, font::Font font) : face_(std::move(face)), font_(std::move(font)) {}

  std::shared_ptr<ShapingFace> Face_() const override;
  const font::Font& Font() const { return font_; }
  const std::shared_ptr<const FontData>& Data() const { return face_; }

 private:
  std::shared_ptr<const FontData> face_;
  font::Font font_;
};

// A single font file. Errors: FreeType's own when the bytes are not a font it opens (or are a
// collection); "failed parsing truetype font: %w" when its tables cannot be read.
[[nodiscard]] base::Result<Face> Parse(std::span<const std::byte> data);

// A single font file or a collection, one entry per member in file order. Errors: FreeType's own
// when the bytes are neither; "reading font %d of collection: %s" for a member that fails.
[[nodiscard]] base::Result<std::vector<FontFace>> ParseCollection(std::span<const std::byte> data);

}  // namespace vetra::font::opentype
