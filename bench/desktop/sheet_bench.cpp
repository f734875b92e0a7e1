// BM_SheetFrame: one frame of a management sheet in the frame driver at 1200 × 782 px, 1 px per
// dp: a gutter list whose element 0 is the header and each further element a row of three text
// cells and a tag cell, with 100, 10,000 and 100,000 rows, at the top (idle) and scrolled to the
// middle. Goal: under 2 ms, and 100,000 rows within 1.5 times 100 (only the visible rows are laid
// out).
//
// BM_RefreshIcon: the audit's refresh icon at 16 px, interpreted from its path data into a path
// and filled, as every audit frame does (mode 0), against replaying the same segments, recorded
// once, into a path (mode 1, the floor). Goal: under 30 µs, within 5 times the floor.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "desktop/kit/pages.h"
#include "desktop/kit/sheet.h"
#include "desktop/kit/svgpath/svgpath.h"
#include "desktop/kit/theme.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/op/paint/paint.h"

namespace {

using namespace korvel;
namespace layout = vetra::layout;
namespace unit = vetra::unit;

struct row {
  std::string name, addr, user, role;
};

const std::vector<row>& rows() {
  static const std::vector<row> r = [] {
    std::vector<row> out;
    for (int i = 0; i < 100000; i++) {
      out.push_back({"web-server-" + std::to_string(i),
                     "10.0." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250) + ":22", "deploy",
                     i % 3 == 0 ? "管理员" : "成员"});
    }
    return out;
  }();
  return r;
}

const desktop::sheetCol kCols[] = {{"名称", 3}, {"地址", 3}, {"用户", 2}, {"角色", 0, 160}};

void BM_SheetFrame(benchmark::State& st) {
  const int n = int(st.range(0));
  const bool middle = st.range(1) != 0;
  const std::vector<row>& rs = rows();
  static const auto th = desktop::NewTheme();
  vetra::widget::List list;
  list.Axis = layout::Vertical;
  if (middle) list.Position.First = n / 2;
  vetra::framedriver::Driver d({1200, 782});
  d.Constraints = layout::Exact({1200, 782});
  const vetra::image::color::NRGBA white{0xff, 0xff, 0xff, 0xff}, line{0xee, 0xf2, 0xf7, 0xff};
  auto frame = [&] {
    d.Frame([&](layout::Context gtx) {
      const int minH = gtx.Dp(unit::Dp(48));
      return desktop::layoutGutterList(
          *th, list, n + 1,
          [&](layout::Context gtx, int i) {
            if (i == 0) return desktop::layoutSheetHead(*th, kCols, minH, gtx);
            const row& r = rs[size_t(i - 1)];
            const layout::Widget cells[] = {
                [&](layout::Context gtx) { return desktop::layoutSheetText(*th, r.name, false, gtx); },
                [&](layout::Context gtx) { return desktop::layoutSheetText(*th, r.addr, false, gtx); },
                [&](layout::Context gtx) { return desktop::layoutSheetText(*th, r.user, false, gtx); },
                [&](layout::Context gtx) { return desktop::layoutTag(*th, r.role, gtx); }};
            return desktop::layoutSheetRow(gtx, minH, white, line, kCols, cells);
          },
          gtx);
    });
  };
  frame();  // the shaper's caches warm, the list's first layout done
  for (auto _ : st) frame();
}
BENCHMARK(BM_SheetFrame)
    ->ArgNames({"rows", "middle"})
    ->Args({100, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({100, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond);

// The interpreter's calls, kept to be replayed.
class recording final : public desktop::svgpath::pathSink {
 public:
  struct call {
    char kind;
    vetra::f32::Point p[3];
  };
  void MoveTo(vetra::f32::Point to) override { calls.push_back({'M', {to}}); }
  void LineTo(vetra::f32::Point to) override { calls.push_back({'L', {to}}); }
  void CubeTo(vetra::f32::Point c0, vetra::f32::Point c1, vetra::f32::Point to) override {
    calls.push_back({'C', {c0, c1, to}});
  }
  void Close() override { calls.push_back({'Z', {}}); }
  std::vector<call> calls;
};

void BM_RefreshIcon(benchmark::State& st) {
  const bool floor = st.range(0) != 0;
  const vetra::image::color::NRGBA grey{0x6c, 0x75, 0x7d, 0xff};
  const float size = 16;
  recording rec;
  desktop::svgpath::drawSVGPath(rec, desktop::svgpath::auditRefreshData, size / 1024);
  vetra::op::Ops ops;
  for (auto _ : st) {
    ops.Reset();
    if (!floor) {
      desktop::svgpath::fillAuditRefreshPath(ops, grey, size);
      continue;
    }
    vetra::op::clip::Path p;
    p.Begin(ops);
    for (const recording::call& c : rec.calls) {
      switch (c.kind) {
        case 'M':
          p.MoveTo(c.p[0]);
          break;
        case 'L':
          p.LineTo(c.p[0]);
          break;
        case 'C':
          p.CubeTo(c.p[0], c.p[1], c.p[2]);
          break;
        default:
          p.Close();
          break;
      }
    }
    vetra::op::paint::FillShape(ops, grey, vetra::op::clip::Outline{p.End()}.Op());
  }
}
BENCHMARK(BM_RefreshIcon)->ArgNames({"floor"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
