#include "desktop/kit/theme.h"

#include <cstddef>
#include <mutex>
#include <optional>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/font/opentype/opentype.h"
#include "toolkit/text/shaper.h"

namespace korvel::desktop {

namespace material = vetra::widget::material;
namespace opentype = vetra::font::opentype;

const std::vector<std::string> cjkFontPaths = {
    "C:\\Windows\\Fonts\\msyh.ttc",
    "C:\\Windows\\Fonts\\msyh.ttf",
    "/System/Library/Fonts/Hiragino Sans GB.ttc",
    "/System/Library/Fonts/PingFang.ttc",
    "/System/Library/Fonts/STHeiti Medium.ttc",
    "/System/Library/Fonts/Supplemental/Songti.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
};

const std::vector<std::vector<std::string>> displayFontGroups = {
    {"C:\\Windows\\Fonts\\georgiab.ttf", "C:\\Windows\\Fonts\\georgia.ttf"},
    {"C:\\Windows\\Fonts\\cambriab.ttf", "C:\\Windows\\Fonts\\cambria.ttc"},
    {"C:\\Windows\\Fonts\\palab.ttf", "C:\\Windows\\Fonts\\pala.ttf"},
    {"/System/Library/Fonts/Supplemental/Georgia Bold.ttf", "/System/Library/Fonts/Supplemental/Georgia.ttf"},
    {"/Library/Fonts/Georgia Bold.ttf", "/Library/Fonts/Georgia.ttf"},
    {"/System/Library/Fonts/Supplemental/Palatino.ttc"},
    {"/Library/Fonts/Palatino.ttc"},
    {"/usr/share/fonts/truetype/liberation/LiberationSerif-Bold.ttf",
     "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
};

namespace detail {
std::atomic<int> fontFileReads{0};
}  // namespace detail

namespace {

// The file mapped into memory, or nothing when it is not an absolute path here or cannot be
// opened. Mapped, a font is read only where the shaper looks: a CJK collection is some 20 MB,
// a display face some 400 KB of which a title's few glyphs use little.
std::shared_ptr<const opentype::MappedFile> mapFontFile(const std::string& path) {
  if (!path.starts_with('/')) return nullptr;
  auto file = opentype::MappedFile::Open(path);
  if (!file) return nullptr;
  detail::fontFileReads++;
  return std::move(*file);
}

// One face of a file that parses only as a single font, with an empty description.
std::optional<font::FontFace> singleFace(std::span<const std::byte> data) {
  auto f = opentype::Parse(data);
  if (!f) return std::nullopt;
  font::FontFace face;
  face.Face = std::make_shared<const opentype::Face>(std::move(*f));
  return face;
}

}  // namespace

std::vector<font::FontFace> visibleFaces(std::vector<font::FontFace> faces) {
  std::vector<font::FontFace> shown;
  for (const auto& f : faces) {
    if (!f.Font.Typeface.starts_with('.')) shown.push_back(f);
  }
  return shown.empty() ? faces : shown;
}

std::vector<font::FontFace> parseDisplayFile(const std::string& path) {
  auto file = mapFontFile(path);
  if (!file) return {};
  std::vector<font::FontFace> faces;
  if (auto c = opentype::ParseCollection(*file)) {
    faces = std::move(*c);
  } else if (auto f = singleFace(file->Bytes())) {
    faces.push_back(std::move(*f));
  } else {
    return {};
  }
  faces = visibleFaces(std::move(faces));
  for (auto& f : faces) f.Font.Typeface = kDisplayFamily;
  return faces;
}

namespace detail {

std::vector<font::FontFace> findCJK(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    auto file = mapFontFile(path);
    if (!file) continue;
    if (auto c = opentype::ParseCollection(*file); c && !c->empty()) return visibleFaces(std::move(*c));
    if (auto f = singleFace(file->Bytes())) return {std::move(*f)};
  }
  return {};
}

std::vector<font::FontFace> findDisplay(const std::vector<std::vector<std::string>>& groups) {
  for (const auto& group : groups) {
    std::vector<font::FontFace> faces;
    for (const auto& path : group) {
      auto more = parseDisplayFile(path);
      faces.insert(faces.end(), more.begin(), more.end());
    }
    if (!faces.empty()) return faces;
  }
  return {};
}

std::vector<font::FontFace> fontCollection(const std::vector<font::FontFace>& cjk,
                                           const std::vector<font::FontFace>& display) {
  std::vector<font::FontFace> collection = cjk;
  const auto& builtin = vetra::font::builtin::Collection();
  collection.insert(collection.end(), builtin.begin(), builtin.end());
  collection.insert(collection.end(), display.begin(), display.end());
  return collection;
}

std::unique_ptr<material::Theme> newTheme(const std::vector<font::FontFace>& cjk,
                                          const std::vector<font::FontFace>& display) {
  auto th = material::NewTheme();
  th->Shaper = std::make_shared<vetra::text::Shaper>(
      vetra::text::NewShaper({vetra::text::WithCollection(fontCollection(cjk, display))}));
  th->Palette = {.Bg = palette::kWhite,
                 .Fg = palette::kBodyText,
                 .ContrastBg = palette::kAccent,
                 .ContrastFg = palette::kWhite};
  th->TextSize = vetra::unit::Sp(16);
  return th;
}

}  // namespace detail

const std::vector<font::FontFace>& loadCJK() {
  static const std::vector<font::FontFace> faces = detail::findCJK(cjkFontPaths);
  return faces;
}

const std::vector<font::FontFace>& loadDisplay() {
  static const std::vector<font::FontFace> faces = detail::findDisplay(displayFontGroups);
  return faces;
}

std::unique_ptr<material::Theme> NewTheme() { return detail::newTheme(loadCJK(), loadDisplay()); }

}  // namespace korvel::desktop
