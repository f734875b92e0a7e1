#include "toolkit/font/font.h"

#include "base/panic.h"

namespace vetra::font {

std::string String(Style s) {
  switch (s) {
    case Regular: return "Regular";
    case Italic: return "Italic";
  }
  base::panic("invalid Style");
}

std::string String(Weight w) {
  switch (w) {
    case Thin: return "Thin";
    case ExtraLight: return "ExtraLight";
    case Light: return "Light";
    case Normal: return "Normal";
    case Medium: return "Medium";
    case SemiBold: return "SemiBold";
    case Bold: return "Bold";
    case ExtraBold: return "ExtraBold";
    case Black: return "Black";
  }
  base::panic("invalid Weight");
}

Weight WeightFromClass(int weightClass) {
  switch (weightClass) {
    case 100: return Thin;
    case 200: return ExtraLight;
    case 300: return Light;
    case 400: return Normal;
    case 500: return Medium;
    case 600: return SemiBold;
    case 700: return Bold;
    case 800: return ExtraBold;
    case 900: return Black;
    default: return Normal;
  }
}

FontData::FontData(hb_blob_t* blob, unsigned index) : blob_(hb_blob_reference(blob)), index_(index) {}

FontData::~FontData() {
  if (face_ != nullptr) hb_face_destroy(face_);
  hb_blob_destroy(blob_);
}

void FontData::parse() const {
  std::call_once(once_, [this] {
    face_ = hb_face_create(blob_, index_);
    upem_ = hb_face_get_upem(face_);
    hb_face_make_immutable(face_);
    parsed_.store(true, std::memory_order_release);
  });
}

ShapingFace::ShapingFace(std::shared_ptr<const FontData> data) : data_(std::move(data)) {}

ShapingFace::~ShapingFace() {
  if (font_ != nullptr) hb_font_destroy(font_);
}

hb_font_t* ShapingFace::HB() const {
  std::call_once(once_, [this] {
    font_ = hb_font_create(data_->HB());
    int upem = static_cast<int>(data_->UnitsPerEm());
    hb_font_set_scale(font_, upem, upem);
  });
  return font_;
}

bool ShapingFace::HasRune(char32_t r) const {
  hb_codepoint_t g = 0;
  return hb_font_get_nominal_glyph(HB(), r, &g);
}

}  // namespace vetra::font
