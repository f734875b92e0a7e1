#include "toolkit/font/opentype/opentype.h"

#include <cstring>
#include <optional>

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

namespace {

// A table of a member's face, read in place: big-endian fields, zero past its end.
class Table {
 public:
  Table(hb_face_t* face, hb_tag_t tag) : blob_(hb_face_reference_table(face, tag)) {
    data_ = reinterpret_cast<const uint8_t*>(hb_blob_get_data(blob_, &len_));
  }
  ~Table() { hb_blob_destroy(blob_); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  size_t Len() const { return len_; }
  uint16_t U16(size_t at) const { return at + 2 <= len_ ? uint16_t(data_[at] << 8 | data_[at + 1]) : 0; }
  const uint8_t* At(size_t at) const { return data_ + at; }

 private:
  hb_blob_t* blob_;
  const uint8_t* data_ = nullptr;
  unsigned len_ = 0;
};

// A name record's string in ASCII, as the font library gives names: UTF-16 (or single bytes)
// up to the first NUL, every character outside 32..127 as '?'.
std::string asciiName(const Table& name, size_t at, size_t len, bool utf16) {
  std::string out;
  const size_t step = utf16 ? 2 : 1;
  for (size_t i = 0; i + step <= len; i += step) {
    unsigned c = utf16 ? (unsigned(*name.At(at + i)) << 8 | *name.At(at + i + 1)) : *name.At(at + i);
    if (c == 0) break;
    out += (c < 32 || c > 127) ? '?' : char(c);
  }
  return out;
}

// The name with the id, picked among the name table's records the way the font library picks
// it (so a mapped collection's members are described exactly as a read one's): an English
// Windows name, else a Macintosh one, else a Unicode-platform one; nullopt when there is none.
std::optional<std::string> nameOf(const Table& name, uint16_t id) {
  // Strings lie after the records (and a format 1 table's language tags); a table too short
  // for its records has no names.
  const size_t count = name.U16(2);
  size_t storageStart = 6 + 12 * count;
  if (storageStart > name.Len()) return std::nullopt;
  if (name.U16(0) == 1) storageStart += 2 + 4 * size_t(name.U16(storageStart));
  const size_t storage = name.U16(4);
  struct Record {
    uint16_t platform, encoding, language;
    size_t at, len;
  };
  std::optional<Record> win, macEnglish, macRoman, unicode;
  bool winEnglish = false;
  for (size_t i = 0; i < count; ++i) {
    const size_t r = 6 + 12 * i;
    Record rec{name.U16(r), name.U16(r + 2), name.U16(r + 4), storage + name.U16(r + 10), name.U16(r + 8)};
    if (name.U16(r + 6) != id || rec.len == 0) continue;
    if (rec.at < storageStart || rec.at + rec.len > name.Len()) continue;  // outside the table: ignored
    switch (rec.platform) {
      case 0:  // Unicode
      case 2:  // ISO
        unicode = rec;
        break;
      case 1:  // Macintosh
        if (rec.language == 0) macEnglish = rec;
        else if (rec.encoding == 0) macRoman = rec;
        break;
      case 3:  // Windows: the first name, replaced by any English one
        if ((!win || (rec.language & 0x3FF) == 0x009) && (rec.encoding == 0 || rec.encoding == 1 || rec.encoding == 10)) {
          winEnglish = (rec.language & 0x3FF) == 0x009;
          win = rec;
        }
        break;
      default: break;
    }
  }
  const std::optional<Record>& mac = macEnglish ? macEnglish : macRoman;
  if (win && !(mac && !winEnglish)) return asciiName(name, win->at, win->len, true);
  if (mac) return asciiName(name, mac->at, mac->len, false);
  if (unicode) return asciiName(name, unicode->at, unicode->len, true);
  return std::nullopt;
}

// The description of a member read from its name, OS/2 and head tables alone, as Describe gives
// it from the font library's face. Errors when the member lacks what the shaper needs.
base::Result<font::Font> describeTables(hb_face_t* face) {
  if (hb_face_get_table_tags(face, 0, nullptr, nullptr) == 0) return base::Fail(FreeTypeMessage(FT_Err_Unknown_File_Format));
  const Table head(face, HB_TAG('h', 'e', 'a', 'd'));
  if (head.Len() < 54 || head.U16(18) == 0) return base::Fail("invalid units per em");
  if (hb_face_get_glyph_count(face) == 0) return base::Fail("no glyphs");
  const Table os2(face, HB_TAG('O', 'S', '/', '2'));
  const Table name(face, HB_TAG('n', 'a', 'm', 'e'));
  // The library reads the OS/2 fields of the table's version, and takes the table as missing
  // when they do not fit.
  const uint16_t os2Version = os2.U16(0);
  const bool hasOS2 = os2.Len() >= (os2Version >= 2 ? 96u : os2Version == 1 ? 86u : 78u);
  const uint16_t fsSelection = hasOS2 ? os2.U16(62) : 0;
  const uint16_t macStyle = head.U16(44);
  auto hasTable = [face](hb_tag_t tag) { return Table(face, tag).Len() > 0; };
  const bool outlines = hasTable(HB_TAG('g', 'l', 'y', 'f')) || hasTable(HB_TAG('C', 'F', 'F', ' ')) ||
                        hasTable(HB_TAG('C', 'F', 'F', '2'));

  font::Font f;
  // The weight-width-slope family, unless the font says its names already are; then the
  // typographic family; then the family.
  std::optional<std::string> family;
  if (!(hasOS2 && (fsSelection & 256))) family = nameOf(name, 21);
  if (!family) family = nameOf(name, 16);
  if (!family) family = nameOf(name, 1);
  if (family) f.Typeface = *family;
  const bool italic = outlines && hasOS2 ? (fsSelection & (512 | 1)) != 0 : (macStyle & 2) != 0;
  f.Style = italic ? Italic : Regular;
  f.Weight = WeightFromClass(hasOS2 ? os2.U16(4) : (macStyle & 1) ? 700 : 400);
  return f;
}

}  // namespace

base::Result<std::vector<FontFace>> ParseCollection(const MappedFile& file) {
  // Each member is described from a few small tables of its own; its face is parsed once text
  // first needs it (FontData), so a ten-member CJK collection costs a few pages at start-up.
  hb_blob_t* blob = file.Blob();
  const unsigned count = hb_face_count(blob);
  if (count == 0) return base::Fail(FreeTypeMessage(FT_Err_Unknown_File_Format));
  std::vector<FontFace> out;
  out.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    hb_face_t* member = hb_face_create(blob, i);
    auto desc = describeTables(member);
    hb_face_destroy(member);
    if (!desc) return base::Fail(fmt::format("reading font {} of collection: {}", i, desc.error().Message()));
    out.push_back(FontFace{*desc, std::make_shared<const Face>(std::make_shared<const FontData>(blob, i), *desc)});
  }
  return out;
}

}  // namespace vetra::font::opentype
