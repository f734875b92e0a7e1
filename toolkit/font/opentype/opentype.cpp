#include "toolkit/font/opentype/opentype.h"

#include <cstring>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "base/quote.h"

namespace vetra::font::opentype {
namespace {

// FreeType is built without its error strings; its header can give us the table.
std::string FreeTypeMessage(FT_Error err) {
#undef FTERRORS_H_
#define FT_ERROR_START_LIST switch (err) {
#define FT_ERRORDEF(e, v, s) \
  case v:                    \
    return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
  return fmt::format("freetype error {}", err);
}

struct LibraryCloser {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FaceCloser {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryCloser>;
using FTFace = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;

base::Result<Library> NewLibrary() {
  FT_Library lib = nullptr;
  if (FT_Error err = FT_Init_FreeType(&lib)) return base::Fail(FreeTypeMessage(err));
  return Library(lib);
}

// The file's bytes, copied once into a HarfBuzz blob that every member's parsed font shares.
hb_blob_t* CopyBlob(std::span<const std::byte> data) {
  auto* copy = static_cast<char*>(std::malloc(data.size() ? data.size() : 1));
  if (!data.empty()) std::memcpy(copy, data.data(), data.size());
  return hb_blob_create(copy, static_cast<unsigned>(data.size()), HB_MEMORY_MODE_WRITABLE, copy, std::free);
}

base::Result<FTFace> OpenFace(FT_Library lib, std::span<const std::byte> data, FT_Long index) {
  FT_Face face = nullptr;
  FT_Error err = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()), static_cast<FT_Long>(data.size()), index, &face);
  if (err) return base::Fail(FreeTypeMessage(err));
  return FTFace(face);
}

// The toolkit's description of an opened font, as the file gives it.
font::Font Describe(FT_Face face) {
  font::Font f;
  if (face->family_name != nullptr) f.Typeface = face->family_name;
  f.Style = (face->style_flags & FT_STYLE_FLAG_ITALIC) ? Italic : Regular;
  int weightClass = 400;
  if (auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 != nullptr && os2->version != 0xFFFF) {
    weightClass = os2->usWeightClass;
  } else if (face->style_flags & FT_STYLE_FLAG_BOLD) {
    weightClass = 700;
  }
  f.Weight = WeightFromClass(weightClass);
  return f;
}

// The tables the shaper needs: an sfnt with a units-per-em and glyphs. FreeType gives a
// bitmap-only font (colour emoji in bitmap strikes) no units per em; the shaper takes the
// font's own from its head table, and the glyphs' sizes from the strike.
base::Status CheckTables(FT_Face face, const FontData& data) {
  if (!FT_IS_SFNT(face)) return base::Fail("not an sfnt font");
  const bool bitmapOnly = face->units_per_EM == 0 && FT_HAS_FIXED_SIZES(face) && face->num_fixed_sizes > 0;
  if (data.UnitsPerEm() == 0 || (face->units_per_EM == 0 && !bitmapOnly)) return base::Fail("invalid units per em");
  if (hb_face_get_glyph_count(data.HB()) == 0 || face->num_glyphs <= 0) return base::Fail("no glyphs");
  return base::Ok();
}

}  // namespace

std::shared_ptr<ShapingFace> Face::Face_() const { return std::make_shared<ShapingFace>(face_); }

base::Result<Face> Parse(std::span<const std::byte> data) {
  TRY_ASSIGN(Library lib, NewLibrary());
  TRY_ASSIGN(FTFace face, OpenFace(lib.get(), data, 0));
  if (face->num_faces != 1) return base::Fail(FreeTypeMessage(FT_Err_Unknown_File_Format));
  hb_blob_t* blob = CopyBlob(data);
  auto parsed = std::make_shared<const FontData>(blob, 0);
  hb_blob_destroy(blob);
  if (auto ok = CheckTables(face.get(), *parsed); !ok) return base::Fail(base::Wrap("failed parsing truetype font", ok.error()));
  return Face(std::move(parsed), Describe(face.get()));
}

namespace {

// The members of the collection in data, each over blob (whose bytes are data).
base::Result<std::vector<FontFace>> parseMembers(std::span<const std::byte> data, hb_blob_t* blob) {
  TRY_ASSIGN(Library lib, NewLibrary());
  // Index -1 only counts the members.
  TRY_ASSIGN(FTFace probe, OpenFace(lib.get(), data, -1));
  const FT_Long count = probe->num_faces;
  probe.reset();
  std::vector<FontFace> out;
  out.reserve(static_cast<size_t>(count));
  for (FT_Long i = 0; i < count; ++i) {
    auto face = OpenFace(lib.get(), data, i);
    std::shared_ptr<const FontData> parsed;
    base::Status ok = face ? base::Ok() : base::Status(std::unexpected(face.error()));
    if (ok) {
      parsed = std::make_shared<const FontData>(blob, static_cast<unsigned>(i));
      ok = CheckTables(face->get(), *parsed);
    }
    if (!ok) return base::Fail(fmt::format("reading font {} of collection: {}", i, ok.error().Message()));
    font::Font desc = Describe(face->get());
    out.push_back(FontFace{desc, std::make_shared<const Face>(std::move(parsed), desc)});
  }
  return out;
}

}  // namespace

base::Result<std::vector<FontFace>> ParseCollection(std::span<const std::byte> data) {
  hb_blob_t* blob = CopyBlob(data);
  auto out = parseMembers(data, blob);
  hb_blob_destroy(blob);
  return out;
}

base::Result<std::shared_ptr<const MappedFile>> MappedFile::Open(const std::string& path) {
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
  if (blob == nullptr) return base::Fail(fmt::format("cannot open font file {}", base::Quote(path)));
  return std::make_shared<const MappedFile>(blob);
}

MappedFile::~MappedFile() { hb_blob_destroy(blob_); }

std::span<const std::byte> MappedFile::Bytes() const {
  unsigned len = 0;
  const char* d = hb_blob_get_data(blob_, &len);
  return {reinterpret_cast<const std::byte*>(d), len};
}

base::Result<std::vector<FontFace>> ParseCollection(const MappedFile& file) {
  return parseMembers(file.Bytes(), file.Blob());
}

}  // namespace vetra::font::opentype
