// OpenType and TrueType files as toolkit faces.
//
// `Parse` reads a single font file, `ParseCollection` a single file or a collection (.ttc/.otc)
// and gives one `FontFace` per member, described by what the file says of itself: family name,
// italic or not, and weight class. FreeType reads the files; the faces handed to the shaper are
// HarfBuzz fonts over the same bytes (which are copied once and shared). A mapped file
// (`MappedFile`) is neither copied nor opened with FreeType: its members are described from
// their name, OS/2 and head tables, and each is parsed only when text first needs it.
//
//   auto faces = opentype::ParseCollection(bytes);
//   if (!faces) return faces.error();           // "reading font 1 of collection: ..."
//   text::Shaper s = text::NewShaper({text::WithCollection(*faces)});
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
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

// A font file's bytes mapped into memory instead of read onto the heap (HarfBuzz maps the file
// where the system can, else reads it): a 20 MB CJK collection costs no read at start-up, and
// its pages are read as the shaper touches them. Faces parsed from it share the mapping.
class MappedFile {
 public:
  // Errors: "cannot open font file %q".
  [[nodiscard]] static base::Result<std::shared_ptr<const MappedFile>> Open(const std::string& path);
  explicit MappedFile(hb_blob_t* blob) : blob_(blob) {}
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::byte> Bytes() const;
  hb_blob_t* Blob() const { return blob_; }

 private:
  hb_blob_t* blob_;
};

// ParseCollection over a mapped file, whose bytes are not copied, with the same descriptions.
// Each member is checked for a head table with units per em and for glyphs ("reading font %d of
// collection: invalid units per em" / "no glyphs" / "unknown file format"); its face is parsed
// on first use (FontData::Parsed tells), so members no text asks for cost no parsing and no
// reads of their tables.
[[nodiscard]] base::Result<std::vector<FontFace>> ParseCollection(const MappedFile& file);

}  // namespace vetra::font::opentype
