// The file page's dialogs of the home screen's overlay slots: the three name dialogs (new
// folder, new text file, rename) sharing the name field, the delete confirmation and the
// properties card. Each draws while its flag is set; a bad name stays in the field with the
// reason in the banner, and so does a change refused because another one is running.
#include "desktop/files/dialogs.h"

#include <functional>
#include <string>

#include "desktop/app.h"
#include "desktop/files/ops.h"
#include "desktop/kit/modal.h"
#include "desktop/kit/popup.h"
#include "desktop/kit/theme.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {
namespace {

constexpr NRGBA kDialogText = palette::kSecondaryText;
constexpr NRGBA kPropValue = palette::kBodyText;
constexpr NRGBA kCloseFill = palette::kAccent;
constexpr NRGBA kCloseHover = palette::kAccentHover;
constexpr NRGBA kCloseText = palette::kWhite;

layout::Dimensions bodyText(const Theme& th, const std::string& text, NRGBA color, unit::Sp size, int maxLines,
                            layout::Context gtx) {
  gtx.Constraints.Min.X = gtx.Constraints.Max.X;
  material::LabelStyle l = material::Label(th, size, text);
  l.Color = color;
  l.MaxLines = maxLines;
  return l.Layout(gtx);
}

}  // namespace

layout::Dimensions App::layoutFileNameDialog(const material::Theme& th, layout::Context gtx, bool& on, Clickable& save,
                                             Clickable& cancel, int& scrim, const char* title, const char* hint,
                                             const char* label, const std::function<bool(const std::string&)>& confirm) {
  if (cancel.Clicked(gtx)) {
    on = false;
    invalidate();
    return {};
  }
  bool submit = save.Clicked(gtx);
  if (!submit) submit = editorSubmitted(fileNameEd, gtx);
  // The operation checks the name itself (the banner tells why it stays open) and claims the
  // busy guard; the dialog closes only once the change is under way.
  if (submit && confirm(fileNameEd.Text())) {
    on = false;
    invalidate();
    return {};
  }
  return layoutOverlay(
      &scrim,
      [&] {
        on = false;
        invalidate();
      },
      [&](layout::Context gtx) {
        return layoutActionModal(
            th, title, [&](layout::Context gtx) { return layoutRoundInput(th, fileNameEd, &fileNameHit, hint, gtx); },
            cancel, save, label, gtx);
      },
      gtx);
}

layout::Dimensions App::layoutFileMkdir(const material::Theme& th, layout::Context gtx) {
  return layoutFileNameDialog(th, gtx, fileMkdirOn, fileMkdirSave, fileMkdirCancel, fileMkdirScrim, "新建文件夹",
                              "文件夹名称", "创建", [this](const std::string& t) { return createFolder(fileNameFolder, t); });
}

layout::Dimensions App::layoutFileNewTxt(const material::Theme& th, layout::Context gtx) {
  return layoutFileNameDialog(th, gtx, fileNewTxtOn, fileNewTxtSave, fileNewTxtCancel, fileNewTxtScrim, "新建文本文件",
                              "文件名称（自动加 .txt）", "创建",
                              [this](const std::string& t) { return createTextFile(fileNameFolder, t); });
}

layout::Dimensions App::layoutFileRename(const material::Theme& th, layout::Context gtx) {
  return layoutFileNameDialog(th, gtx, fileRenameOn, fileRenameSave, fileRenameCancel, fileRenameScrim, "重命名",
                              "新名称", "确定",
                              [this](const std::string& t) { return renameEntry(fileNameFolder, fileRenameTarget, t); });
}

layout::Dimensions App::layoutFileDelete(const material::Theme& th, layout::Context gtx, const snap& s) {
  if (fileDeleteCancel.Clicked(gtx)) {
    fileDeleteOn = false;
    invalidate();
    return {};
  }
  // The page closes this dialog when the listing it was opened on is replaced, so the listing
  // shown is the one whose entries the question names.
  if (fileDeleteOK.Clicked(gtx)) {
    const std::vector<std::string> sel = fileSel;
    if (deleteEntries(s.fileListPath, *s.fileEntries, sel)) {
      fileDeleteOn = false;
      invalidate();
      return {};
    }
  }
  // Worded again only when the listing or the selection changed: with thousands of names
  // selected, wording it costs more than the rest of the frame.
  if (!fileIndexFor.sameAs(s.fileEntries) || fileDeleteAsk.empty() || fileDeleteAskSel != fileSel) {
    (void)listedEntry(s, "");
    fileDeleteAsk = deleteConfirmIn(s.fileListPath, fileIndex, fileSel);
    fileDeleteAskSel = fileSel;
  }
  const std::string& question = fileDeleteAsk;
  return layoutOverlay(
      &fileDeleteScrim,
      [&] {
        fileDeleteOn = false;
        invalidate();
      },
      [&](layout::Context gtx) {
        return layoutActionModal(
            th, "确认删除",
            [&](layout::Context gtx) {
              gtx.Constraints.Min.X = gtx.Constraints.Max.X;
              return layoutModalMessage(th, {question}, kDialogText, th.TextSize * (14.0f / 16.0f), gtx);
            },
            fileDeleteCancel, fileDeleteOK, "删除", gtx);
      },
      gtx);
}

layout::Dimensions layoutFilePropLine(const Theme& th, const std::string& label, const std::string& value,
                                      layout::Context gtx) {
  return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Start}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        const int w = gtx.Dp(unit::Dp(72));
        gtx.Constraints.Min.X = gtx.Constraints.Max.X = w;
        gtx.Constraints.Min.Y = 0;
        const layout::Dimensions d = bodyText(th, label, kDialogText, unit::Sp(13), 1, gtx);
        return layout::Dimensions{.Size = {w, d.Size.Y}, .Baseline = d.Baseline};
      }),
      layout::Rigid(layout::Spacer{unit::Dp(12), unit::Dp(0)}),
      layout::Flexed(1, [&](layout::Context gtx) { return bodyText(th, value, kPropValue, unit::Sp(13), 3, gtx); }));
}

layout::Dimensions layoutFilePropLines(const Theme& th, const std::vector<filePropLine>& lines, layout::Context gtx) {
  static const std::vector<filePropLine> kEmpty{{"名称", "—"}};
  const std::vector<filePropLine>& shown = lines.empty() ? kEmpty : lines;
  std::vector<layout::FlexChild> children;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) children.push_back(gap(10));
    children.push_back(layout::Rigid(
        [&, i](layout::Context gtx) { return layoutFilePropLine(th, shown[i].Label, shown[i].Value, gtx); }));
  }
  return layout::Flex{.Axis = layout::Vertical}.Layout(gtx, std::span<const layout::FlexChild>(children));
}

layout::Dimensions App::layoutFileProp(const material::Theme& th, layout::Context gtx) {
  if (filePropClose.Clicked(gtx)) {
    filePropOn = false;
    invalidate();
    return {};
  }
  const std::vector<filePropLine> lines = filePropLines;
  return layoutOverlay(
      &filePropScrim,
      [&] {
        filePropOn = false;
        invalidate();
      },
      [&](layout::Context gtx) {
        return layoutFormModal(
            th, "属性",
            [&](layout::Context gtx) {
              return layout::Flex{.Axis = layout::Vertical}.Layout(
                  gtx, layout::Rigid([&](layout::Context gtx) { return layoutFilePropLines(th, lines, gtx); }), gap(16),
                  layout::Rigid([&](layout::Context gtx) {
                    return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
                        gtx, layout::Flexed(1, [](layout::Context gtx) {
                          return layout::Dimensions{.Size = {gtx.Constraints.Min.X, 0}, .Baseline = 0};
                        }),
                        layout::Rigid([&](layout::Context gtx) {
                          const int w = gtx.Dp(unit::Dp(96));
                          gtx.Constraints.Min.X = gtx.Constraints.Max.X = w;
                          return layoutPillButton(th, filePropClose, "关闭", kCloseFill, false, kCloseHover, kCloseText,
                                                  gtx);
                        }));
                  }));
            },
            gtx);
      },
      gtx);
}

}  // namespace korvel::desktop
