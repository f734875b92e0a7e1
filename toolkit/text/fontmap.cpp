#include "toolkit/text/fontmap.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>
#include <unicode/uchar.h>

namespace vetra::text::detail {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// How far an aspect is from the wanted one: style first, then weight.
int distance(const Aspect& want, const Aspect& have) {
  int d = std::abs(want.weight - have.weight);
  if (want.style != have.style) d += 10000;
  return d;
}

// The language fontconfig ranks fonts by for a script.
const char* languageOf(UScriptCode s) {
  switch (s) {
    case USCRIPT_HAN: return "zh-cn";
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA: return "ja";
    case USCRIPT_HANGUL: return "ko";
    case USCRIPT_ARABIC: return "ar";
    case USCRIPT_HEBREW: return "he";
    case USCRIPT_THAI: return "th";
    case USCRIPT_DEVANAGARI: return "hi";
    case USCRIPT_CYRILLIC: return "ru";
    case USCRIPT_GREEK: return "el";
    default: return "";
  }
}

Aspect aspectOf(FcPattern* p) {
  Aspect a;
  int slant = FC_SLANT_ROMAN;
  if (FcPatternGetInteger(p, FC_SLANT, 0, &slant) == FcResultMatch && slant != FC_SLANT_ROMAN) a.style = font::Italic;
  double weight = FC_WEIGHT_REGULAR;
  if (FcPatternGetDouble(p, FC_WEIGHT, 0, &weight) == FcResultMatch) a.weight = static_cast<int>(FcWeightToOpenTypeDouble(weight) + 0.5);
  return a;
}

}  // namespace

FontMap::FontMap(Logger log) : log_(std::move(log)), fallbacks_(64) {}

FontMap::~FontMap() {
  if (fontSet_) FcFontSetDestroy(fontSet_);
  if (config_) FcConfigDestroy(config_);
}

void FontMap::UseSystemFonts() { systemWanted_ = true; }

void FontMap::indexSystem() {
  if (!systemWanted_) return;
  systemWanted_ = false;
  // fontconfig caches its index in the user's cache folder itself.
  config_ = FcInitLoadConfigAndFonts();
  if (config_ == nullptr) {
    log_("failed loading system fonts: fontconfig could not load its configuration");
    return;
  }
  FcPattern* all = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_SLANT, FC_WEIGHT, FC_FILE, FC_INDEX, FC_CHARSET, nullptr);
  fontSet_ = FcFontList(config_, all, os);
  FcObjectSetDestroy(os);
  FcPatternDestroy(all);
  if (fontSet_ == nullptr) {
    log_("failed loading system fonts: fontconfig listed no fonts");
    return;
  }
  for (int i = 0; i < fontSet_->nfont; ++i) {
    FcPattern* p = fontSet_->fonts[i];
    FcChar8* file = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
    System s;
    s.file = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(p, FC_INDEX, 0, &s.index);
    FcChar8* fam = nullptr;
    for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &fam) == FcResultMatch; ++k) {
      if (k == 0) s.family = reinterpret_cast<const char*>(fam);
      s.families.push_back(lower(reinterpret_cast<const char*>(fam)));
    }
    FcPatternGetCharSet(p, FC_CHARSET, 0, &s.charset);
    s.aspect = aspectOf(p);
    system_.push_back(std::move(s));
  }
  log_(fmt::format("indexed {} system fonts", system_.size()));
}

void FontMap::AddFace(std::shared_ptr<font::ShapingFace> face, std::string family, Aspect aspect) {
  described_[face.get()] = font::Font{family, aspect.style, font::WeightFromClass(aspect.weight)};
  added_.push_back(Added{std::move(face), lower(family), aspect});
  ++generation_;
}

void FontMap::SetQuery(const std::vector<std::string>& families, Aspect aspect) {
  std::vector<std::string> lowered;
  lowered.reserve(families.size());
  for (const auto& f : families) lowered.push_back(lower(f));
  if (lowered == families_ && aspect == aspect_) return;
  families_ = std::move(lowered);
  aspect_ = aspect;
  ++generation_;
}

void FontMap::SetScript(UScriptCode script) { script_ = script; }

std::shared_ptr<font::ShapingFace> FontMap::ResolveFace(char32_t r) {
  CacheKey key{generation_, script_, r};
  recentFace& m = recent_[(uint32_t(r) ^ uint32_t(script_) * 31u ^ uint32_t(generation_) * 131u) % recent_.size()];
  if (m.used && m.key == key) return m.face;
  const std::shared_ptr<font::ShapingFace>* hit = cache_.Get(key);
  const std::shared_ptr<font::ShapingFace>& face = hit ? *hit : cache_.Put(key, resolve(r));
  m = recentFace{true, key, face};
  return face;
}

std::shared_ptr<font::ShapingFace> FontMap::load(const System& s) {
  auto id = std::make_pair(s.file, s.index);
  if (auto it = loaded_.find(id); it != loaded_.end()) return it->second;
  std::shared_ptr<font::ShapingFace> face;
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(s.file.c_str());
  if (blob != nullptr) {
    auto data = std::make_shared<const font::FontData>(blob, static_cast<unsigned>(s.index));
    hb_blob_destroy(blob);
    if (data->UnitsPerEm() > 0 && hb_face_get_glyph_count(data->HB()) > 0) face = std::make_shared<font::ShapingFace>(std::move(data));
  }
  if (!face) log_(fmt::format("failed loading system font {}", s.file));
  if (face) described_[face.get()] = font::Font{s.family, s.aspect.style, font::WeightFromClass(s.aspect.weight)};
  loaded_.emplace(id, face);
  return face;
}

const std::vector<const FontMap::System*>& FontMap::fallbacks(const char* lang) {
  std::string key = fmt::format("{}|{}|{}", lang, int(aspect_.style), aspect_.weight);
  if (auto* hit = fallbacks_.Get(key)) return *hit;
  std::vector<const System*> order;
  FcPattern* p = FcPatternCreate();
  if (*lang) FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
  FcPatternAddInteger(p, FC_SLANT, aspect_.style == font::Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddDouble(p, FC_WEIGHT, FcWeightFromOpenTypeDouble(aspect_.weight));
  FcConfigSubstitute(config_, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result;
  FcFontSet* sorted = FcFontSort(config_, p, FcFalse, nullptr, &result);
  FcPatternDestroy(p);
  if (sorted != nullptr) {
    std::map<std::pair<std::string, int>, const System*> byFile;
    for (const System& s : system_) byFile.emplace(std::make_pair(s.file, s.index), &s);
    for (int i = 0; i < sorted->nfont; ++i) {
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
      FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
      if (auto it = byFile.find({reinterpret_cast<const char*>(file), index}); it != byFile.end()) order.push_back(it->second);
    }
    FcFontSetDestroy(sorted);
  }
  return fallbacks_.Put(key, std::move(order));
}

std::shared_ptr<font::ShapingFace> FontMap::resolve(char32_t r) {
  // The query's families in order: the faces handed in first, then system fonts of the family.
  for (const std::string& family : families_) {
    const Added* best = nullptr;
    for (const Added& a : added_) {
      if (a.family != family || !a.face->HasRune(r)) continue;
      if (best == nullptr || distance(aspect_, a.aspect) < distance(aspect_, best->aspect)) best = &a;
    }
    if (best != nullptr) return best->face;
    indexSystem();
    const System* sys = nullptr;
    for (const System& s : system_) {
      if (std::find(s.families.begin(), s.families.end(), family) == s.families.end()) continue;
      if (s.charset == nullptr || !FcCharSetHasChar(s.charset, r)) continue;
      if (sys == nullptr || distance(aspect_, s.aspect) < distance(aspect_, sys->aspect)) sys = &s;
    }
    if (sys != nullptr) {
      if (auto face = load(*sys)) return face;
    }
  }
  // Then any face handed in, in order, and the system fonts as fontconfig ranks them for the
  // script.
  for (const Added& a : added_) {
    if (a.face->HasRune(r)) return a.face;
  }
  indexSystem();
  if (config_ == nullptr) return nullptr;
  // Characters shown as emoji by default go to the fonts fontconfig ranks for emoji, so a
  // colour emoji font wins over a plain font that happens to have the character.
  const bool emoji = u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_EMOJI_PRESENTATION);
  for (const System* s : fallbacks(emoji ? "und-zsye" : languageOf(script_))) {
    if (s->charset == nullptr || !FcCharSetHasChar(s->charset, r)) continue;
    if (auto face = load(*s)) return face;
  }
  return nullptr;
}

font::Font FontMap::FontOf(const font::ShapingFace& face) const {
  auto it = described_.find(&face);
  return it == described_.end() ? font::Font{} : it->second;
}

}  // namespace vetra::text::detail
