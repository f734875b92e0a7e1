// Glyph outlines to stencil vertices: buildVerts over 1,000 glyphs (Latin and CJK at 14 px,
// from the shaper) beside FreeType's FT_Outline_Decompose of the same characters as a floor;
// stroking of the same outlines and of polylines (width 2, round joins and caps) beside
// FreeType's FT_Stroker with round joins and caps.
//
// Counters: segments_per_s (segments made, or visited by FreeType, per second).
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <cmath>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "toolkit/font/builtin/builtin.h"
#include "toolkit/gpu/renderer.h"
#include "toolkit/internal/ops/format.h"
#include "toolkit/internal/stroke/stroke.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/text/shaper.h"

namespace {

using namespace vetra;
namespace iops = internal::ops;

const char* const kLatin = "The quick brown fox jumps over the lazy dog, 0123456789 Servers: prod-db-17; ";
const char* const kCJK = "服务器连接文件团队成员权限审计终端上传主机下载设置帮助窗口编辑查看退出登录密码用户";

std::u32string decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = base::utf8::Decode(std::string_view(s).substr(i));
    out.push_back(char32_t(r));
    i += size_t(n > 0 ? n : 1);
  }
  return out;
}

// 500 Latin and 500 CJK characters (spaces excluded).
std::vector<std::string> glyphTexts() {
  std::vector<std::string> out;
  for (const std::string& src : {std::string(kLatin), std::string(kCJK)}) {
    std::u32string rs = decode(src);
    for (size_t i = 0; out.size() < (src == kLatin ? 500u : 1000u); i++) {
      char32_t r = rs[i % rs.size()];
      if (r == U' ') continue;
      out.push_back(base::utf8::Encode(r));
    }
  }
  return out;
}

// The path records of each glyph's outline, as the renderer reads them from the op list.
struct Outlines {
  op::Ops o;
  std::vector<std::span<const uint8_t>> aux;
  text::Shaper shaper = text::NewShaper({text::WithCollection(font::builtin::Collection())});

  Outlines() {
    text::Parameters p;
    p.PxPerEm = 14 * 64;
    p.MaxWidth = 1000;
    for (const std::string& s : glyphTexts()) {
      shaper.LayoutString(p, s);
      std::vector<text::Glyph> gs;
      while (auto g = shaper.NextGlyph()) gs.push_back(*g);
      op::clip::Stack c = op::clip::Outline{shaper.Shape(gs)}.Op().Push(o);
      c.Pop();
    }
    iops::Reader r;
    r.Reset(&o.Internal);
    while (auto op = r.Decode()) {
      if (op->Data[0] != iops::OpPath) continue;
      auto a = r.Decode();
      aux.push_back(a->Data.subspan(1));
    }
  }
};

struct FreeTypeGlyphs {
  FT_Library lib = nullptr;
  FT_Face latin = nullptr, cjk = nullptr;
  std::vector<FT_Glyph> glyphs;

  FreeTypeGlyphs() {
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf", 0, &latin);
    FT_New_Face(lib, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, &cjk);
    for (FT_Face f : {latin, cjk}) FT_Set_Pixel_Sizes(f, 0, 14);
    for (const std::string& s : glyphTexts()) {
      char32_t r = decode(s)[0];
      FT_Face f = r < 0x2000 ? latin : cjk;
      if (FT_Load_Char(f, r, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
      FT_Glyph g;
      if (FT_Get_Glyph(f->glyph, &g) == 0) glyphs.push_back(g);
    }
  }
  ~FreeTypeGlyphs() {
    for (FT_Glyph g : glyphs) FT_Done_Glyph(g);
    FT_Done_Face(latin);
    FT_Done_Face(cjk);
    FT_Done_FreeType(lib);
  }
};

void rate(benchmark::State& state, double segments) {
  state.counters["segments_per_s"] =
      benchmark::Counter(segments * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["segments"] = segments;
}

void BM_BuildVertsGlyphs(benchmark::State& state) {
  Outlines ol;
  gpu::detail::drawOps d;
  size_t segs = 0;
  for (auto _ : state) {
    d.vertCache.clear();
    for (auto a : ol.aux) d.buildVerts(a, f32::AffineId(), true, 0);
    segs = d.vertCache.size() / 128;
  }
  rate(state, double(segs));
  state.counters["glyphs"] = double(ol.aux.size());
}

int countMove(const FT_Vector*, void* n) { return ++*static_cast<long*>(n), 0; }
int countLine(const FT_Vector*, void* n) { return ++*static_cast<long*>(n), 0; }
int countConic(const FT_Vector*, const FT_Vector*, void* n) { return ++*static_cast<long*>(n), 0; }
int countCubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* n) {
  return ++*static_cast<long*>(n), 0;
}

void BM_FreeTypeDecompose(benchmark::State& state) {
  FreeTypeGlyphs ft;
  FT_Outline_Funcs funcs{countMove, countLine, countConic, countCubic, 0, 0};
  long segs = 0;
  for (auto _ : state) {
    segs = 0;
    for (FT_Glyph g : ft.glyphs) {
      FT_Outline_Decompose(&reinterpret_cast<FT_OutlineGlyph>(g)->outline, &funcs, &segs);
    }
    benchmark::DoNotOptimize(segs);
  }
  rate(state, double(segs));
  state.counters["glyphs"] = double(ft.glyphs.size());
}

void BM_StrokeGlyphs(benchmark::State& state) {
  Outlines ol;
  size_t segs = 0;
  for (auto _ : state) {
    segs = 0;
    for (auto a : ol.aux) segs += internal::stroke::StrokePathCommands(a, 2).size();
  }
  rate(state, double(segs));
}

void BM_FreeTypeStrokeGlyphs(benchmark::State& state) {
  FreeTypeGlyphs ft;
  FT_Stroker stroker;
  FT_Stroker_New(ft.lib, &stroker);
  FT_Stroker_Set(stroker, 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
  FT_Outline_Funcs funcs{countMove, countLine, countConic, countCubic, 0, 0};
  long segs = 0;
  for (auto _ : state) {
    segs = 0;
    for (FT_Glyph g : ft.glyphs) {
      FT_Glyph copy;
      FT_Glyph_Copy(g, &copy);
      FT_Glyph_Stroke(&copy, stroker, 1);
      FT_Outline_Decompose(&reinterpret_cast<FT_OutlineGlyph>(copy)->outline, &funcs, &segs);
      FT_Done_Glyph(copy);
    }
  }
  rate(state, double(segs));
  FT_Stroker_Done(stroker);
}

// A zigzag polyline of 200 points, 10 px steps.
std::vector<f32::Point> zigzag() {
  std::vector<f32::Point> pts;
  for (int i = 0; i < 200; i++) pts.push_back({float(10 * i), i % 2 ? 12.0f : 0.0f});
  return pts;
}

void BM_StrokePolyline(benchmark::State& state) {
  std::vector<uint8_t> rec;
  auto pts = zigzag();
  for (size_t i = 1; i < pts.size(); i++) {
    size_t at = rec.size();
    rec.resize(at + iops::kSegmentSize);
    iops::PutU32(rec.data() + at, 1);
    iops::EncodeCommand(std::span<uint8_t>(rec.data() + at + 4, iops::kCommandSize),
                        iops::LineCmd(pts[i - 1], pts[i]));
  }
  size_t segs = 0;
  for (auto _ : state) segs = internal::stroke::StrokePathCommands(rec, 2).size();
  rate(state, double(segs));
}

void BM_FreeTypeStrokePolyline(benchmark::State& state) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Stroker stroker;
  FT_Stroker_New(lib, &stroker);
  FT_Stroker_Set(stroker, 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
  auto pts = zigzag();
  std::vector<FT_Vector> v;
  std::vector<char> tags(pts.size(), FT_CURVE_TAG_ON);
  for (auto p : pts) v.push_back({FT_Pos(p.X * 64), FT_Pos(p.Y * 64)});
  short end = short(pts.size() - 1);
  FT_Outline line{1, short(pts.size()), v.data(), tags.data(), &end, 0};
  FT_Outline_Funcs funcs{countMove, countLine, countConic, countCubic, 0, 0};
  long segs = 0;
  for (auto _ : state) {
    FT_Stroker_Rewind(stroker);
    FT_Stroker_ParseOutline(stroker, &line, 1);
    FT_UInt np = 0, nc = 0;
    FT_Stroker_GetCounts(stroker, &np, &nc);
    FT_Outline out;
    FT_Outline_New(lib, np, nc, &out);
    out.n_points = 0;
    out.n_contours = 0;
    FT_Stroker_Export(stroker, &out);
    segs = 0;
    FT_Outline_Decompose(&out, &funcs, &segs);
    FT_Outline_Done(lib, &out);
  }
  rate(state, double(segs));
  FT_Stroker_Done(stroker);
  FT_Done_FreeType(lib);
}

BENCHMARK(BM_BuildVertsGlyphs);
BENCHMARK(BM_FreeTypeDecompose);
BENCHMARK(BM_StrokeGlyphs);
BENCHMARK(BM_FreeTypeStrokeGlyphs);
BENCHMARK(BM_StrokePolyline);
BENCHMARK(BM_FreeTypeStrokePolyline);

}  // namespace
