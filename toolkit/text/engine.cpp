#include "toolkit/text/engine.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "toolkit/internal/debug/debug.h"

namespace vetra::text::detail {
namespace {

int weightClass(font::Weight w) {
  switch (w) {
    case font::Thin:
    case font::ExtraLight:
    case font::Light:
    case font::Normal:
    case font::Medium:
    case font::SemiBold:
    case font::Bold:
    case font::ExtraBold:
    case font::Black: return 400 + static_cast<int>(w);
  }
  return 400;
}

Aspect aspectOf(const font::Font& f) { return Aspect{f.Style == font::Italic ? font::Italic : font::Regular, weightClass(f.Weight)}; }

// Lower-case ASCII letters, digits and hyphens; '_' and '@' become '-'; the rest is dropped.
std::string languageTag(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out += c;
    else if (c == '_' || c == '@') out += '-';
  }
  return out;
}

// The user's cache folder, as the platform defines it.
base::Result<std::string> userCacheDir() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && *x == '/') return std::string(x);
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != 0) return std::string(h) + "/.cache";
  return base::Fail("neither $XDG_CACHE_HOME nor $HOME are defined");
}

}  // namespace

void debugLog(const std::string& msg) {
  if (!internal::debug::DebugText.load()) return;
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "[text] %s %s\n", stamp, msg.c_str());
}

void line::insertTrailingSyntheticNewline(int newLineRuneIdx) {
  runeCount += 1;
  if (runs.empty()) return;
  runLayout& last = runs.back();
  last.Runes.Count += 1;
  glyph nl{};
  nl.clusterIndex = newLineRuneIdx;
  nl.glyphCount = 0;
  nl.runeCount = 1;
  if (last.Direction.V & 2) last.Glyphs.insert(last.Glyphs.begin(), nl);
  else last.Glyphs.push_back(nl);
}

shaperImpl::shaperImpl(bool loadSystemFonts, const std::vector<font::FontFace>& collection) : fontMap(debugLog) {
  if (loadSystemFonts) {
    auto dir = userCacheDir();
    if (!dir) {
      debugLog(fmt::format("failed resolving font cache dir: {}", dir.error().Message()));
      debugLog("skipping system font load");
    } else {
      fontMap.UseSystemFonts();
    }
  }
  for (const font::FontFace& f : collection) {
    Load(f);
    defaultFaces.push_back(f.Font.Typeface);
  }
}

void shaperImpl::Load(const font::FontFace& f) {
  auto face = f.Face->Face_();
  fontMap.AddFace(face, f.Font.Typeface, aspectOf(f.Font));
  addFace(face, font::Font{f.Font.Typeface, f.Font.Style, f.Font.Weight});
}

void shaperImpl::addFace(const std::shared_ptr<font::ShapingFace>& face, const font::Font& desc) {
  const font::FontData* key = face->Data().get();
  if (faceToIndex.contains(key)) return;
  debugLog(fmt::format("loaded face {}(style:{}, weight:{})", desc.Typeface, font::String(desc.Style), static_cast<int>(desc.Weight)));
  faceToIndex[key] = faces.size();
  faces.push_back(face);
  faceMeta.push_back(desc);
}

void shaperImpl::SetScript(UScriptCode script) { fontMap.SetScript(script); }

std::shared_ptr<font::ShapingFace> shaperImpl::ResolveFace(char32_t r) {
  auto face = fontMap.ResolveFace(r);
  if (!face) return nullptr;
  // Runs ask for every rune's face: the description is looked up only for a face not yet known.
  if (!faceToIndex.contains(face->Data().get())) addFace(face, fontMap.FontOf(*face));
  return face;
}

std::vector<Output>& shaperImpl::shapeText(Fixed size, const Locale& locale, std::span<const char32_t> runes) {
  Input in;
  in.text = runes;
  in.runStart = 0;
  in.runEnd = static_cast<int>(runes.size());
  in.direction = locale.Direction == RTL ? RTL : LTR;
  in.size = size;
  in.language = languageTag(locale.Language);
  if (runes.empty() && !faces.empty()) in.face = faces[0];
  const std::vector<Run>& runs = segmenter.Split(in, *this);
  if (outScratchBuf.size() < runs.size()) outScratchBuf.resize(runs.size());
  // Cut to the run count while keeping each output's glyph storage.
  std::vector<Output>& out = outScratchBuf;
  for (size_t i = 0; i < runs.size(); ++i) shaper.Shape(in, runs[i], out[i]);
  out.resize(runs.size());
  language_ = in.language;
  return out;
}

std::pair<std::vector<WrappedLine>&, int> shaperImpl::shapeAndWrapText(std::vector<char32_t>& runes, const Parameters& p) {
  WrapConfig cfg;
  cfg.direction = p.Locale.Direction == RTL ? RTL : LTR;
  cfg.maxLines = p.MaxLines;
  cfg.textContinues = p.forceTruncate;
  cfg.policy = (p.WrapPolicy == WrapWords || p.WrapPolicy == WrapGraphemes) ? p.WrapPolicy : WrapHeuristically;
  cfg.disableTrailingWhitespaceTrim = p.DisableSpaceTrim;

  families_.clear();
  if (!p.Font.Typeface.empty()) {
    auto names = parser_.parse(p.Font.Typeface);
    if (!names) {
      debugLog(fmt::format("Unable to parse typeface {}: {}", base::Quote(p.Font.Typeface), names.error().Message()));
      families_ = defaultFaces;
    } else {
      families_.assign(names->begin(), names->end());
    }
  } else {
    families_ = defaultFaces;
  }
  if (families_.empty()) families_.push_back("");
  fontMap.SetQuery(families_, aspectOf(p.Font));

  if (p.MaxLines > 0) {
    std::u32string trunc = U"…";
    if (!p.Truncator.empty()) {
      trunc.clear();
      for (std::string_view s = p.Truncator; !s.empty();) {
        auto [r, n] = base::utf8::Decode(s);
        trunc.push_back(r);
        s.remove_prefix(n);
      }
    }
    std::vector<Output>& t = shapeText(p.PxPerEm, p.Locale, std::span<const char32_t>(trunc.data(), trunc.size()));
    if (!t.empty()) {
      cfg.truncator = t[0];
      cfg.hasTruncator = true;
    }
  }
  std::vector<Output>& shaped = shapeText(p.PxPerEm, p.Locale, runes);
  return wrapper.Wrap(runes, shaped, p.MaxWidth, cfg, language_);
}

line shaperImpl::toLine(const WrappedLine& o, TextDirection dir) {
  line l;
  if (o.empty()) return l;
  l.runs.resize(o.size());
  l.visualOrder.assign(o.size(), 0);
  int runeOffset = 0;
  for (size_t i = 0; i < o.size(); ++i) {
    const Output& out = o[i];
    size_t faceIdx = 0;
    if (out.face) {
      if (auto it = faceToIndex.find(out.face->Data().get()); it != faceToIndex.end()) faceIdx = it->second;
    }
    if (faceIdx > 0xFFFF) base::panic("face index out of bounds");
    if (out.size < 0 || out.size > 0xFFFF) base::panic("ppem out of bounds");
    runLayout& run = l.runs[i];
    run.Glyphs.reserve(out.glyphs.size());
    for (const ShapedGlyph& g : out.glyphs) {
      glyph gl;
      gl.id = (GlyphID(faceIdx) << 48) | (GlyphID(out.size) << 32) | GlyphID(g.glyphID);
      gl.clusterIndex = g.clusterIndex;
      gl.glyphCount = g.glyphCount;
      gl.runeCount = g.runeCount;
      gl.advance = g.xAdvance;
      gl.xOffset = g.xOffset;
      gl.yOffset = g.yOffset;
      gl.bounds = FixedRect{{g.xBearing, -g.yBearing}, {g.xBearing + g.width, -g.yBearing - g.height}};
      run.Glyphs.push_back(gl);
    }
    run.VisualPosition = out.visualIndex;
    run.X = 0;
    run.Runes = Range{out.runes.Count, runeOffset};
    run.Advance = out.advance;
    run.PPEM = out.size;
    run.Direction = out.direction == RTL ? RTL : LTR;
    run.face = out.face;
    run.truncator = false;
    if (out.visualIndex >= 0 && static_cast<size_t>(out.visualIndex) < o.size()) l.visualOrder[out.visualIndex] = static_cast<int>(i);
    l.width += out.advance;
    l.ascent = std::max(l.ascent, out.lineBounds.ascent);
    l.descent = std::max(l.descent, out.lineBounds.gap - out.lineBounds.descent);
    l.lineHeight = std::max(l.lineHeight, out.size);
    l.runeCount += out.runes.Count;
    runeOffset += out.runes.Count;
  }
  Fixed x = 0;
  for (int idx : l.visualOrder) {
    l.runs[idx].X = x;
    x += l.runs[idx].Advance;
  }
  l.direction = dir;
  l.yOffset = 0;
  return l;
}

document shaperImpl::LayoutRunes(std::vector<char32_t>& runes, Parameters p, int cutAway) {
  if (cutAway > 0 && p.MaxLines != 0) p.forceTruncate = true;
  bool hasNewline = false;
  if (!runes.empty() && runes.back() == U'\n') {
    runes.pop_back();
    hasNewline = true;
    if (p.MaxLines != 0) p.forceTruncate = true;
  }
  for (char32_t& r : runes) {
    switch (r) {
      case 0x0A: case 0x0D: case 0x1C: case 0x1D: case 0x1E: case 0x85: case 0x2029: r = U' '; break;
      // The direction controls (embeddings, overrides, isolates, marks) are drawn as the
      // replacement character instead of being obeyed: a name holding U+202E could otherwise
      // show another text than its own ("evil\u202Etxt.exe" as "evilexe.txt"). One rune for
      // one, so rune positions stay those of the text.
      case 0x061C: case 0x200E: case 0x200F: case 0x202A: case 0x202B: case 0x202C: case 0x202D: case 0x202E:
      case 0x2066: case 0x2067: case 0x2068: case 0x2069: r = 0xFFFD; break;
      default: break;
    }
  }
  auto [wrapped, truncated] = shapeAndWrapText(runes, p);
  const bool isTruncated = truncated >= 1 || (p.forceTruncate && static_cast<int>(wrapped.size()) == p.MaxLines);
  if (isTruncated && hasNewline) {
    truncated += 1;
    hasNewline = false;
  }
  if (isTruncated) truncated += cutAway;
  document doc;
  doc.lines.reserve(wrapped.size());
  for (const WrappedLine& w : wrapped) doc.lines.push_back(toLine(w, p.Locale.Direction));
  if (!doc.lines.empty()) {
    line& last = doc.lines.back();
    if (hasNewline && !isTruncated) last.insertTrailingSyntheticNewline(static_cast<int>(runes.size()));
    if (isTruncated && !last.runs.empty()) {
      runLayout& t = last.runs.back();
      t.truncator = true;
      t.Runes.Count = truncated;
      for (glyph& g : t.Glyphs) g.runeCount = 0;
      // The count goes to the glyph read last: the run's visual end, or its start when the
      // run is read right to left.
      if (!t.Glyphs.empty()) ((t.Direction.V & 2) ? t.Glyphs.front() : t.Glyphs.back()).runeCount = truncated;
    }
  }
  Fixed h = p.LineHeight;
  if (h == 0) {
    for (const line& l : doc.lines) h = std::max(h, l.lineHeight);
  }
  const float scale = p.LineHeightScale != 0 ? p.LineHeightScale : 1.2f;
  const Fixed lineHeight = static_cast<Fixed>(static_cast<float>(h) * 0.015625f * scale * 64.0f);
  for (line& l : doc.lines) l.lineHeight = lineHeight;
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    doc.lines[i].yOffset = i == 0 ? Ceil(doc.lines[i].ascent) : doc.lines[i - 1].yOffset + Round(doc.lines[i].lineHeight);
  }
  doc.alignWidth = p.MinWidth;
  for (const line& l : doc.lines) doc.alignWidth = std::max(doc.alignWidth, Ceil(l.width));
  doc.alignment = p.Alignment;
  doc.unreadRuneCount = 0;
  return doc;
}

}  // namespace vetra::text::detail
