#include "toolkit/text/runs.h"

#include <algorithm>
#include <array>
#include <functional>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace vetra::text::detail {
namespace {

bool realScript(UScriptCode s) { return s != USCRIPT_COMMON && s != USCRIPT_INHERITED && s != USCRIPT_UNKNOWN; }

}  // namespace

UScriptCode ScriptOf(char32_t r) {
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode s = uscript_getScript(static_cast<UChar32>(r), &err);
  return U_FAILURE(err) ? USCRIPT_COMMON : s;
}

Segmenter::Segmenter() : bidi_(ubidi_open()) {}
Segmenter::~Segmenter() { ubidi_close(bidi_); }

void Segmenter::levels(const Input& in) {
  const size_t n = in.text.size();
  const uint8_t para = in.direction == RTL ? 1 : 0;
  levels_.assign(n, para);
  if (para == 0 && std::all_of(in.text.begin(), in.text.end(), [](char32_t r) { return r < 0x0590; })) return;
  utf16_.clear();
  std::vector<int32_t> at(n);
  for (size_t i = 0; i < n; ++i) {
    at[i] = static_cast<int32_t>(utf16_.size());
    UChar32 c = static_cast<UChar32>(in.text[i]);
    if (c > 0xFFFF) {
      utf16_.push_back(U16_LEAD(c));
      utf16_.push_back(U16_TRAIL(c));
    } else {
      utf16_.push_back(static_cast<UChar>(c));
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  ubidi_setPara(bidi_, utf16_.data(), static_cast<int32_t>(utf16_.size()), para, nullptr, &err);
  if (U_FAILURE(err)) return;
  const UBiDiLevel* lv = ubidi_getLevels(bidi_, &err);
  if (U_FAILURE(err) || lv == nullptr) return;
  for (size_t i = 0; i < n; ++i) levels_[i] = lv[at[i]];
}

const std::vector<Run>& Segmenter::Split(const Input& in, FaceResolver& faces) {
  runs_.clear();
  const int start = in.runStart, end = in.runEnd;
  const uint8_t paraLevel = in.direction == RTL ? 1 : 0;
  if (start >= end) {
    if (in.face) runs_.push_back(Run{start, start, paraLevel, USCRIPT_COMMON, in.face});
    return runs_;
  }
  levels(in);

  // Scripts: Common and Inherited runes take the script before them (leading ones the first
  // real script after them), so punctuation and spaces do not split runs.
  scripts_.resize(in.text.size());
  rawScripts_.resize(in.text.size());
  UScriptCode last = USCRIPT_COMMON;
  for (int i = start; i < end; ++i) {
    UScriptCode s = ScriptOf(in.text[i]);
    rawScripts_[i] = s;
    if (realScript(s)) last = s;
    scripts_[i] = realScript(s) ? s : last;
  }
  UScriptCode next = USCRIPT_LATIN;
  for (int i = end - 1; i >= start; --i) {
    if (realScript(scripts_[i])) next = scripts_[i];
    else scripts_[i] = next;
  }

  // The face of the rune at hand, kept from the rune before unless it changes (a copy of the
  // shared pointer per rune costs two atomic operations).
  std::shared_ptr<font::ShapingFace> cur;
  // Whether cur maps each ASCII rune, asked of its font once: the neutral runes of most text
  // are ASCII (digits, punctuation, spaces), and the font's map takes a hundred and fifty
  // instructions a look.
  std::array<int8_t, 128> curHasASCII{};
  const font::ShapingFace* asciiOf = nullptr;
  auto curHas = [&](char32_t r) {
    if (r >= 128) return cur->HasRune(r);
    if (asciiOf != cur.get()) {
      curHasASCII.fill(-1);
      asciiOf = cur.get();
    }
    if (curHasASCII[r] < 0) curHasASCII[r] = cur->HasRune(r) ? 1 : 0;
    return curHasASCII[r] == 1;
  };
  bool haveScript = false;
  UScriptCode curScript = USCRIPT_COMMON;
  for (int i = start; i < end; ++i) {
    const char32_t r = in.text[i];
    const UScriptCode raw = rawScripts_[i];
    if (!haveScript || scripts_[i] != curScript) {
      curScript = scripts_[i];
      haveScript = true;
      faces.SetScript(curScript);
    }
    if (in.face) {
      if (cur != in.face) cur = in.face;
    } else if (i > start && cur && (raw == USCRIPT_INHERITED || (raw == USCRIPT_COMMON && curHas(r)))) {
      // Marks, joiners and selectors stay with their base; neutral characters stay with the
      // face at hand when it has them.
    } else {
      cur = faces.ResolveFace(r);
    }
    const uint8_t level = levels_[i];
    if (runs_.empty() || runs_.back().level != level || runs_.back().script != scripts_[i] || runs_.back().face != cur) {
      runs_.push_back(Run{i, i + 1, level, scripts_[i], cur});
    } else {
      runs_.back().end = i + 1;
    }
  }
  return runs_;
}

RunShaper::RunShaper() : buf_(hb_buffer_create()) {}
RunShaper::~RunShaper() { hb_buffer_destroy(buf_); }

hb_font_t* RunShaper::Prepared(const std::shared_ptr<font::ShapingFace>& face, Fixed size) {
  Key key{face.get(), size};
  if (FontRef* f = fonts_.Get(key)) return f->font.get();
  // A font made at the size, not a sub-font of the face's font-unit one: a sub-font scales its
  // parent's advances and truncates, so they come out up to a 26.6 unit short of what the font
  // gives at that size.
  hb_font_t* sized = hb_font_create(face->Data()->HB());
  hb_font_set_scale(sized, size, size);
  hb_font_make_immutable(sized);
  return fonts_.Put(key, FontRef{face, std::shared_ptr<hb_font_t>(sized, hb_font_destroy)}).font.get();
}

hb_glyph_extents_t RunShaper::extents(const font::ShapingFace* face, Fixed size, hb_font_t* font, hb_codepoint_t glyph) {
  ExtentsKey key{face, size, glyph};
  if (auto* hit = extents_.Get(key)) return *hit;
  hb_glyph_extents_t ext{};
  hb_font_get_glyph_extents(font, glyph, &ext);
  return extents_.Put(key, ext);
}

void RunShaper::Shape(const Input& in, const Run& run, Output& out) {
  out.glyphs.clear();
  out.size = in.size;
  out.level = run.level;
  out.direction = (run.level & 1) ? RTL : LTR;
  out.runes = Range{run.end - run.start, run.start};
  out.face = run.face;
  out.visualIndex = 0;
  if (!run.face) {
    // No font covers these runes: one placeholder glyph, a size square.
    const Fixed s = in.size;
    out.advance = s;
    out.glyphs.push_back(ShapedGlyph{s, s, 0, 0, s, 0, 0, run.start, run.end - run.start, 1, 0});
    out.lineBounds = LineBounds{s, 0, 0};
    out.glyphBounds = out.lineBounds;
    return;
  }
  hb_font_t* font = Prepared(run.face, in.size);
  hb_font_extents_t fe{};
  hb_font_get_h_extents(font, &fe);
  out.lineBounds = LineBounds{fe.ascender, fe.descender, fe.line_gap};
  out.glyphBounds = out.lineBounds;
  out.advance = 0;
  if (run.start == run.end) return;

  hb_buffer_clear_contents(buf_);
  hb_buffer_add_utf32(buf_, reinterpret_cast<const uint32_t*>(in.text.data()), static_cast<int>(in.text.size()), static_cast<unsigned>(run.start),
                      run.end - run.start);
  hb_buffer_set_direction(buf_, out.direction == RTL ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(buf_, hb_script_from_string(uscript_getShortName(run.script), -1));
  if (!in.language.empty()) hb_buffer_set_language(buf_, hb_language_from_string(in.language.c_str(), static_cast<int>(in.language.size())));
  hb_shape(font, buf_, nullptr, 0);

  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf_, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf_, &n);
  // Each cluster's rune count runs to the next cluster start in logical order.
  clusterScratch_.clear();
  for (unsigned i = 0; i < n; ++i) clusterScratch_.push_back(static_cast<int>(info[i].cluster));
  // Clusters come in logical order, or in reverse for right-to-left runs: sorted without a sort.
  if (std::is_sorted(clusterScratch_.begin(), clusterScratch_.end(), std::greater<int>())) {
    std::reverse(clusterScratch_.begin(), clusterScratch_.end());
  } else if (!std::is_sorted(clusterScratch_.begin(), clusterScratch_.end())) {
    std::sort(clusterScratch_.begin(), clusterScratch_.end());
  }
  clusterScratch_.erase(std::unique(clusterScratch_.begin(), clusterScratch_.end()), clusterScratch_.end());
  out.glyphs.resize(n);
  // Glyph clusters come in visual order, so a cluster's place in the sorted list is almost
  // always next to the previous one's: it is looked for there before it is searched for.
  const size_t clusters = clusterScratch_.size();
  size_t at = 0;
  for (unsigned i = 0; i < n;) {
    unsigned j = i;
    while (j < n && info[j].cluster == info[i].cluster) ++j;
    const int c = static_cast<int>(info[i].cluster);
    if (clusterScratch_[at] != c) {
      if (at + 1 < clusters && clusterScratch_[at + 1] == c) {
        at++;
      } else if (at > 0 && clusterScratch_[at - 1] == c) {
        at--;
      } else {
        at = static_cast<size_t>(std::lower_bound(clusterScratch_.begin(), clusterScratch_.end(), c) - clusterScratch_.begin());
      }
    }
    const int runes = (at + 1 < clusters ? clusterScratch_[at + 1] : run.end) - c;
    for (unsigned k = i; k < j; ++k) {
      const hb_glyph_extents_t ext = extents(run.face.get(), in.size, font, info[k].codepoint);
      ShapedGlyph& g = out.glyphs[k];
      g = ShapedGlyph{ext.width, ext.height, ext.x_bearing, ext.y_bearing, pos[k].x_advance, pos[k].x_offset, pos[k].y_offset,
                      c, runes, static_cast<int>(j - i), info[k].codepoint};
      out.advance += pos[k].x_advance;
    }
    i = j;
  }
}

}  // namespace vetra::text::detail
