// The file page's top bar with its breadcrumbs and view switch, the table area (messages, the
// detail list and the tile view), the entry rows and tiles with the selection and opening
// rules, and the press areas with the box selection. Only the visible rows and tiles are laid
// out, and selection tests go through fileSelSet, so a frame costs the same for any listing.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <ranges>
#include <utility>

#include "desktop/app.h"
#include "desktop/kit/pages.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/material/label.h"
#include "toolkit/widget/material/list.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;
namespace pointer = vetra::io::pointer;
namespace key = vetra::io::key;
using vetra::image::Point;
using vetra::image::Rect;

namespace {

constexpr NRGBA kBarLine{0xee, 0xf2, 0xf7, 0xff};
constexpr NRGBA kActive{0xe8, 0xf2, 0xff, 0xff};
constexpr NRGBA kHover{0xf8, 0xf8, 0xf8, 0xff};
constexpr NRGBA kDrop{0xc5, 0xdc, 0xff, 0xff};
constexpr NRGBA kGrey{0x6c, 0x75, 0x7d, 0xff};
constexpr NRGBA kFolder{0xf0, 0xb4, 0x29, 0xff};
constexpr int64_t kEditMax = 2097152;
// How a listing that is being replaced is drawn.
constexpr float kStaleOpacity = 0.45f;

void replayAt(const vetra::op::CallOp& call, Point at, const layout::Context& gtx) {
  vetra::op::TransformStack t = vetra::op::Offset(at).Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  t.Pop();
}

measured record(const layout::Widget& w, const layout::Context& gtx) {
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  layout::Dimensions d = w(gtx);
  return {m.Stop(), d.Size};
}

void buttonLook(bool dragArmed, const layout::Context& gtx) {
  vetra::io::semantic::Button.Add(*gtx.Ops);
  if (!dragArmed) pointer::CursorPointer.Add(*gtx.Ops);
}

const char* kindText(const fileItem& e) { return e.Dir ? "文件夹" : editableName(e.Name) ? "文本" : "文件"; }

}  // namespace

// --- Press areas ---

pressRead readPress(Tag tag, const layout::Context& gtx) {
  pressRead r;
  while (auto ev = gtx.Event(pointer::Filter{.Target = tag, .Kinds = pointer::Press})) {
    const auto* p = std::get_if<pointer::Event>(&*ev);
    if (!p || p->Kind != pointer::Press) continue;
    if (p->Buttons.Contain(pointer::ButtonSecondary)) {
      r.secondary = true;
    } else if (p->Buttons.Contain(pointer::ButtonPrimary)) {
      r.primary = true;
    } else {
      continue;
    }
    r.x = int(p->Position.X);
    r.y = int(p->Position.Y);
  }
  return r;
}

bool pointerPastSlop(float fromX, float fromY, float toX, float toY, const layout::Context& gtx) {
  const float dx = toX - fromX, dy = toY - fromY;
  const int slop = gtx.Dp(unit::Dp(3));
  return dx * dx + dy * dy > float(slop * slop);
}

layout::Time clickStarted(const Clickable& c, layout::Time now) {
  const auto& h = c.History();
  if (h.empty()) return now;
  const vetra::widget::Press& p = h.back();
  if (p.Start == layout::Time{} || p.Cancelled) return now;
  if (p.End == layout::Time{}) return p.Start;
  if (now - p.End > std::chrono::nanoseconds(1000000)) return now;
  return p.Start;
}

void App::armPress(Tag tag, bool pass, layout::Context gtx) {
  armPressIn(tag, pass, Rect(0, 0, std::max(gtx.Constraints.Max.X, 1), std::max(gtx.Constraints.Max.Y, 1)), gtx);
}

void App::armPressIn(Tag tag, bool pass, vetra::image::Rectangle r, const layout::Context& gtx) {
  std::optional<vetra::op::PassStack> ps;
  if (pass) ps = vetra::op::PassOp{}.Push(*gtx.Ops);
  clip::Stack s = clip::Rect(r).Push(*gtx.Ops);
  vetra::io::event::Op(*gtx.Ops, tag);
  s.Pop();
  if (ps) ps->Pop();
}

pressRead App::hitPress(Tag tag, bool pass, layout::Context gtx) {
  armPress(tag, pass, gtx);
  return readPress(tag, gtx);
}

// --- Texts and small drawings ---

std::span<const sheetCol> fileCols() {
  static const std::array<sheetCol, 4> cols = {
      sheetCol{"名称", 5}, sheetCol{"类型", 2}, sheetCol{"大小", 2}, sheetCol{"修改时间", 3}};
  return cols;
}

layout::Dimensions fileClipText(const Theme& th, std::string text, NRGBA color, unit::Sp size, font::Weight weight,
                                layout::Context gtx) {
  gtx.Constraints.Min.X = 0;
  gtx.Constraints.Max.X = std::max(gtx.Constraints.Max.X, 1);
  const measured m =
      record([&](layout::Context gtx) { return layoutInkText(&th, weight, color, std::move(text), size, gtx); }, gtx);
  const int h = std::max(1, m.size.Y);
  clip::Stack c = clip::Rect(Rect(0, 0, gtx.Constraints.Max.X, h)).Push(*gtx.Ops);
  m.call.Add(*gtx.Ops);
  c.Pop();
  return {.Size = {std::min(gtx.Constraints.Max.X, m.size.X), h}, .Baseline = 0};
}

layout::Dimensions layoutChevron(layout::Context gtx) {
  clip::Path p;
  p.Begin(*gtx.Ops);
  p.MoveTo(dpPt(2, 3, gtx));
  p.LineTo(dpPt(7, 8, gtx));
  p.LineTo(dpPt(2, 13, gtx));
  paint::FillShape(*gtx.Ops, {0x76, 0x76, 0x76, 0xff}, clip::Stroke{p.End(), 1.3f}.Op());
  return {.Size = {gtx.Dp(unit::Dp(10)), gtx.Dp(unit::Dp(16))}, .Baseline = 0};
}

layout::Dimensions layoutCrumbLabel(const Theme& th, font::Weight weight, std::string text, layout::Context gtx) {
  const inkLabel l = layoutInkLabel(&th, weight, palette::kBodyText, std::move(text), unit::Sp(13), gtx);
  int w = std::max({l.ink.Dx(), l.width, 1});
  if (gtx.Constraints.Max.X > 0 && gtx.Constraints.Max.X < w) w = gtx.Constraints.Max.X;
  const int h = std::max(l.ink.Dy(), 1);
  clip::Stack c = clip::Rect(Rect(0, 0, w, h)).Push(*gtx.Ops);
  replayAt(l.call, {-l.ink.Min.X, -l.ink.Min.Y}, gtx);
  c.Pop();
  return {.Size = {w, h}, .Baseline = 0};
}

void paintBoxFrame(vetra::image::Rectangle r, int w, const layout::Context& gtx) {
  if (w <= 0 || r.Empty()) return;
  fillRect(Rect(r.Min.X, r.Min.Y, r.Max.X, r.Min.Y + w), palette::kAccent, gtx);
  fillRect(Rect(r.Min.X, r.Max.Y - w, r.Max.X, r.Max.Y), palette::kAccent, gtx);
  fillRect(Rect(r.Min.X, r.Min.Y, r.Min.X + w, r.Max.Y), palette::kAccent, gtx);
  fillRect(Rect(r.Max.X - w, r.Min.Y, r.Max.X, r.Max.Y), palette::kAccent, gtx);
}

void paintFileBox(Point from, Point to, const layout::Context& gtx) {
  const vetra::image::Rectangle r = dragRect(from, to);
  // The accent, mostly see-through.
  fillRect(r, {palette::kAccent.R, palette::kAccent.G, palette::kAccent.B, 0x38}, gtx);
  paintBoxFrame(r, std::max(1, gtx.Dp(unit::Dp(1))), gtx);
}

void paintDropFrame(int w, int h, int width, const layout::Context& gtx) {
  if (w <= 0 || h <= 0 || width <= 0) return;
  if (2 * width >= w || 2 * width >= h) width = 1;
  paintBoxFrame(Rect(0, 0, w, h), width, gtx);
}

// --- Top bar ---

layout::Dimensions App::layoutFileBar(const material::Theme& th, layout::Context gtx, const snap& s) {
  const int h = gtx.Dp(unit::Dp(48)), w = gtx.Constraints.Max.X;
  gtx.Constraints = layout::Exact({w, h});
  fillRect(Rect(0, 0, w, h), palette::kWhite, gtx);
  fillRect(Rect(0, h - 1, w, h), kBarLine, gtx);
  const pressRead p = hitPress(&fileBarHit, false, gtx);
  // Over the editor the bar opens no menu: the page draws none while a file is edited.
  pressFileBackground(p.primary, p.secondary && !s.fileEditOn, p.x, p.y);
  layout::Inset{.Top = {}, .Bottom = {}, .Left = unit::Dp(8), .Right = unit::Dp(8)}.Layout(
      gtx, [&](layout::Context gtx) {
        gtx.Constraints.Min.Y = h;
        return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
            gtx,
            layout::Flexed(1,
                           [&](layout::Context gtx) {
                             gtx.Constraints.Min.Y = 0;
                             // The crumb row's scroll area takes presses too: passing them on,
                             // a press beside the crumbs or on one reaches the bar beneath.
                             vetra::op::PassStack pass = vetra::op::PassOp{}.Push(*gtx.Ops);
                             const layout::Dimensions d = layoutFileCrumbs(th, gtx, s);
                             pass.Pop();
                             return d;
                           }),
            layout::Rigid(layout::Spacer{unit::Dp(8), unit::Dp(0)}), layout::Rigid([&](layout::Context gtx) {
              gtx.Constraints.Min = {};
              return layoutFileViewSwitch(gtx);
            }));
      });
  return {.Size = {w, h}, .Baseline = 0};
}

layout::Dimensions App::layoutFileViewSwitch(layout::Context gtx) {
  if (fileViewTileBtn.Clicked(gtx)) setFileListMode(false);
  if (fileViewListBtn.Clicked(gtx)) setFileListMode(true);
  return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        return layoutFileViewBtn(fileViewTileBtn, !fileListMode, [](layout::Context gtx, NRGBA c) { return layoutTileModeIcon(c, gtx); }, gtx);
      }),
      layout::Rigid(layout::Spacer{unit::Dp(2), unit::Dp(0)}), layout::Rigid([&](layout::Context gtx) {
        return layoutFileViewBtn(fileViewListBtn, fileListMode, [](layout::Context gtx, NRGBA c) { return layoutDetailModeIcon(c, gtx); }, gtx);
      }));
}

void App::setFileListMode(bool list) {
  if (list == fileListMode) return;
  fileListMode = list;
  fileList.Position.First = 0;
  fileList.Position.Offset = 0;
  closeFileMenu();
  invalidate();
}

layout::Dimensions App::layoutFileViewBtn(Clickable& btn, bool active, const iconFn& icon, layout::Context gtx) {
  const int side = gtx.Dp(unit::Dp(28));
  gtx.Constraints = layout::Exact({side, side});
  return btn.Layout(gtx, [&](layout::Context gtx) {
    buttonLook(fileDragArmed, gtx);
    if (active) {
      fillRoundedRect(Rect(0, 0, side, side), gtx.Dp(unit::Dp(6)), kActive, gtx);
    } else if (hoveredOrFocused(btn, gtx)) {
      fillRoundedRect(Rect(0, 0, side, side), gtx.Dp(unit::Dp(6)), kHover, gtx);
    }
    gtx.Constraints.Min = {};
    const NRGBA c = active ? palette::kAccent : NRGBA{0x4f, 0x4f, 0x4f, 0xff};
    const measured m = record([&](layout::Context gtx) { return icon(gtx, c); }, gtx);
    replayAt(m.call, {(side - m.size.X) / 2, (side - m.size.Y) / 2}, gtx);
    return layout::Dimensions{.Size = {side, side}, .Baseline = 0};
  });
}

layout::Dimensions App::layoutFileCrumbs(const material::Theme& th, layout::Context gtx, const snap& s) {
  std::vector<remoteCrumb> crumbs = remoteCrumbs(s.filePath);
  crumbs[0].Label = fileServerLabel(s.fileTitle, s.fileDetail);
  fileCrumbs.Axis = layout::Horizontal;
  fileCrumbs.Alignment = layout::Middle;
  const int n = int(crumbs.size());
  return fileCrumbs.Layout(gtx, n, [&](layout::Context gtx, int i) {
    return layoutFileCrumb(th, i, crumbs[i].Label, crumbs[i].Path, i == n - 1, gtx, s.filePath);
  });
}

Clickable& App::fileCrumbBtn(int index) {
  while (int(fileCrumbBtns.size()) <= index) fileCrumbBtns.emplace_back();
  return fileCrumbBtns[size_t(index)];
}

layout::Dimensions App::layoutFileCrumb(const material::Theme& th, int index, const std::string& label,
                                        const std::string& path, bool last, layout::Context gtx,
                                        const std::string& current) {
  Clickable& btn = fileCrumbBtn(index);
  if (btn.Clicked(gtx)) {
    closeFileMenu();
    if (path == current) {
      go([this] { reloadFiles(); });
    } else if (!askBeforeLeavingEditor([this, path] { go([this, path] { openFilePath(path); }); })) {
      go([this, path] { openFilePath(path); });
    }
  }
  return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        if (index == 0) return layout::Dimensions{};
        return layout::Inset{.Top = {}, .Bottom = {}, .Left = unit::Dp(2), .Right = unit::Dp(2)}.Layout(
            gtx, layoutChevron);
      }),
      layout::Rigid([&](layout::Context gtx) {
        if (index == 0) gtx.Constraints.Max.X = std::min(gtx.Constraints.Max.X, gtx.Dp(unit::Dp(320)));
        // Passing on, so a press on a crumb also reaches the bar's background beneath it.
        vetra::op::PassStack pass = vetra::op::PassOp{}.Push(*gtx.Ops);
        layout::Dimensions d = btn.Layout(gtx, [&](layout::Context gtx) {
          buttonLook(fileDragArmed, gtx);
          gtx.Constraints.Min = {};
          const measured m = record(
              [&](layout::Context gtx) {
                return layout::Inset{.Top = unit::Dp(4), .Bottom = unit::Dp(4), .Left = unit::Dp(8),
                                     .Right = unit::Dp(8)}
                    .Layout(gtx, [&](layout::Context gtx) {
                      return layoutCrumbLabel(th, last ? font::SemiBold : font::Normal, label, gtx);
                    });
              },
              gtx);
          if (hoveredOrFocused(btn, gtx)) {
            fillRoundedRect(Rect(0, 0, m.size.X, m.size.Y), gtx.Dp(unit::Dp(4)), {0xe5, 0xe5, 0xe5, 0xff}, gtx);
          }
          m.call.Add(*gtx.Ops);
          return layout::Dimensions{.Size = m.size, .Baseline = 0};
        });
        pass.Pop();
        return d;
      }));
}

// --- Table area ---

layout::Dimensions App::layoutFileTable(const material::Theme& th, layout::Context gtx, const snap& s) {
  const bool none = s.fileEntries->empty();
  if (s.fileLoading && none) return layoutFileMessage(th, "正在连接", false, fileChrome, gtx);
  if (!s.fileErr.empty() && none) return layoutFileMessage(th, s.fileErr, true, fileChrome, gtx);
  if (s.fileLoading) {
    // The entries on screen belong to the listing being replaced (often of the folder the bar
    // has already left): dimmed and inert until the new one comes, so that no press, menu or
    // drag acts on a name that may mean another entry by then.
    paint::OpacityStack dim = paint::PushOpacity(*gtx.Ops, kStaleOpacity);
    const layout::Dimensions d = layoutFileListing(th, gtx.Disabled(), s);
    dim.Pop();
    return d;
  }
  return layoutFileListing(th, gtx, s);
}

layout::Dimensions App::layoutFileListing(const material::Theme& th, layout::Context gtx, const snap& s) {
  const bool none = s.fileEntries->empty();
  if (fileListMode) {
    const int head = gtx.Dp(unit::Dp(40));
    return layout::Flex{.Axis = layout::Vertical}.Layout(
        gtx, layout::Rigid([&](layout::Context gtx) { return layoutFileHead(th, fileChrome, gtx); }),
        layout::Flexed(1, [&](layout::Context gtx) {
          if (none) return layoutFileMessage(th, "此目录为空", false, fileChrome + head, gtx);
          return layoutFileRows(th, fileChrome + head, head, gtx, s);
        }));
  }
  if (none) return layoutFileMessage(th, "此目录为空", false, fileChrome, gtx);
  return layoutFileTiles(th, fileChrome, gtx, s);
}

layout::Dimensions App::layoutFileMessage(const material::Theme& th, const std::string& text, bool err, int pageY,
                                          layout::Context gtx) {
  gtx.Constraints.Min = gtx.Constraints.Max;
  const pressRead p = hitPress(&fileBlank, false, gtx);
  pressFileBackground(p.primary, p.secondary, p.x, p.y + pageY);
  if (err && fileRetry.Clicked(gtx)) retryFiles();
  const bool empty = text == "此目录为空";
  const int areaW = gtx.Constraints.Max.X;
  layout::Context cgtx = gtx;
  cgtx.Constraints.Min = {};
  const measured m = record(
      [&](layout::Context gtx) {
        std::vector<layout::FlexChild> kids;
        if (empty) {
          kids.push_back(layout::Rigid(
              [&](layout::Context gtx) { return layoutFolderIconColor(gtx.Dp(unit::Dp(28)), kFolder, gtx); }));
          kids.push_back(layout::Rigid(layout::Spacer{unit::Dp(0), unit::Dp(10)}));
        }
        kids.push_back(layout::Rigid([&](layout::Context gtx) {
          material::LabelStyle l = material::Body2(th, text);
          l.Color = err ? palette::kError : palette::kSecondaryText;
          l.Alignment = vetra::text::Start;
          l.MaxLines = 0;
          return l.Layout(gtx);
        }));
        if (err) {
          kids.push_back(layout::Rigid(layout::Spacer{unit::Dp(0), unit::Dp(12)}));
          kids.push_back(layout::Rigid([&](layout::Context gtx) {
            gtx.Constraints.Min.X = gtx.Constraints.Max.X = gtx.Dp(unit::Dp(72));
            return layoutOutlineButton(th, fileRetry, "重试", gtx);
          }));
        }
        return layout::Flex{.Axis = layout::Vertical, .Alignment = layout::Middle}.Layout(
            gtx, std::span<const layout::FlexChild>(kids));
      },
      cgtx);
  const Point max = gtx.Constraints.Max;
  replayAt(m.call, {std::max((max.X - m.size.X) / 2, 0), std::max((max.Y - m.size.Y) / 2, 0)}, gtx);
  (void)areaW;
  return {.Size = max, .Baseline = 0};
}

layout::Dimensions App::layoutFileHead(const material::Theme& th, int pageY, layout::Context gtx) {
  const int h = gtx.Dp(unit::Dp(40));
  gtx.Constraints.Max.Y = h;
  const pressRead p = hitPress(&fileHeadHit, false, gtx);
  pressFileBackground(p.primary, p.secondary, p.x, p.y + pageY);
  return paintFileRow(
      h, {0xf8, 0xf9, 0xfa, 0xff},
      [&](layout::Context gtx) {
        std::array<layout::Widget, 4> cells;
        for (size_t i = 0; i < 4; i++) {
          cells[i] = [&th, i](layout::Context gtx) {
            return layoutSheetTextColor(th, fileCols()[i].Title, {0x4f, 0x4f, 0x4f, 0xff}, unit::Sp(13), gtx);
          };
        }
        return layoutFileCells(fileCols(), cells, gtx);
      },
      {0xd4, 0xd9, 0xe1, 0xff}, gtx);
}

layout::Dimensions App::paintFileRow(int h, NRGBA fill, const layout::Widget& content, NRGBA line,
                                     layout::Context gtx) {
  const int w = std::max(gtx.Constraints.Max.X, 1);
  fillRect(Rect(0, 0, w, h), fill, gtx);
  if (h > 0) fillRect(Rect(0, h - 1, w, h), line, gtx);
  const int side = gtx.Dp(unit::Dp(16));
  layout::Context cgtx = gtx;
  const int inner = std::max(w - 2 * side, 0);
  cgtx.Constraints = {.Min = {inner, 0}, .Max = {inner, h}};
  const measured m = record(content, cgtx);
  replayAt(m.call, {side, (h - m.size.Y) / 2}, gtx);
  return {.Size = {w, h}, .Baseline = 0};
}

layout::Dimensions layoutFileCells(std::span<const sheetCol> cols, std::span<const layout::Widget> cells,
                                   layout::Context gtx) {
  std::vector<layout::FlexChild> kids;
  kids.reserve(cols.size());
  for (size_t i = 0; i < cols.size(); i++) {
    const sheetCol& col = cols[i];
    const layout::Widget& cell = cells[i];
    layout::Widget w = [&col, &cell](layout::Context gtx) {
      if (col.Width > 0) gtx.Constraints.Min.X = gtx.Constraints.Max.X = gtx.Dp(unit::Dp(col.Width));
      const Point max = gtx.Constraints.Max;
      clip::Stack c = clip::Rect(Rect(0, 0, max.X, max.Y)).Push(*gtx.Ops);
      layout::Dimensions d = cell(gtx);
      c.Pop();
      return d;
    };
    kids.push_back(col.Width > 0 ? layout::Rigid(std::move(w)) : layout::Flexed(col.Flex, std::move(w)));
  }
  return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
      gtx, std::span<const layout::FlexChild>(kids));
}

// --- Rows ---

// The entries' input is taken for every index the last frame drew before this frame draws any:
// a click or a secondary press on one entry changes how others look (a Shift range, a plain
// click that deselects the rest), and those drawn before it would keep their old look, with no
// later frame asked for to mend it.
void App::noteFileDrawn(int i) {
  if (fileDrawing.first >= fileDrawing.second) {
    fileDrawing = {i, i + 1};
  } else {
    fileDrawing = {std::min(fileDrawing.first, i), std::max(fileDrawing.second, i + 1)};
  }
}

std::ranges::iota_view<int, int> App::takeFileDrawn(int n) {
  const std::pair<int, int> last = std::exchange(fileDrawing, {0, 0});
  const int lo = std::clamp(last.first, 0, n);
  return std::views::iota(lo, std::clamp(last.second, lo, n));
}

layout::Dimensions App::layoutFileRows(const material::Theme& th, int top, int rowH, layout::Context gtx,
                                       const snap& s) {
  const std::vector<fileItem>& entries = *s.fileEntries;
  const fileGrid g{.first = fileList.Position.First, .offset = fileList.Position.Offset, .pitch = rowH};
  updateFileBox(gtx, s, g);
  const pressRead p = readPress(&fileBlank, gtx);
  pressFileList(p.primary, p.secondary, fileBoxHits(int(entries.size()), p.x, p.y, g), p.x, p.y + top);
  for (const int i : takeFileDrawn(int(entries.size()))) updateFileEntry(i, entries[size_t(i)], top, rowH, gtx, s);
  gtx.Constraints.Min = gtx.Constraints.Max;
  fileList.Axis = layout::Vertical;
  return layoutFileScroll(th, int(entries.size()), [&](layout::Context gtx, int i) {
    return layoutFileEntry(th, i, entries[size_t(i)], top, rowH, gtx, s);
  }, gtx);
}

layout::Dimensions App::layoutFileScroll(const material::Theme& th, int n, const layout::ListElement& element,
                                         layout::Context gtx) {
  material::ListStyle style = material::List(th, &fileList);
  style.BarMode = material::BarOverlays;
  style.EndGap = unit::Dp(kResizeEdgeDp);
  int barFrom = 0, barTo = 0;  // the scroll bar's columns; none when everything is in view
  return layout::Stack{}.Layout(
      gtx,
      layout::Expanded([&](layout::Context gtx) {
        const layout::Dimensions d = style.Layout(gtx, n, element);
        const auto [start, end] = material::detail::fromListPosition(fileList.Position, n, d.Size.Y);
        if (material::detail::rangeIsScrollable(start, end)) {
          barTo = std::max(d.Size.X - gtx.Dp(style.EndGap), 0);
          barFrom = std::max(barTo - gtx.Dp(style.Width()), 0);
        }
        return d;
      }),
      layout::Expanded([&](layout::Context gtx) {
        // The overlay leaves the scroll bar out: a drag of its thumb or a click on its track
        // scrolls, and is neither a box selection nor a press on empty space.
        const Point max{std::max(gtx.Constraints.Max.X, 1), std::max(gtx.Constraints.Max.Y, 1)};
        const bool bar = barTo > barFrom;
        const std::array<vetra::image::Rectangle, 2> areas = {Rect(0, 0, bar ? barFrom : max.X, max.Y),
                                                              bar ? Rect(barTo, 0, max.X, max.Y) : Rect(0, 0, 0, 0)};
        for (const vetra::image::Rectangle& r : areas) {
          if (r.Empty()) continue;
          armPressIn(&fileBlank, true, r, gtx);
          armPressIn(&fileBoxTag, true, r, gtx);
        }
        if (fileBoxHot) paintFileBox(fileBoxAt, fileBoxTo, gtx);
        return layout::Dimensions{.Size = gtx.Constraints.Max, .Baseline = 0};
      }));
}

void App::clickFileEntry(const std::string& name, key::Modifiers mods, const snap& s) {
  closeFileMenu();
  if (mods.Contain(key::ModShift) && !fileAnchor.empty()) {
    setFileSel(rangeSelect(*s.fileEntries, fileAnchor, name));
  } else if (mods.Contain(key::ModCtrl)) {
    if (fileSelected(name)) {
      fileSel.erase(std::remove(fileSel.begin(), fileSel.end(), name), fileSel.end());
      fileSelSet.erase(name);
    } else {
      fileSel.push_back(name);
      fileSelSet.insert(name);
    }
    fileAnchor = name;
  } else {
    setFileSel({name});
    fileAnchor = name;
  }
}

void App::ensureFileSel(const std::string& name) {
  if (fileSelected(name)) return;
  setFileSel({name});
  fileAnchor = name;
}

void App::openFileMenu(int x, int y, const std::string& name) {
  const bool wasOpen = fileMenuOn;
  fileMenuOn = fileMenuOpened = true;
  fileMenuX = x;
  fileMenuY = y;
  fileMenuName = name;
  if (!name.empty()) ensureFileSel(name);
  if (!wasOpen) invalidate();
}

void App::rightFileEntry(const std::string& name, int x, int y) { openFileMenu(x, y, name); }

void App::pressFileBackground(bool primary, bool secondary, int x, int y) {
  if (!primary && !secondary) return;
  clearFileSel();
  fileAnchor.clear();
  clearFileClick();
  if (secondary) {
    openFileMenu(x, y, "");
  } else {
    closeFileMenu();
  }
}

int App::fileOpenClicks(const std::string& name, int clicks, key::Modifiers mods, layout::Time at) {
  if (mods.Contain(key::ModCtrl) || mods.Contain(key::ModShift) || clicks > 1) {
    clearFileClick();
    return clicks;
  }
  if (clicks == 1 && !name.empty() && name == fileClickName && fileClickAt != layout::Time{} && at >= fileClickAt &&
      at - fileClickAt <= std::chrono::milliseconds(500)) {
    clearFileClick();
    return 2;
  }
  if (clicks != 1) return clicks;
  fileClickName = name;
  fileClickAt = at;
  return 1;
}

void App::openFileEntry(const std::string& name, bool dir, int64_t size, const snap& s) {
  // In the folder the entry was listed in; rows are inert while another listing loads, so
  // that is the current folder too, as the editor takes it.
  if (dir) {
    go([this, path = joinRemote(s.fileListPath, name)] { openFilePath(path); });
  } else if (editableName(name) && size <= kEditMax) {
    openFileEditor(name);
  } else {
    promptDownload(s.fileListPath, name);
  }
}

void App::updateFileEntry(int i, const fileItem& e, int top, int rowH, layout::Context gtx, const snap& s) {
  while (int(fileRows.size()) <= i) fileRows.emplace_back();
  fileRow& r = fileRows[size_t(i)];
  const int rowTop = top + rowH * (i - fileList.Position.First) - fileList.Position.Offset;
  const bool hadAnchor = !fileAnchor.empty();
  while (auto c = r.click.Update(gtx)) clickFileEntry(e.Name, c->Modifiers, s);
  while (auto c = r.name.Update(gtx)) {
    closeFileMenu();
    const int n = fileOpenClicks(e.Name, c->NumClicks, c->Modifiers, clickStarted(r.name, gtx.Now));
    if (n < 1) continue;
    if (c->Modifiers.Contain(key::ModCtrl) || (c->Modifiers.Contain(key::ModShift) && hadAnchor)) continue;
    if (e.Dir) {
      if (n == 1) openFileEntry(e.Name, true, e.Size, s);
    } else if (n >= 2) {
      openFileEntry(e.Name, false, e.Size, s);
    }
  }
  if (const pressRead p = readPress(&r.right, gtx); p.secondary) rightFileEntry(e.Name, p.x, rowTop + p.y);
}

layout::Dimensions App::layoutFileEntry(const material::Theme& th, int i, const fileItem& e, int top, int rowH,
                                        layout::Context gtx, const snap& s) {
  while (int(fileRows.size()) <= i) fileRows.emplace_back();
  fileRow& r = fileRows[size_t(i)];
  noteFileDrawn(i);
  // Drained already; asking again declares the areas' filters for the next frame.
  updateFileEntry(i, e, top, rowH, gtx, s);
  const int rowTop = top + rowH * (i - fileList.Position.First) - fileList.Position.Offset;
  updateFileDrag(r, e, s, gtx, {0, rowTop});

  const bool drop = e.Dir && !fileDragOver.empty() && e.Name == fileDragOver;
  // The key focus on the row or its name shows as the hover does.
  const bool lit = r.click.Hovered() || (gtx.Enabled() && (gtx.Focused(&r.click) || gtx.Focused(&r.name)));
  const NRGBA fill = drop ? kDrop : fileSelected(e.Name) ? kActive : lit ? kHover : palette::kWhite;
  const int w = std::max(gtx.Constraints.Max.X, 1);
  gtx.Constraints = layout::Exact({w, rowH});
  return r.click.Layout(gtx, [&](layout::Context gtx) {
    std::optional<paint::OpacityStack> fade = beginDragFade(e.Name, gtx);
    clip::Stack area = clip::Rect(Rect(0, 0, w, rowH)).Push(*gtx.Ops);
    vetra::io::event::Op(*gtx.Ops, &r.right);
    const layout::Dimensions d = paintFileRow(
        rowH, fill,
        [&](layout::Context gtx) {
          const std::string size = formatSize(e.Size, e.Dir), mod = formatMod(e.ModTime);
          const std::array<layout::Widget, 4> cells = {
              [&](layout::Context gtx) {
                return layoutFileName(
                    th, r.name,
                    [&](layout::Context gtx) {
                      if (e.Dir) return layoutFolderIconColor(gtx.Dp(unit::Dp(16)), kFolder, gtx);
                      return editableName(e.Name) ? layoutTextFileIcon(gtx) : layoutFileIcon(gtx);
                    },
                    e.Name, gtx);
              },
              [&](layout::Context gtx) { return layoutSheetTextColor(th, kindText(e), kGrey, unit::Sp(14), gtx); },
              [&](layout::Context gtx) { return layoutSheetTextColor(th, size, kGrey, unit::Sp(14), gtx); },
              [&](layout::Context gtx) { return layoutSheetTextColor(th, mod, kGrey, unit::Sp(14), gtx); }};
          return layoutFileCells(fileCols(), cells, gtx);
        },
        kBarLine, gtx);
    if (drop) paintDropFrame(w, rowH, gtx.Dp(unit::Dp(2)), gtx);
    area.Pop();
    if (fade) fade->Pop();
    paintFileDrag(r, e.Dir, d.Size, gtx);
    return d;
  });
}

layout::Dimensions App::layoutFileName(const material::Theme& th, Clickable& name, const layout::Widget& icon,
                                       const std::string& text, layout::Context gtx) {
  const int cellW = std::max(gtx.Constraints.Max.X, 1), minH = gtx.Constraints.Min.Y;
  gtx.Constraints.Min.X = 0;
  gtx.Constraints.Max.X = cellW;
  gtx.Constraints.Min.Y = 0;
  const layout::Dimensions d = name.Layout(gtx, [&](layout::Context gtx) {
    buttonLook(fileDragArmed, gtx);
    return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
        gtx, layout::Rigid(icon), layout::Rigid(layout::Spacer{unit::Dp(8), unit::Dp(0)}),
        layout::Flexed(1, [&](layout::Context gtx) {
          gtx.Constraints.Min.X = 0;
          return layoutSheetTextColor(th, text, palette::kBodyText, unit::Sp(14), gtx);
        }));
  });
  return {.Size = {cellW, std::max(d.Size.Y, minH)}, .Baseline = 0};
}

// --- Tiles ---

layout::Dimensions App::layoutFileTiles(const material::Theme& th, int pageY, layout::Context gtx, const snap& s) {
  const std::vector<fileItem>& entries = *s.fileEntries;
  const int W = gtx.Constraints.Max.X;
  const auto [cols, tileW] =
      fileTileCols(W, gtx.Dp(unit::Dp(16)), gtx.Dp(unit::Dp(216)), gtx.Dp(unit::Dp(8)));
  const int n = int(entries.size());
  const int rows = (n + cols - 1) / cols;
  const fileGrid g{.tile = true,
                   .cols = cols,
                   .first = fileList.Position.First,
                   .offset = fileList.Position.Offset,
                   .top = gtx.Dp(unit::Dp(8)),
                   .pitch = gtx.Dp(unit::Dp(72)),
                   .height = gtx.Dp(unit::Dp(64)),
                   .left = gtx.Dp(unit::Dp(16)),
                   .gap = gtx.Dp(unit::Dp(8)),
                   .width = tileW};
  updateFileBox(gtx, s, g);
  const pressRead p = readPress(&fileBlank, gtx);
  pressFileList(p.primary, p.secondary, fileBoxHits(n, p.x, p.y, g), p.x, p.y + pageY);
  for (const int i : takeFileDrawn(n)) updateFileTile(i, entries[size_t(i)], g, pageY, gtx, s);
  gtx.Constraints.Min = gtx.Constraints.Max;
  fileList.Axis = layout::Vertical;
  return layoutFileScroll(th, rows + 1, [&](layout::Context gtx, int k) {
    if (k == 0) return layout::Dimensions{.Size = {std::max(gtx.Constraints.Max.X, 1), g.top}, .Baseline = 0};
    return layoutFileTileRow(th, k - 1, g, pageY, gtx, s);
  }, gtx);
}

layout::Dimensions App::layoutFileTileRow(const material::Theme& th, int row, const fileGrid& g, int pageY,
                                          layout::Context gtx, const snap& s) {
  const std::vector<fileItem>& entries = *s.fileEntries;
  int x = g.left;
  for (int c = 0; c < g.cols; c++) {
    const size_t i = size_t(row) * size_t(g.cols) + size_t(c);
    if (i >= entries.size()) break;
    if (c > 0) x += g.gap;
    layout::Context tgtx = gtx;
    tgtx.Constraints = layout::Exact({g.width, g.height});
    vetra::op::TransformStack t = vetra::op::Offset({x, 0}).Push(*gtx.Ops);
    layoutFileTile(th, entries[i], int(i), c, row, g, pageY, tgtx, s);
    t.Pop();
    x += g.width;
  }
  return {.Size = {std::max(gtx.Constraints.Max.X, 1), g.pitch}, .Baseline = 0};
}

namespace {

// The page position of the tile in that column and tile row.
vetra::image::Point fileTileAt(const fileGrid& g, int col, int row, int pageY) {
  return {g.left + (g.width + g.gap) * col,
          pageY + (g.first == 0 ? g.top + row * g.pitch - g.offset : (row + 1 - g.first) * g.pitch - g.offset)};
}

}  // namespace

void App::updateFileTile(int i, const fileItem& e, const fileGrid& g, int pageY, layout::Context gtx, const snap& s) {
  while (int(fileRows.size()) <= i) fileRows.emplace_back();
  fileRow& r = fileRows[size_t(i)];
  while (auto c = r.click.Update(gtx)) {
    const bool range = c->Modifiers.Contain(key::ModShift) && !fileAnchor.empty();
    const bool toggle = !range && c->Modifiers.Contain(key::ModCtrl);
    clickFileEntry(e.Name, c->Modifiers, s);
    // Every click is counted, so a Ctrl or Shift click forgets the remembered one.
    const int n = fileOpenClicks(e.Name, c->NumClicks, c->Modifiers, clickStarted(r.click, gtx.Now));
    if (!range && !toggle && n >= 2) openFileEntry(e.Name, e.Dir, e.Size, s);
  }
  if (const pressRead p = readPress(&r.right, gtx); p.secondary) {
    const vetra::image::Point at = fileTileAt(g, i % g.cols, i / g.cols, pageY);
    rightFileEntry(e.Name, at.X + p.x, at.Y + p.y);
  }
}

layout::Dimensions App::layoutFileTile(const material::Theme& th, const fileItem& e, int i, int col, int row,
                                       const fileGrid& g, int pageY, layout::Context gtx, const snap& s) {
  while (int(fileRows.size()) <= i) fileRows.emplace_back();
  fileRow& r = fileRows[size_t(i)];
  noteFileDrawn(i);
  updateFileTile(i, e, g, pageY, gtx, s);
  const vetra::image::Point at = fileTileAt(g, col, row, pageY);
  updateFileDrag(r, e, s, gtx, at);

  const int w = g.width, h = g.height;
  return r.click.Layout(gtx, [&](layout::Context gtx) {
    std::optional<paint::OpacityStack> fade = beginDragFade(e.Name, gtx);
    clip::Stack area = clip::Rect(Rect(0, 0, w, h)).Push(*gtx.Ops);
    vetra::io::event::Op(*gtx.Ops, &r.right);
    buttonLook(fileDragArmed, gtx);
    const int radius = gtx.Dp(unit::Dp(6));
    if (e.Dir && !fileDragOver.empty() && e.Name == fileDragOver) {
      paintRoundedRect(Rect(0, 0, w, h), radius, gtx.Dp(unit::Dp(2)), kDrop, palette::kAccent, gtx);
    } else if (fileSelected(e.Name)) {
      fillRoundedRect(Rect(0, 0, w, h), radius, kActive, gtx);
    } else if (hoveredOrFocused(r.click, gtx)) {
      fillRoundedRect(Rect(0, 0, w, h), radius, kHover, gtx);
    }
    layout::Inset{.Top = unit::Dp(8), .Bottom = unit::Dp(8), .Left = unit::Dp(10), .Right = unit::Dp(10)}.Layout(
        gtx, [&](layout::Context gtx) {
          gtx.Constraints.Min.Y = gtx.Constraints.Max.Y;
          return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
              gtx,
              layout::Rigid([&](layout::Context gtx) { return layoutEntryIconSlot(e.Name, e.Dir, gtx); }),
              layout::Rigid(layout::Spacer{unit::Dp(10), unit::Dp(0)}),
              layout::Flexed(1, [&](layout::Context gtx) {
                gtx.Constraints.Min = {};
                return layout::Flex{.Axis = layout::Vertical}.Layout(
                    gtx,
                    layout::Rigid([&](layout::Context gtx) {
                      return fileClipText(th, e.Name, palette::kBodyText, unit::Sp(14), font::Normal, gtx);
                    }),
                    layout::Rigid(layout::Spacer{unit::Dp(0), unit::Dp(3)}), layout::Rigid([&](layout::Context gtx) {
                      return fileClipText(th, fileTileMeta(e), kGrey, unit::Sp(12), font::Normal, gtx);
                    }));
              }));
        });
    area.Pop();
    if (fade) fade->Pop();
    paintFileDrag(r, e.Dir, {w, h}, gtx);
    return layout::Dimensions{.Size = {w, h}, .Baseline = 0};
  });
}

// --- Box selection ---

void App::pressFileList(bool primary, bool secondary, bool hit, int x, int y) {
  if ((!primary && !secondary) || hit) return;
  if (primary && fileBoxAdd) {
    closeFileMenu();
    return;
  }
  pressFileBackground(primary, secondary, x, y);
}

void App::updateFileBox(layout::Context gtx, const snap& s, const fileGrid& g) {
  const int n = int(s.fileEntries->size());
  bool pressed = false;
  // The box ends, but fileBoxAdd stays until the next press is taken: a Ctrl click's press and
  // release often arrive in one frame, and the background press read after this must still see
  // that Ctrl was held, or a Ctrl click on empty space would clear the selection.
  auto endBox = [this] {
    fileBoxOn = fileBoxHot = false;
    fileBoxBase.clear();
  };
  while (auto ev = gtx.Event(pointer::Filter{
             .Target = &fileBoxTag, .Kinds = pointer::Cancel | pointer::Press | pointer::Release | pointer::Drag})) {
    const auto* e = std::get_if<pointer::Event>(&*ev);
    if (!e) continue;
    const Point at{int(std::lround(e->Position.X)), int(std::lround(e->Position.Y))};
    if (e->Kind == pointer::Press) {
      if (fileBoxOn) continue;
      if (e->Source != pointer::Touch && e->Buttons != pointer::ButtonPrimary) continue;
      const bool hit = fileBoxHits(n, int(e->Position.X), int(e->Position.Y), g);
      fileBoxHot = fileBoxAdd = false;
      fileBoxOn = !hit;
      if (!hit) {
        fileBoxAdd = e->Modifiers.Contain(key::ModCtrl);
        fileBoxBase = fileSel;
        fileBoxPid = e->PointerID;
        fileBoxFromX = e->Position.X;
        fileBoxFromY = e->Position.Y;
        fileBoxAt = fileBoxTo = at;
      }
      pressed = true;
    } else if (e->Kind == pointer::Drag) {
      if (!fileBoxOn || e->PointerID != fileBoxPid) continue;
      fileBoxTo = at;
      if (!fileBoxHot && pointerPastSlop(fileBoxFromX, fileBoxFromY, e->Position.X, e->Position.Y, gtx)) {
        gtx.Execute(pointer::GrabCmd{.Tag = &fileBoxTag, .ID = e->PointerID});
        fileBoxHot = true;
        closeFileMenu();
      }
      if (fileBoxHot) applyFileBox(s, g);
    } else if (e->Kind == pointer::Release) {
      if (!fileBoxOn || e->PointerID != fileBoxPid) continue;
      if (fileBoxHot) {
        fileBoxTo = at;
        applyFileBox(s, g);
      }
      endBox();
    } else if (e->Kind == pointer::Cancel) {
      if (!pressed) endBox();
    }
  }
}

void App::applyFileBox(const snap& s, const fileGrid& g) {
  std::vector<std::string> names = fileNamesInBox(*s.fileEntries, dragRect(fileBoxAt, fileBoxTo), g);
  const std::string last = names.empty() ? std::string() : names.back();
  if (fileBoxAdd) {
    // fileSel is the selection at the press followed by what the box added to it; only that
    // tail is replaced, so a step costs what the box covers, not what was selected before.
    if (fileSel.size() < fileBoxBase.size()) setFileSel(fileBoxBase);
    for (size_t k = fileBoxBase.size(); k < fileSel.size(); k++) fileSelSet.erase(fileSel[k]);
    fileSel.resize(fileBoxBase.size());
    for (std::string& nm : names) {
      if (!nm.empty() && fileSelSet.insert(nm).second) fileSel.push_back(std::move(nm));
    }
  } else {
    setFileSel(std::move(names));
  }
  if (!last.empty()) fileAnchor = last;
}

}  // namespace korvel::desktop
