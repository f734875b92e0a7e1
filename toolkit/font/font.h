// Fonts as the toolkit names them, and the face objects the shaper works with.
//
// A `Font` describes a wanted or a loaded font: its families (`Typeface`, one name or a
// comma-separated list, see toolkit/text's family parser), `Style` and `Weight`. A `FontFace`
// pairs such a description with a `Face`, something that makes a fresh shaping face on demand.
// The shaping face (`ShapingFace`) is a HarfBuzz font with its own caches over the parsed font
// (`FontData`) that every face made from the same file shares.
//
//   font::Font want{.Typeface = "Roboto", .Style = font::Italic, .Weight = font::Bold};
//   font::String(want.Weight);       // "Bold"
//   for (const font::FontFace& ff : faces) { auto sf = ff.Face->Face_(); ... }
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <hb.h>

namespace vetra::font {

// One family name or a comma-separated list of family names; empty asks for the defaults.
using Typeface = std::string;

enum Style : int { Regular = 0, Italic = 1 };

// An offset from the normal weight in steps of 100; the OpenType weight class is 400 + w.
enum Weight : int {
  Thin = -300,
  ExtraLight = -200,
  Light = -100,
  Normal = 0,
  Medium = 100,
  SemiBold = 200,
  Bold = 300,
  ExtraBold = 400,
  Black = 500,
};

// "Regular" or "Italic"; any other value stops the program with "invalid Style".
std::string String(Style s);
// The constant's name; any other value stops the program with "invalid Weight".
std::string String(Weight w);

// The weight of an OpenType weight class: only the nine exact steps map, anything else
// (350, 450, ...) is Normal.
Weight WeightFromClass(int weightClass);

struct Font {
  font::Typeface Typeface;
  font::Style Style = Regular;
  font::Weight Weight = Normal;

  bool operator==(const Font&) const = default;
};

// The parsed contents of one font of a file: HarfBuzz's face over the file's bytes. Immutable
// and shared by every shaping face made from it; its address is the font's identity.
//
// The face is made on first use (`HB`, `UnitsPerEm`), not when the object is: a collection of
// ten CJK fonts costs nothing for the members no text asks for. Making it is thread-safe.
class FontData {
 public:
  // Takes a reference on `blob`, of which member `index` is the font.
  FontData(hb_blob_t* blob, unsigned index);
  ~FontData();
  FontData(const FontData&) = delete;
  FontData& operator=(const FontData&) = delete;

  hb_face_t* HB() const {
    parse();
    return face_;
  }
  unsigned UnitsPerEm() const {
    parse();
    return upem_;
  }
  // True once the face has been made.
  bool Parsed() const { return parsed_.load(std::memory_order_acquire); }

 private:
  void parse() const;

  hb_blob_t* blob_;
  unsigned index_;
  mutable std::once_flag once_;
  mutable std::atomic<bool> parsed_{false};
  mutable hb_face_t* face_ = nullptr;
  mutable unsigned upem_ = 0;
};

// A face object of the shaping library: a HarfBuzz font (scaled to font units) with its own
// caches, over a shared FontData. The font, and the FontData's face under it, are made on first
// use (`HB`, `HasRune`): making a shaping face parses nothing.
class ShapingFace {
 public:
  explicit ShapingFace(std::shared_ptr<const FontData> data);
  ~ShapingFace();
  ShapingFace(const ShapingFace&) = delete;
  ShapingFace& operator=(const ShapingFace&) = delete;

  const std::shared_ptr<const FontData>& Data() const { return data_; }
  // The HarfBuzz font at a scale of one unit per font unit.
  hb_font_t* HB() const;
  // True when the font maps the rune to a glyph.
  bool HasRune(char32_t r) const;

 private:
  std::shared_ptr<const FontData> data_;
  mutable std::once_flag once_;
  mutable hb_font_t* font_ = nullptr;
};

// Something that makes shaping faces for one font. (The operation is named `Face` where the
// toolkit documents it; C++ reserves a class's own name for its constructor.)
class Face {
 public:
  virtual ~Face() = default;
  // A new shaping face with its own empty caches.
  virtual std::shared_ptr<ShapingFace> Face_() const = 0;
};

struct FontFace {
  font::Font Font;
  std::shared_ptr<const font::Face> Face;
};

}  // namespace vetra::font
