#include "toolkit/text/runs.h"

#include <algorithm>
#include <array>
#include <functional>

#include <hb-ot.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace vetra::text::detail {
namespace {

bool realScript(UScriptCode s) { return s != USCRIPT_COMMON && s != USCRIPT_INHERITED && s != USCRIPT_UNKNOWN; }

// Plain runs. HarfBuzz takes about 1,500 instructions a glyph on a run of digits in the
// interface face, most of them asking lookups that cannot apply whether they do, and a long
// line of digits, numbers or hex that nothing caches is shaped glyph by glyph. A run of
// printable ASCII whose glyphs no lookup of the face's layout can change comes out of HarfBuzz
// as the face's own glyphs at their own advances, so it is made so here. A rune's glyph is
// left alone when no lookup that applies to it (GSUB or GPOS, in the shaping plan of the
// run's script and language) has it as input or context, leaving out the fraction lookups,
// which apply only around U+2044, which such a run lacks. Kerning moves many of them, but
// only against the glyph after, by one pair lookup whose result for a pair is that of the two
// glyphs alone: a glyph in one such lookup is still when HarfBuzz leaves it and the glyph
// after it still, asked of HarfBuzz once per pair and size. A glyph in two pair lookups goes to
// HarfBuzz, since only the sum of the two is seen. What this rests on, checked per run:
//  - left to right, in a script of HarfBuzz's default shaper, with none of the tables that
//    have their own shaping (AAT's, the old kern table);
//  - glyphs the face has, classed as base glyphs or not classed (no lookup skips them, and
//    no mark's advance is zeroed);
//  - printable ASCII has no marks, default ignorables, spaces HarfBuzz makes itself, or
//    composition, so normalization and clusters leave one glyph per rune.
// Short runs go to HarfBuzz: they cost it little, and the analysis of a face costs a fraction
// of a millisecond that interface labels would pay at start.
constexpr int kFirstPrintable = 0x20;
constexpr int kPlainRunMin = 32;
constexpr size_t kLayoutsPerFace = 16;

bool defaultShaperScript(UScriptCode s) { return s == USCRIPT_LATIN || s == USCRIPT_GREEK || s == USCRIPT_CYRILLIC; }

bool hasTable(hb_face_t* face, hb_tag_t tag) {
  hb_blob_t* b = hb_face_reference_table(face, tag);
  const bool has = hb_blob_get_length(b) > 0;
  hb_blob_destroy(b);
  return has;
}

// Which lookups of the GPOS lookup list position pairs (type 2, or extensions of it), read
// from the table's bytes; those it cannot read count as other lookups.
std::vector<bool> pairLookups(hb_face_t* face) {
  std::vector<bool> out;
  hb_blob_t* blob = hb_face_reference_table(face, HB_OT_TAG_GPOS);
  unsigned len = 0;
  const auto* d = reinterpret_cast<const uint8_t*>(hb_blob_get_data(blob, &len));
  auto u16 = [&](size_t at, uint32_t& v) {
    if (d == nullptr || at + 2 > len) return false;
    v = uint32_t(d[at]) << 8 | d[at + 1];
    return true;
  };
  uint32_t list = 0, count = 0;
  if (u16(8, list) && list != 0 && u16(list, count)) {
    out.assign(count, false);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t off = 0, type = 0, subs = 0;
      if (!u16(list + 2 + 2 * i, off) || !u16(list + off, type) || !u16(list + off + 4, subs)) continue;
      if (type == 9) {
        // Every subtable an extension to pair positioning.
        bool pairs = subs > 0;
        for (uint32_t k = 0; pairs && k < subs; ++k) {
          uint32_t sub = 0, format = 0, extType = 0;
          pairs = u16(list + off + 6 + 2 * k, sub) && u16(list + off + sub, format) && format == 1 &&
                  u16(list + off + sub + 2, extType) && extType == 2;
        }
        out[i] = pairs;
      } else {
        out[i] = type == 2;
      }
    }
  }
  hb_blob_destroy(blob);
  return out;
}

// The lookups of a layout table that only the fraction features reach.
hb_set_t* fractionOnly(hb_face_t* face, hb_tag_t table) {
  const hb_tag_t fraction[] = {HB_TAG('f', 'r', 'a', 'c'), HB_TAG('n', 'u', 'm', 'r'), HB_TAG('d', 'n', 'o', 'm'), HB_TAG_NONE};
  std::vector<hb_tag_t> others;
  hb_tag_t tags[64];
  for (unsigned start = 0;;) {
    unsigned n = 64;
    const unsigned total = hb_ot_layout_table_get_feature_tags(face, table, start, &n, tags);
    for (unsigned i = 0; i < n; ++i) {
      if (std::find(std::begin(fraction), std::end(fraction) - 1, tags[i]) == std::end(fraction) - 1) others.push_back(tags[i]);
    }
    start += n;
    if (n == 0 || start >= total) break;
  }
  others.push_back(HB_TAG_NONE);
  hb_set_t* only = hb_set_create();
  hb_set_t* other = hb_set_create();
  hb_ot_layout_collect_lookups(face, table, nullptr, nullptr, fraction, only);
  hb_ot_layout_collect_lookups(face, table, nullptr, nullptr, others.data(), other);
  hb_set_subtract(only, other);
  hb_set_destroy(other);
  return only;
}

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

RunShaper::RunShaper() : buf_(hb_buffer_create()), pairBuf_(hb_buffer_create()) {}
RunShaper::~RunShaper() {
  hb_buffer_destroy(buf_);
  hb_buffer_destroy(pairBuf_);
}

RunShaper::FontRef& RunShaper::prepared(const std::shared_ptr<font::ShapingFace>& face, Fixed size) {
  Key key{face.get(), size};
  if (FontRef* f = fonts_.Get(key)) return *f;
  // A font made at the size, not a sub-font of the face's font-unit one: a sub-font scales its
  // parent's advances and truncates, so they come out up to a 26.6 unit short of what the font
  // gives at that size.
  hb_font_t* sized = hb_font_create(face->Data()->HB());
  hb_font_set_scale(sized, size, size);
  hb_font_make_immutable(sized);
  return fonts_.Put(key, FontRef{face, std::shared_ptr<hb_font_t>(sized, hb_font_destroy), nullptr});
}

const RunShaper::asciiLayout* RunShaper::layoutOf(const font::ShapingFace& face, hb_font_t* font,
                                                  const hb_segment_properties_t& props, asciiFace*& of, size_t& index) {
  hb_face_t* hbFace = hb_font_get_face(font);
  auto [it, made] = asciiFaces_.try_emplace(face.Data().get());
  asciiFace& af = it->second;
  if (made) {
    af.data = face.Data();
    for (int c = 0; c < kPrintables; ++c) {
      hb_codepoint_t g = 0;
      af.glyph[c] = hb_font_get_nominal_glyph(font, hb_codepoint_t(kFirstPrintable + c), &g) ? g : 0;
    }
  }
  of = &af;
  for (size_t i = 0; i < af.layouts.size(); ++i) {
    if (af.layouts[i].script == props.script && af.layouts[i].language == props.language) {
      index = i;
      return &af.layouts[i];
    }
  }
  if (af.layouts.size() >= kLayoutsPerFace) return nullptr;
  asciiLayout lay;
  lay.script = props.script;
  lay.language = props.language;
  lay.kind.fill(kShaped);
  const hb_tag_t ownShaping[] = {HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'), HB_TAG('k', 'e', 'r', 'x'),
                                 HB_TAG('k', 'e', 'r', 'n'), HB_TAG('t', 'r', 'a', 'k')};
  if (std::none_of(std::begin(ownShaping), std::end(ownShaping), [&](hb_tag_t t) { return hasTable(hbFace, t); })) {
    hb_shape_plan_t* plan = hb_shape_plan_create_cached(hbFace, &props, nullptr, 0, nullptr);
    hb_set_t* touched = hb_set_create();
    std::vector<hb_set_t*> pairInputs;
    const std::vector<bool> pairs = pairLookups(hbFace);
    for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
      hb_set_t* lookups = hb_set_create();
      hb_ot_shape_plan_collect_lookups(plan, table, lookups);
      hb_set_t* skip = fractionOnly(hbFace, table);
      hb_set_subtract(lookups, skip);
      hb_set_destroy(skip);
      for (hb_codepoint_t l = HB_SET_VALUE_INVALID; hb_set_next(lookups, &l);) {
        hb_set_t* input = hb_set_create();
        hb_set_t* context = hb_set_create();
        hb_ot_layout_lookup_collect_glyphs(hbFace, table, l, context, input, context, nullptr);
        const bool pair = table == HB_OT_TAG_GPOS && l < pairs.size() && pairs[l] && hb_set_is_empty(context);
        if (pair) {
          pairInputs.push_back(input);
        } else {
          hb_set_union(touched, input);
          hb_set_destroy(input);
        }
        hb_set_union(touched, context);
        hb_set_destroy(context);
      }
      hb_set_destroy(lookups);
    }
    for (int c = 0; c < kPrintables; ++c) {
      const hb_codepoint_t g = af.glyph[c];
      const hb_ot_layout_glyph_class_t cls = hb_ot_layout_get_glyph_class(hbFace, g);
      if (g == 0 || hb_set_has(touched, g) || (cls != HB_OT_LAYOUT_GLYPH_CLASS_UNCLASSIFIED && cls != HB_OT_LAYOUT_GLYPH_CLASS_BASE_GLYPH)) {
        continue;
      }
      const auto in = std::count_if(pairInputs.begin(), pairInputs.end(), [&](hb_set_t* s) { return hb_set_has(s, g); });
      lay.kind[c] = in == 0 ? kStill : in == 1 ? kPaired : kShaped;
    }
    for (hb_set_t* s : pairInputs) hb_set_destroy(s);
    hb_set_destroy(touched);
    hb_shape_plan_destroy(plan);
  }
  index = af.layouts.size();
  af.layouts.push_back(lay);
  return &af.layouts.back();
}

bool RunShaper::pairStill(asciiSized& sized, size_t layout, const asciiFace& af, hb_font_t* font,
                          const hb_segment_properties_t& props, int a, int b) {
  if (sized.pairs.size() <= layout) sized.pairs.resize(layout + 1);
  std::vector<int8_t>& seen = sized.pairs[layout];
  if (seen.empty()) seen.assign(size_t(kPrintables) * kPrintables, -1);
  int8_t& still = seen[size_t(a) * kPrintables + size_t(b)];
  if (still < 0) {
    const uint32_t text[2] = {uint32_t(kFirstPrintable + a), uint32_t(kFirstPrintable + b)};
    hb_buffer_clear_contents(pairBuf_);
    hb_buffer_add_utf32(pairBuf_, text, 2, 0, 2);
    hb_buffer_set_segment_properties(pairBuf_, &props);
    hb_shape(font, pairBuf_, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(pairBuf_, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(pairBuf_, &n);
    bool same = n == 2;
    for (unsigned i = 0; same && i < 2; ++i) {
      const int c = i == 0 ? a : b;
      same = info[i].codepoint == af.glyph[c] && info[i].cluster == i && pos[i].x_advance == sized.advance[c] &&
             pos[i].y_advance == 0 && pos[i].x_offset == 0 && pos[i].y_offset == 0;
    }
    still = same ? 1 : 0;
  }
  return still == 1;
}

bool RunShaper::plainRun(const Input& in, const Run& run, FontRef& ref, const hb_segment_properties_t& props, Output& out) {
  const int n = run.end - run.start;
  if (!plainRuns || n < kPlainRunMin || (run.level & 1) || !defaultShaperScript(run.script)) return false;
  for (int i = run.start; i < run.end; ++i) {
    if (in.text[i] < kFirstPrintable || in.text[i] >= kFirstPrintable + kPrintables) return false;
  }
  hb_font_t* font = ref.font.get();
  asciiFace* af = nullptr;
  size_t li = 0;
  const asciiLayout* lay = layoutOf(*run.face, font, props, af, li);
  if (lay == nullptr) return false;
  if (!ref.ascii) {
    ref.ascii = std::make_shared<asciiSized>();
    for (int c = 0; c < kPrintables; ++c) ref.ascii->advance[c] = af->glyph[c] ? hb_font_get_glyph_h_advance(font, af->glyph[c]) : 0;
  }
  asciiSized& sized = *ref.ascii;
  uint8_t before = kStill;
  int prev = 0;
  for (int i = run.start; i < run.end; ++i) {
    const int c = int(in.text[i]) - kFirstPrintable;
    const uint8_t k = lay->kind[c];
    if (k == kShaped) return false;
    if (before == kPaired && !pairStill(sized, li, *af, font, props, prev, c)) return false;
    before = k;
    prev = c;
  }
  out.glyphs.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    const int c = int(in.text[run.start + i]) - kFirstPrintable;
    if (!sized.haveExt[c]) {
      sized.ext[c] = extents(run.face.get(), in.size, font, af->glyph[c]);
      sized.haveExt[c] = true;
    }
    const hb_glyph_extents_t& ext = sized.ext[c];
    out.glyphs[i] = ShapedGlyph{ext.width, ext.height, ext.x_bearing, ext.y_bearing, sized.advance[c], 0, 0, run.start + i, 1, 1, af->glyph[c]};
    out.advance += sized.advance[c];
  }
  plainShaped_++;
  return true;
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
  FontRef& ref = prepared(run.face, in.size);
  hb_font_t* font = ref.font.get();
  hb_font_extents_t fe{};
  hb_font_get_h_extents(font, &fe);
  out.lineBounds = LineBounds{fe.ascender, fe.descender, fe.line_gap};
  out.glyphBounds = out.lineBounds;
  out.advance = 0;
  if (run.start == run.end) return;

  hb_segment_properties_t props = HB_SEGMENT_PROPERTIES_DEFAULT;
  props.direction = out.direction == RTL ? HB_DIRECTION_RTL : HB_DIRECTION_LTR;
  props.script = hb_script_from_string(uscript_getShortName(run.script), -1);
  if (!in.language.empty()) props.language = hb_language_from_string(in.language.c_str(), static_cast<int>(in.language.size()));
  if (plainRun(in, run, ref, props, out)) return;

  hb_buffer_clear_contents(buf_);
  hb_buffer_add_utf32(buf_, reinterpret_cast<const uint32_t*>(in.text.data()), static_cast<int>(in.text.size()), static_cast<unsigned>(run.start),
                      run.end - run.start);
  hb_buffer_set_segment_properties(buf_, &props);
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
