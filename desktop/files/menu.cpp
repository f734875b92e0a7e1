// The file page's context menu: a 228 dp card at the press position, the middle layer of the
// page. For an entry it has a bar of three icon commands (download, rename, delete) over the
// list of folder commands; for the background only the list, without "移动到…". The commands
// are rebuilt every frame from the snapshot and the selection, and a command's click is taken
// while the card is recorded, before it is placed: a command that closes the menu leaves
// nothing drawn in that frame.
#include "desktop/files/menu.h"

#include <algorithm>

#include "desktop/app.h"
#include "desktop/files/ops.h"
#include "desktop/kit/ink.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"

namespace korvel::desktop {
namespace {

namespace clip = vetra::op::clip;
namespace pointer = vetra::io::pointer;
using vetra::image::Point;
using vetra::image::Rect;

constexpr NRGBA kMenuInk = palette::kBodyText;
constexpr NRGBA kMenuDanger = palette::kError;
constexpr NRGBA kMenuOff{0xb0, 0xb0, 0xb0, 0xff};
constexpr NRGBA kMenuHover{0xf4, 0xf7, 0xfb, 0xff};
constexpr NRGBA kMenuRule{0xd4, 0xd9, 0xe1, 0xff};
constexpr NRGBA kMenuShadow{0x00, 0x00, 0x00, 0x18};
constexpr float kMenuWidthDp = 228;
constexpr int kMenuMargin = 4;  // pixels, not dp

int dpx(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

void commandLook(bool enabled, bool dragArmed, const layout::Context& gtx) {
  if (!enabled) return;
  vetra::io::semantic::Button.Add(*gtx.Ops);
  if (!dragArmed) pointer::CursorPointer.Add(*gtx.Ops);
}

// Where a card of size `len` starts on an axis of `room` pixels when asked for `at`: shifted
// back to end 4 px inside, then held 4 px from the start.
int placeOnAxis(int at, int len, int room) {
  if (at + len > room - kMenuMargin) at = room - len - kMenuMargin;
  return std::max(at, kMenuMargin);
}

fileMenuSpec command(Clickable& btn, std::string label, bool enabled, std::function<void()> act) {
  fileMenuSpec c;
  c.btn = &btn;
  c.label = std::move(label);
  c.enabled = enabled;
  c.act = std::move(act);
  return c;
}

fileMenuSpec barCommand(Clickable& btn, std::string label, bool enabled, std::function<void()> act,
                        layout::Dimensions (*icon)(NRGBA, layout::Context)) {
  fileMenuSpec c = command(btn, std::move(label), enabled, std::move(act));
  c.icon = [icon](layout::Context gtx, NRGBA ink) { return icon(ink, gtx); };
  return c;
}

}  // namespace

NRGBA fileMenuInk(bool enabled, bool danger) {
  if (!enabled) return kMenuOff;
  return danger ? kMenuDanger : kMenuInk;
}

layout::Dimensions fileMenuRule(layout::Context gtx) { return layoutRule(kMenuRule, gtx); }

layout::Widget fileMenuRuleGap(float top, float bottom) {
  return [top, bottom](layout::Context gtx) {
    return layout::Inset{unit::Dp(top), unit::Dp(bottom), unit::Dp(0), unit::Dp(0)}.Layout(gtx, fileMenuRule);
  };
}

layout::Dimensions layoutFileMenuItem(App& app, const Theme& th, Clickable& btn, const std::string& label, bool danger,
                                      bool enabled, layout::Context gtx) {
  const int w = std::max(gtx.Constraints.Max.X, 1);
  gtx.Constraints.Min.X = w;
  gtx.Constraints.Min.Y = 0;
  if (!enabled) gtx = gtx.Disabled();
  return btn.Layout(gtx, [&](layout::Context gtx) {
    commandLook(enabled, app.fileDragArmed, gtx);
    vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
    const layout::Dimensions d =
        layout::Inset{unit::Dp(6), unit::Dp(6), unit::Dp(14), unit::Dp(14)}.Layout(
            gtx, [&](layout::Context gtx) {
              gtx.Constraints.Min.Y = 0;
              return layoutInkText(&th, font::Normal, fileMenuInk(enabled, danger), label, unit::Sp(14), gtx);
            });
    vetra::op::CallOp text = m.Stop();
    const Point size{w, d.Size.Y};
    if (enabled && btn.Hovered()) fillRect(Rect(0, 0, size.X, size.Y), kMenuHover, gtx);
    text.Add(*gtx.Ops);
    if (enabled && keyFocused(btn, gtx)) strokeFocusRing(Rect(0, 0, size.X, size.Y), 0, gtx);
    return layout::Dimensions{.Size = size, .Baseline = 0};
  });
}

const fileItem* App::listedEntry(const snap& s, std::string_view name) {
  if (!fileIndexFor.sameAs(s.fileEntries)) {
    fileIndexFor = s.fileEntries;
    fileIndex = fileIndexOf(*fileIndexFor);
  }
  auto it = fileIndex.find(name);
  return it == fileIndex.end() ? nullptr : it->second;
}

std::pair<fileItem, bool> App::menuDownloadTarget(const snap& s) {
  if (fileMenuName.empty()) return {{}, false};
  const fileItem* e = listedEntry(s, fileMenuName);
  if (e == nullptr) return {{}, false};
  return {*e, true};
}

std::vector<fileMenuSpec> App::fileMenuBar(const snap& s) {
  auto [e, found] = menuDownloadTarget(s);
  if (!found) return {};
  const bool idle = !s.fileLoading && !s.fileBusy;
  const bool one = fileSel.size() == 1 && !fileSel[0].empty() && listedEntry(s, fileSel[0]) != nullptr;
  std::vector<fileMenuSpec> bar;
  // The menu closes when its listing is replaced (files/page.cpp), so each command acts in the
  // folder of the listing this frame shows, the one it was opened on.
  const std::string& folder = s.fileListPath;
  // One download at a time: with more selected, the command says so rather than take one.
  const bool many = fileSel.size() > 1;
  bar.push_back(barCommand(
      fileMenuDown, "下载", !s.fileBusy && !(e.Dir && s.fileLoading) && !many,
      [this, e, folder] { e.Dir ? promptDownloadDir(folder, e.Name) : promptDownload(folder, e.Name); },
      layoutDownloadIcon));
  if (many) bar.back().hint = "一次只能下载一项";
  bar.push_back(barCommand(
      fileMenuRename, "重命名", idle && one,
      [this, folder] {
        if (fileSel.size() != 1) return;
        fileRenameTarget = fileSel[0];
        fileNameFolder = folder;
        fileNameEd.SetText(nameFieldText(fileRenameTarget));
        fileRenameOn = true;
      },
      layoutRenameIcon));
  bar.push_back(barCommand(fileMenuDelete, "删除", idle && !fileSel.empty(), [this] { fileDeleteOn = true; },
                           layoutDeleteIcon));
  bar.back().danger = true;
  return bar;
}

std::vector<fileMenuSpec> App::fileMenuSpecs(const snap& s) {
  const bool idle = !s.fileLoading && !s.fileBusy;
  // The selection and the properties lines are taken in the frame of the click, from this
  // frame's snapshot: the selection cannot change between building the commands and their
  // clicks, and copying a large selection every frame would cost more than the whole menu.
  // As the bar's: in the folder of the listing shown, which the menu was opened on.
  const std::string& folder = s.fileListPath;
  std::vector<fileMenuSpec> list;
  list.push_back(command(fileMenuUpload, "上传", idle, [this, folder] { promptUpload(folder); }));
  list.push_back(command(fileMenuNewTxt, "新建文本文件", idle, [this, folder] {
    fileNameFolder = folder;
    fileNameEd.SetText("");
    fileNewTxtOn = true;
  }));
  list.push_back(command(fileMenuMkdir, "新建文件夹", idle, [this, folder] {
    fileNameFolder = folder;
    fileNameEd.SetText("");
    fileMkdirOn = true;
  }));
  if (menuDownloadTarget(s).second) {
    list.push_back(command(fileMenuMove, "移动到…", idle && !fileSel.empty(), [this, entries = s.fileEntries, folder] {
      const std::vector<std::string> sel = fileSel;
      openMove(*entries, sel, folder);
    }));
  }
  list.push_back(command(fileMenuProp, "属性", true, [this, entries = s.fileEntries, path = folder] {
    const std::vector<std::string> sel = fileSel;
    this->filePropLines = desktop::filePropLines(path, *entries, fileMenuName, sel);
    filePropOn = true;
  }));
  fileMenuSpec rule;
  rule.rule = true;
  list.push_back(std::move(rule));
  list.push_back(command(fileMenuRefresh, "刷新", !s.fileLoading, [this] { go([this] { reloadFiles(); }); }));
  return list;
}

void App::clickFileMenuCommand(fileMenuSpec& c, layout::Context gtx) {
  // A disabled command with a hint says why it takes nothing; the menu stays open.
  if (c.btn != nullptr && !c.enabled && !c.hint.empty()) {
    while (c.btn->Clicked(gtx)) bannerMsg(base::Error(c.hint), "");
    return;
  }
  // A disabled command is laid out without input: no click, and no Tab stop it could not show.
  if (c.btn == nullptr || !c.enabled) return;
  while (c.btn->Clicked(gtx)) {
    closeFileMenu();
    if (c.act) c.act();
  }
}

layout::Dimensions App::layoutFileMenuCommand(const material::Theme& th, layout::Context gtx, fileMenuSpec& c) {
  clickFileMenuCommand(c, gtx);
  const int w = std::max(gtx.Constraints.Max.X, 1);
  gtx.Constraints.Min.X = w;
  gtx.Constraints.Max.X = w;
  gtx.Constraints.Min.Y = 0;
  if (!c.enabled && c.hint.empty()) gtx = gtx.Disabled();
  return c.btn->Layout(gtx, [&](layout::Context gtx) {
    commandLook(c.enabled, fileDragArmed, gtx);
    if (!c.enabled && !c.hint.empty()) vetra::io::semantic::DescriptionOp{c.hint}.Add(*gtx.Ops);
    const NRGBA ink = fileMenuInk(c.enabled, c.danger);
    vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
    layout::Context inner = gtx;
    inner.Constraints = {.Min = {w, 0}, .Max = {w, gtx.Constraints.Max.Y}};
    const layout::Dimensions col = layout::Flex{.Axis = layout::Vertical, .Alignment = layout::Middle}.Layout(
        inner,
        layout::Rigid([&](layout::Context gtx) {
          gtx.Constraints.Min = {};
          return c.icon ? c.icon(gtx, ink) : layout::Dimensions{};
        }),
        layout::Rigid(layout::Spacer{unit::Dp(0), unit::Dp(4)}),
        layout::Rigid([&](layout::Context gtx) {
          gtx.Constraints.Min = {};
          return layoutInkText(&th, font::Normal, ink, c.label, unit::Sp(12), gtx);
        }));
    vetra::op::CallOp content = m.Stop();
    const int pad = dpx(gtx, 8), h = col.Size.Y + 2 * pad;
    clip::Stack area = clip::Rect(Rect(0, 0, w, h)).Push(*gtx.Ops);
    if (c.enabled && c.btn->Hovered()) {
      const int in = dpx(gtx, 3);
      fillRoundedRect(Rect(in, in, w - in, h - in), dpx(gtx, 6), kMenuHover, gtx);
    }
    if (c.enabled && keyFocused(*c.btn, gtx)) {
      const int in = dpx(gtx, 3);
      strokeFocusRing(Rect(in, in, w - in, h - in), dpx(gtx, 6), gtx);
    }
    vetra::op::TransformStack t = vetra::op::Offset(Point{0, pad}).Push(*gtx.Ops);
    content.Add(*gtx.Ops);
    t.Pop();
    area.Pop();
    return layout::Dimensions{.Size = {w, h}, .Baseline = 0};
  });
}

layout::Dimensions App::layoutFileMenuBar(const material::Theme& th, std::vector<fileMenuSpec>& bar,
                                          layout::Context gtx) {
  std::vector<layout::FlexChild> children;
  children.reserve(bar.size());
  for (fileMenuSpec& c : bar) {
    children.push_back(layout::Flexed(1, [&](layout::Context gtx) { return layoutFileMenuCommand(th, gtx, c); }));
  }
  return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(gtx, std::span<const layout::FlexChild>(children));
}

layout::Dimensions App::layoutFileMenuItems(const material::Theme& th, std::vector<fileMenuSpec>& bar,
                                            std::vector<fileMenuSpec>& list, layout::Context gtx) {
  const int one = dpx(gtx, 1), four = dpx(gtx, 4);
  const int top = bar.empty() ? four + one : one + one, bottom = four + one;
  const int w = std::max(gtx.Constraints.Max.X, 1);
  std::vector<layout::FlexChild> children;
  if (!bar.empty()) {
    children.push_back(layout::Rigid([&](layout::Context gtx) { return layoutFileMenuBar(th, bar, gtx); }));
    children.push_back(layout::Rigid(fileMenuRuleGap(1, 4)));
  }
  for (fileMenuSpec& c : list) {
    if (c.rule) {
      children.push_back(layout::Rigid(fileMenuRuleGap(4, 4)));
      continue;
    }
    children.push_back(layout::Rigid([&](layout::Context gtx) {
      clickFileMenuCommand(c, gtx);
      return layoutFileMenuItem(*this, th, *c.btn, c.label, c.danger, c.enabled, gtx);
    }));
  }
  gtx.Constraints = {.Min = {w, 0}, .Max = {w, std::max(gtx.Constraints.Max.Y - top - bottom, 0)}};
  vetra::op::TransformStack t = vetra::op::Offset(Point{0, top}).Push(*gtx.Ops);
  const layout::Dimensions d = layout::Flex{.Axis = layout::Vertical}.Layout(gtx, std::span<const layout::FlexChild>(children));
  t.Pop();
  return layout::Dimensions{.Size = {w, top + d.Size.Y + bottom}, .Baseline = 0};
}

layout::Dimensions App::layoutFileMenu(const material::Theme& th, layout::Context gtx, const snap& s) {
  if (!fileMenuOn) return {};
  (void)readPress(&fileMenuPlate, gtx);
  const pressRead outside = readPress(&fileMenuScrim, gtx);
  if ((outside.primary || outside.secondary) && !fileMenuOpened) {
    closeFileMenu();
    return {};
  }
  std::vector<fileMenuSpec> bar = fileMenuBar(s), list = fileMenuSpecs(s);
  const Point room{std::max(gtx.Constraints.Max.X, 1), std::max(gtx.Constraints.Max.Y, 1)};

  const int cardW = dpx(gtx, kMenuWidthDp);
  layout::Context cg = gtx;
  cg.Constraints = {.Min = {cardW, 0}, .Max = {cardW, std::max(room.Y, 1)}};
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions card = layoutSurface(
      [&](layout::Context gtx) { return layoutFileMenuItems(th, bar, list, gtx); }, 8, cg);
  vetra::op::CallOp cardOps = m.Stop();
  if (!fileMenuOn) return {};

  const int w = card.Size.X, h = card.Size.Y;
  const int x = placeOnAxis(fileMenuX, w, room.X), y = placeOnAxis(fileMenuY, h, room.Y);
  gtx.Constraints = layout::Exact(room);
  armPress(&fileMenuScrim, true, gtx);
  const int r = dpx(gtx, 8), sx = x + dpx(gtx, 1), sy = y + dpx(gtx, 2);
  fillRoundedRect(Rect(sx, sy, sx + w, sy + h), r, kMenuShadow, gtx);
  vetra::op::TransformStack t = vetra::op::Offset(Point{x, y}).Push(*gtx.Ops);
  clip::Stack plate = clip::Rect(Rect(0, 0, w, h)).Push(*gtx.Ops);
  vetra::io::event::Op(*gtx.Ops, &fileMenuPlate);
  plate.Pop();
  cardOps.Add(*gtx.Ops);
  t.Pop();
  return layout::Dimensions{.Size = room, .Baseline = 0};
}

}  // namespace korvel::desktop
