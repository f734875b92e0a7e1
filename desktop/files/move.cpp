// The move dialog of the file page: the destination field with its "上级" button, the hint line
// that judges the typed destination every frame, the 200 dp folder browser and the actions.
// Opening, browsing and moving are the entry operations' (files/ops.cpp); the dialog only
// drives them. The browser trusts the shared listing only while it answers the latest request
// (fileMoveEpoch == fileMoveWant), so a slow listing of an older folder never shows as current.
#include <algorithm>
#include <string>

#include "desktop/app.h"
#include "desktop/files/dialogs.h"
#include "desktop/files/ops.h"
#include "desktop/files/views.h"
#include "desktop/kit/modal.h"
#include "desktop/kit/popup.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/widget/material/label.h"
#include "toolkit/widget/material/list.h"

namespace korvel::desktop {
namespace {

namespace clip = vetra::op::clip;
using vetra::image::Rect;

constexpr NRGBA kText = palette::kSecondaryText;
constexpr NRGBA kHover = palette::kHoverFill;
constexpr NRGBA kLine = palette::kRowLine;
constexpr NRGBA kFolder = palette::kFolder;

layout::Dimensions moveText(const Theme& th, const std::string& text, NRGBA color, unit::Sp size, int maxLines,
                            vetra::text::Alignment align, layout::Context gtx) {
  gtx.Constraints.Min.X = gtx.Constraints.Max.X;
  material::LabelStyle l = material::Label(th, size, text);
  l.Color = color;
  l.MaxLines = maxLines;
  l.Alignment = align;
  return l.Layout(gtx);
}

}  // namespace

layout::Dimensions moveBrowserNote(const Theme& th, const std::string& text, bool err, layout::Context gtx) {
  const vetra::image::Point max = gtx.Constraints.Max;
  const int side = gtx.Dp(unit::Dp(16));
  layout::Context cgtx = gtx;
  cgtx.Constraints = {.Min = {}, .Max = {std::max(max.X - 2 * side, 1), std::max(max.Y, 1)}};
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions d =
      moveText(th, text, err ? palette::kError : kText, th.TextSize * (14.0f / 16.0f), 3, vetra::text::Middle, cgtx);
  const vetra::op::CallOp call = m.Stop();
  vetra::op::TransformStack t =
      vetra::op::Offset({side + std::max(0, (max.X - 2 * side - d.Size.X) / 2), std::max(0, (max.Y - d.Size.Y) / 2)})
          .Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  t.Pop();
  return {.Size = max, .Baseline = 0};
}

layout::Dimensions App::layoutFileMove(const material::Theme& th, layout::Context gtx, const snap& s) {
  if (fileMoveCancel.Clicked(gtx)) {
    fileMoveOn = false;
    invalidate();
    return {};
  }
  if (fileMoveUp.Clicked(gtx)) {
    if (auto [parent, ok] = parentRemote(fileMoveFor); ok) loadMoveDir(parent);
  }
  if (editorSubmitted(fileMoveEd, gtx)) loadMoveDir(fileMoveEd.Text());
  if (fileMoveOK.Clicked(gtx)) {
    confirmMove(fileMoveEd.Text(), s.fileMovePath, s.fileMoveErr, s.fileMoveEpoch == fileMoveWant);
    if (!fileMoveOn) {
      invalidate();
      return {};
    }
  }
  const std::string prompt = movePrompt(fileMoveItems);
  const auto [hint, hintOK] = moveHint(fileMoveSrc, fileMoveItems, fileMoveEd.Text());
  return layoutOverlay(
      &fileMoveScrim,
      [&] {
        fileMoveOn = false;
        invalidate();
      },
      [&](layout::Context gtx) {
        return layoutFormModal(
            th, "移动到",
            [&](layout::Context gtx) {
              return layout::Flex{.Axis = layout::Vertical}.Layout(
                  gtx,
                  layout::Rigid([&](layout::Context gtx) {
                    return moveText(th, prompt, kText, th.TextSize * (14.0f / 16.0f), 1, vetra::text::Start, gtx);
                  }),
                  gap(12),
                  layout::Rigid([&](layout::Context gtx) {
                    return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
                        gtx,
                        layout::Flexed(1,
                                       [&](layout::Context gtx) {
                                         return layoutRoundInput(th, fileMoveEd, &fileMoveHit, "目标路径", gtx);
                                       }),
                        layout::Rigid(layout::Spacer{unit::Dp(8), unit::Dp(0)}),
                        layout::Rigid([&](layout::Context gtx) {
                          gtx.Constraints.Min.X = gtx.Constraints.Max.X = gtx.Dp(unit::Dp(72));
                          gtx.Constraints.Min.Y = 0;
                          return layoutOutlineButton(th, fileMoveUp, "上级", gtx);
                        }));
                  }),
                  gap(8),
                  layout::Rigid([&](layout::Context gtx) {
                    return moveText(th, hint, hintOK ? kText : palette::kError, unit::Sp(13), 2, vetra::text::Start,
                                    gtx);
                  }),
                  gap(12), layout::Rigid([&](layout::Context gtx) { return layoutMoveBrowser(th, gtx, s); }),
                  gap(16), layout::Rigid([&](layout::Context gtx) {
                    return layoutModalActions(th, fileMoveCancel, fileMoveOK, "移动到此处", gtx);
                  }));
            },
            gtx);
      },
      gtx);
}

layout::Dimensions App::layoutMoveBrowser(const material::Theme& th, layout::Context gtx, const snap& s) {
  const int w = std::max(gtx.Constraints.Max.X, 1), h = gtx.Dp(unit::Dp(200)), radius = gtx.Dp(unit::Dp(8));
  const int edge = gtx.Dp(unit::Dp(1));
  paintRoundedRect(Rect(0, 0, w, h), radius, edge, palette::kWhite, palette::kFieldBorder, gtx);
  clip::Stack shape = clip::UniformRRect(Rect(0, 0, w, h), radius).Push(*gtx.Ops);
  vetra::op::TransformStack t = vetra::op::Offset({edge, edge}).Push(*gtx.Ops);
  layout::Context cgtx = gtx;
  cgtx.Constraints = layout::Exact({std::max(w - 2 * edge, 1), std::max(h - 2 * edge, 1)});
  layoutMoveBrowserBody(th, cgtx, s);
  t.Pop();
  shape.Pop();
  return {.Size = {w, h}, .Baseline = 0};
}

layout::Dimensions App::layoutMoveBrowserBody(const material::Theme& th, layout::Context gtx, const snap& s) {
  if (s.fileMoveEpoch != fileMoveWant || s.fileMoveLoading) return moveBrowserNote(th, "正在加载", false, gtx);
  if (!s.fileMoveErr.empty()) return moveBrowserNote(th, s.fileMoveErr, true, gtx);
  const std::vector<std::string>& dirs = *s.fileMoveDirs;
  if (dirs.empty()) return moveBrowserNote(th, "没有子文件夹", false, gtx);
  fileMoveList.Axis = layout::Vertical;
  material::ListStyle style = material::List(th, &fileMoveList);
  style.BarMode = material::BarOverlays;
  const std::string path = s.fileMovePath;
  style.Layout(gtx, int(dirs.size()), [&](layout::Context gtx, int i) {
    return layoutMoveDirRow(th, i, path, gtx, dirs[size_t(i)]);
  });
  return {.Size = gtx.Constraints.Max, .Baseline = 0};
}

layout::Dimensions App::layoutMoveDirRow(const material::Theme& th, int index, const std::string& folder,
                                         layout::Context gtx, const std::string& name) {
  while (int(fileMoveRows.size()) <= index) fileMoveRows.emplace_back();
  Clickable& row = fileMoveRows[size_t(index)];
  if (row.Clicked(gtx)) loadMoveDir(joinRemote(folder, name));
  const int w = std::max(gtx.Constraints.Max.X, 1), h = gtx.Dp(unit::Dp(40));
  gtx.Constraints = layout::Exact({w, h});
  return row.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    if (!fileDragArmed) vetra::io::pointer::CursorPointer.Add(*gtx.Ops);
    return paintFileRow(
        h, hoveredOrFocused(row, gtx) ? kHover : palette::kWhite,
        [&](layout::Context gtx) {
          return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
              gtx,
              layout::Rigid([&](layout::Context gtx) {
                return layoutFolderIconColor(gtx.Dp(unit::Dp(16)), kFolder, gtx);
              }),
              layout::Rigid(layout::Spacer{unit::Dp(8), unit::Dp(0)}), layout::Flexed(1, [&](layout::Context gtx) {
                gtx.Constraints.Min.X = 0;
                return layoutSheetTextColor(th, name, palette::kBodyText, unit::Sp(14), gtx);
              }));
        },
        kLine, gtx);
  });
}

}  // namespace korvel::desktop
