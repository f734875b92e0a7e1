// The font map under the engine: the faces handed in plus, when wanted, the system's fonts as
// fontconfig lists them. A query (family list and aspect) and a script select the face for a
// rune: the first family of the query that has the rune, the closest aspect within a family,
// and otherwise the system font that fontconfig ranks first for the script's language.
//
//   detail::FontMap m(log);  m.UseSystemFonts();
//   m.AddFace(face, {"Roboto", font::Regular, font::Normal});
//   m.SetQuery({"Roboto"}, {font::Regular, font::Bold});  m.SetScript(USCRIPT_HAN);
//   auto f = m.ResolveFace(U'中');
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <unicode/uscript.h>

#include "base/error.h"
#include "toolkit/font/font.h"
#include "toolkit/text/lru.h"

namespace vetra::text::detail {

struct Aspect {
  font::Style style = font::Regular;
  int weight = 400;  // OpenType weight class
  bool operator==(const Aspect&) const = default;
};

class FontMap {
 public:
  using Logger = std::function<void(const std::string&)>;
  explicit FontMap(Logger log);
  ~FontMap();
  FontMap(const FontMap&) = delete;
  FontMap& operator=(const FontMap&) = delete;

  // Lets the map fall back on the system's fonts. fontconfig indexes them when a rune first
  // needs them (a face handed in holds none of the query's families, or no face has the rune):
  // the index costs a window's start tens of milliseconds and a megabyte of memory, and the
  // faces handed in usually serve every rune the first frames show. A failure of the index is
  // logged then, and the map goes on with the faces handed in.
  void UseSystemFonts();
  void AddFace(std::shared_ptr<font::ShapingFace> face, std::string family, Aspect aspect);
  void SetQuery(const std::vector<std::string>& families, Aspect aspect);
  void SetScript(UScriptCode script);
  std::shared_ptr<font::ShapingFace> ResolveFace(char32_t r);
  // The description of a face this map gave out.
  font::Font FontOf(const font::ShapingFace& face) const;

 private:
  struct Added {
    std::shared_ptr<font::ShapingFace> face;
    std::string family;  // lower-cased
    Aspect aspect;
  };
  struct System {
    std::string file;
    int index = 0;
    std::vector<std::string> families;  // lower-cased
    Aspect aspect;
    FcCharSet* charset = nullptr;  // owned by the font set
    std::string family;            // as fontconfig names it first
  };
  // Results per query (its generation), script and rune: a script change between runs keeps
  // the other script's results.
  struct CacheKey {
    uint64_t generation;
    UScriptCode script;
    char32_t rune;
    bool operator==(const CacheKey&) const = default;
  };
  struct CacheHash {
    size_t operator()(const CacheKey& k) const { return std::hash<uint64_t>()((k.generation * 0x9E3779B97F4A7C15ull + uint64_t(k.script)) * 0x100000001B3ull ^ k.rune); }
  };

  // Indexes the system's fonts, once, when UseSystemFonts asked for them.
  void indexSystem();
  std::shared_ptr<font::ShapingFace> resolve(char32_t r);
  std::shared_ptr<font::ShapingFace> load(const System& s);
  const std::vector<const System*>& fallbacks(const char* lang);

  Logger log_;
  bool systemWanted_ = false;
  FcConfig* config_ = nullptr;
  FcFontSet* fontSet_ = nullptr;
  std::vector<System> system_;
  std::vector<Added> added_;
  std::map<std::pair<std::string, int>, std::shared_ptr<font::ShapingFace>> loaded_;
  std::map<const font::ShapingFace*, font::Font> described_;
  std::vector<std::string> families_;
  Aspect aspect_;
  UScriptCode script_ = USCRIPT_COMMON;
  uint64_t generation_ = 1;
  lru<CacheKey, std::shared_ptr<font::ShapingFace>, CacheHash> cache_;
  // The faces of recent runes, before the cache: a run asks for every rune's face, and the
  // cache's hash look-up and reordering would cost more than the rest of the run's making.
  struct recentFace {
    bool used = false;
    CacheKey key{};
    std::shared_ptr<font::ShapingFace> face;
  };
  std::array<recentFace, 256> recent_;
  // fontconfig's ranking of every system font for a language and aspect, by "lang|style|weight".
  lru<std::string, std::vector<const System*>> fallbacks_;
};

}  // namespace vetra::text::detail
