// Text shaping speed: a frame of 500 distinct labels laid out warm (every paragraph cached) and
// cold (every paragraph new), 10,000 distinct paragraphs of mixed Latin and CJK laid out cold,
// and HarfBuzz called directly on the same texts at the same sizes as the peer; the run ends
// with each case's ratio to it.
//
//   out/release/bench/text/text_bench
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <hb.h>

#include "base/utf8.h"
#include "bench/peer.h"
#include "toolkit/font/builtin/builtin.h"
#include "toolkit/text/shaper.h"

namespace {

using vetra::text::Parameters;
using vetra::text::Shaper;

const char* const kWords[] = {"主机", "服务器", "连接", "文件", "团队", "成员", "权限", "审计", "终端", "上传"};
const char* const kLatin[] = {"host", "server", "prod", "db", "web", "cache", "node", "edge", "eu", "cn"};

std::string Label(int i, int salt) {
  return std::string(kLatin[i % 10]) + "-" + std::to_string(i) + " " + kWords[(i / 10) % 10] + " " + std::to_string(salt);
}

std::string Paragraph(int i) {
  std::string s;
  for (int w = 0; w < 12; ++w) {
    s += (w + i) % 3 == 0 ? kWords[(i + w) % 10] : kLatin[(i * 7 + w) % 10];
    s += ' ';
  }
  return s + std::to_string(i);
}

Parameters LabelParams() {
  Parameters p;
  p.PxPerEm = 14 * 64;
  p.MaxWidth = 400;
  p.MaxLines = 1;
  return p;
}

Shaper& SharedShaper() {
  static Shaper s = vetra::text::NewShaper({vetra::text::WithCollection(vetra::font::builtin::Collection())});
  return s;
}

// Lays a label out and walks its glyphs as a label widget does, asking for the line's outline.
void DrawLabel(Shaper& s, const Parameters& p, const std::string& text, std::vector<vetra::text::Glyph>& line) {
  s.LayoutString(p, text);
  line.clear();
  while (auto g = s.NextGlyph()) {
    line.push_back(*g);
    if (g->Flags & vetra::text::FlagLineBreak) {
      benchmark::DoNotOptimize(s.Shape(line));
      line.clear();
    }
  }
}

void BM_LabelsWarm(benchmark::State& state) {
  Shaper& s = SharedShaper();
  Parameters p = LabelParams();
  std::vector<std::string> labels;
  for (int i = 0; i < 500; ++i) labels.push_back(Label(i, 0));
  std::vector<vetra::text::Glyph> line;
  for (const auto& l : labels) DrawLabel(s, p, l, line);  // warm the caches
  for (auto _ : state) {
    for (const auto& l : labels) DrawLabel(s, p, l, line);
  }
  state.counters["labels/s"] = benchmark::Counter(500.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LabelsWarm)->Unit(benchmark::kMillisecond);

void BM_LabelsCold(benchmark::State& state) {
  Shaper& s = SharedShaper();
  Parameters p = LabelParams();
  std::vector<vetra::text::Glyph> line;
  int frame = 1;
  std::vector<std::string> labels(500);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 500; ++i) labels[i] = Label(i, frame);  // new texts: every layout misses
    ++frame;
    state.ResumeTiming();
    for (const auto& l : labels) DrawLabel(s, p, l, line);
  }
  state.counters["labels/s"] = benchmark::Counter(500.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LabelsCold)->Unit(benchmark::kMillisecond);

void BM_Paragraphs10kCold(benchmark::State& state) {
  Shaper& s = SharedShaper();
  Parameters p;
  p.PxPerEm = 16 * 64;
  p.MaxWidth = 300;
  int run = 0;
  std::vector<std::string> texts(10000);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 10000; ++i) texts[i] = Paragraph(i) + " " + std::to_string(run);
    ++run;
    state.ResumeTiming();
    for (const auto& t : texts) {
      s.LayoutString(p, t);
      while (auto g = s.NextGlyph()) benchmark::DoNotOptimize(g->X);
    }
  }
  state.counters["paragraphs/s"] = benchmark::Counter(10000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Paragraphs10kCold)->Unit(benchmark::kMillisecond);

// HarfBuzz alone: one hb_shape per text with Noto Sans CJK (which has the Latin letters too),
// no font fallback, no line breaking, no caching.
struct Direct {
  hb_font_t* font = nullptr;
  hb_buffer_t* buf = hb_buffer_create();
  explicit Direct(int ppem) {
    hb_blob_t* blob = hb_blob_create_from_file("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
    hb_face_t* face = hb_face_create(blob, 0);
    font = hb_font_create(face);
    hb_font_set_scale(font, ppem, ppem);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
  ~Direct() {
    hb_buffer_destroy(buf);
    hb_font_destroy(font);
  }
  void Shape(const std::string& s) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, s.data(), int(s.size()), 0, int(s.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buf));
  }
};

void BM_LabelsHarfBuzzDirect(benchmark::State& state) {
  Direct d(LabelParams().PxPerEm);
  std::vector<std::string> labels;
  for (int i = 0; i < 500; ++i) labels.push_back(Label(i, 0));
  for (auto _ : state) {
    for (const auto& l : labels) d.Shape(l);
  }
}
BENCHMARK(BM_LabelsHarfBuzzDirect)->Unit(benchmark::kMillisecond);

void BM_Paragraphs10kHarfBuzzDirect(benchmark::State& state) {
  Direct d(16 * 64);
  std::vector<std::string> texts;
  for (int i = 0; i < 10000; ++i) texts.push_back(Paragraph(i) + " 0");
  for (auto _ : state) {
    for (const auto& t : texts) d.Shape(t);
  }
}
BENCHMARK(BM_Paragraphs10kHarfBuzzDirect)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return korvel::bench::Main(argc, argv,
                             {{"BM_LabelsWarm", "BM_LabelsHarfBuzzDirect"},
                              {"BM_LabelsCold", "BM_LabelsHarfBuzzDirect"},
                              {"BM_Paragraphs10kCold", "BM_Paragraphs10kHarfBuzzDirect"}});
}
