// The file page's text editor: opening a listed text file, loading it on a task, the unsaved
// test, saving through a replacement of the remote file, closing and the unsaved-changes
// question, and the view (the bar over the edit area). The reads and writes on the server are
// the file session service's (fileSession::ReadText and WriteText, service.h).
//
// The remote bytes must come back byte for byte when an untouched text is saved, so only data
// the edit widget keeps as it is opens here: valid UTF-8 (the widget replaces anything else),
// without NUL bytes except in a log. A save replaces the file whole (Conn::ReplaceFile), so a
// connection cut half-way leaves the old file, never a cut one.
//
// A save never overwrites a change it has not seen: it first compares the server's file (size
// and modification time) with the file as the editor read or last wrote it, and when someone
// changed it meanwhile writes nothing, keeps the text and says so in the editor's banner, whose
// "仍然保存" writes over the change.
//
//   openFileEditor("Makefile");                 // a listing's double click, on the window's task
//   if (editorDirty(*s.fileEditBody)) saveFileEditor(fileEditEd.Text());
//   if (askBeforeLeavingEditor([this] { logout(); })) return;   // asks first with unsaved text
#include <utility>

#include "desktop/app.h"
#include "desktop/files/service.h"
#include "desktop/kit/field.h"
#include "desktop/kit/modal.h"
#include "desktop/kit/pages.h"
#include "desktop/kit/popup.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/key/event.h"
#include "toolkit/widget/material/editor.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

using vetra::image::Rect;

namespace {

constexpr NRGBA kBarLine = palette::kRowLine;
constexpr NRGBA kMark{0xb8, 0x86, 0x0b, 0xff};
constexpr NRGBA kArea{0xfa, 0xfb, 0xfe, 0xff};
constexpr NRGBA kConflictFill{0xff, 0xf8, 0xe1, 0xff};
constexpr NRGBA kConflictText{0x8a, 0x5a, 0x00, 0xff};
constexpr const char* kConflict = "服务器上的文件在打开后已被修改，保存将覆盖这些修改";

// A strip over the full width, `height` high and filled with `fill`: one row of `children`,
// 16 dp in from both sides, centred vertically (the bar, the banner under it).
template <typename... Children>
layout::Dimensions editorStrip(layout::Context gtx, unit::Dp height, NRGBA fill, Children&&... children) {
  const int w = gtx.Constraints.Max.X, h = gtx.Dp(height);
  gtx.Constraints = layout::Exact({w, h});
  fillRect(Rect(0, 0, w, h), fill, gtx);
  layout::Inset{.Top = {}, .Bottom = {}, .Left = unit::Dp(16), .Right = unit::Dp(16)}.Layout(
      gtx, [&](layout::Context gtx) {
        gtx.Constraints.Min.Y = h;
        return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
            gtx, std::forward<Children>(children)...);
      });
  return {.Size = {w, h}, .Baseline = 0};
}

// One line of text at a size, not wrapped.
layout::Dimensions oneLine(const material::Theme& th, const std::string& text, unit::Sp size, font::Weight weight,
                           NRGBA color, layout::Context gtx) {
  material::LabelStyle l = material::Label(th, size, text);
  l.Font.Weight = weight;
  l.Color = color;
  l.MaxLines = 1;
  return l.Layout(gtx);
}

}  // namespace

// --- Logic ---

void App::openFileEditor(const std::string& name) {
  std::shared_ptr<sshsess::Conn> conn;
  int64_t gen = 0;
  std::string path;
  {
    std::lock_guard lock(mu);
    const fileItem* e = fileOn && fileConn ? fileByName(*fileEntries, name) : nullptr;
    if (!e || e->Dir || !editableName(name) || e->Size > kEditLimit) {
      const base::Error err(e && !e->Dir && e->Size > kEditLimit ? "文件超过 2 MiB，请下载后编辑"
                                                                 : "该文件类型不支持编辑");
      noteBannerLocked(&err, "");
      conn = nullptr;
    } else {
      conn = fileConn;
      gen = fileGen;
      path = joinRemote(filePath, name);
      fileEditOn = true;
      fileEditName = name;
      fileEditPath = path;
      fileEditBody = {};
      fileEditErr.clear();
      fileEditLoading = true;
      fileEditSaving = false;
      fileEditConflict = false;
      fileEditStamp.reset();
      fileEditSeq++;
    }
  }
  if (conn) fileMenuOn = false;
  invalidate();
  if (conn) go([this, conn, gen, path] { loadFileEditor(conn, gen, path); });
}

void App::loadFileEditor(std::shared_ptr<sshsess::Conn> conn, int64_t gen, const std::string& path) {
  editorRead read = fileSession::ReadText(*conn, path);
  {
    std::lock_guard lock(mu);
    if (fileGen == gen && fileEditOn && fileEditPath == path) {
      fileEditLoading = false;
      if (read.stamp) fileEditStamp = read.stamp;
      if (!read.body) {
        fileEditErr = read.body.error().Message();
        noteBannerLocked(&read.body.error(), "");
      } else {
        fileEditBody = std::move(*read.body);
        fileEditErr.clear();
      }
      fileEditSeq++;
    }
  }
  invalidate();
}

void App::saveFileEditor(const std::string& text, bool overwrite) {
  fileAction a = beginFileAction();
  if (!a.ok) return;
  std::string path;
  std::optional<fileStamp> known;
  {
    std::lock_guard lock(mu);
    if (!fileEditOn || fileEditPath.empty()) {
      fileBusy = false;
      return;
    }
    fileEditSaving = true;
    path = fileEditPath;
    if (!overwrite) known = fileEditStamp;
  }
  invalidate();
  go([this, a, path, text, known] {
    const editorWrite w = fileSession::WriteText(liveFileFn(a.gen), a.conn, path, text, known);
    bool reload = false;
    {
      std::lock_guard lock(mu);
      if (fileGen == a.gen) {
        fileBusy = false;
        // A failed save is told even when the editor was closed meanwhile: the user asked for it.
        if (!w.st) noteBannerLocked(&w.st.error(), "");
        if (fileEditOn && fileEditPath == path) {
          fileEditSaving = false;
          fileEditConflict = w.changed;
          if (w.st && !w.changed) {
            fileEditBody = text;
            fileEditStamp = w.written;
            fileEditSeq++;
            reload = true;
          }
        }
      }
    }
    invalidate();
    if (reload) reloadFiles();
  });
}

bool App::editorDirty(const std::string& body) {
  bool on = false, loading = false;
  cow<std::string> live;
  {
    std::lock_guard lock(mu);
    on = fileEditOn;
    loading = fileEditLoading;
    live = fileEditBody;
  }
  if (!on || loading) return false;
  editorDirtyMemo& m = fileEditDirtyMemo;
  const uint64_t version = fileEditEd.TextVersion();
  if (m.set && &*m.body == &body && m.version == version) return m.dirty;
  const bool dirty = !fileEditEd.TextIs(body);
  // Kept only for the live body, which the memo then holds: a body it does not hold could be
  // freed and its address reused by another text.
  if (&*live == &body) m = {.body = std::move(live), .version = version, .dirty = dirty, .set = true};
  return dirty;
}

bool App::dismissEditor(const std::string& body) {
  if (editorDirty(body)) {
    fileEditAsk = true;
    fileEditThen = nullptr;
    invalidate();
    return false;
  }
  closeEditor();
  return true;
}

void App::closeEditor() {
  {
    std::lock_guard lock(mu);
    fileEditOn = fileEditLoading = fileEditSaving = fileEditConflict = false;
    fileEditErr.clear();
    fileEditBody = {};
    fileEditName.clear();
    fileEditPath.clear();
    fileEditStamp.reset();
    fileEditSeq++;
  }
  fileEditAsk = false;
  fileEditDirtyMemo = {};
  invalidate();
}

std::optional<std::string> App::editorUnsavedPath() {
  cow<std::string> body;
  std::string path;
  {
    std::lock_guard lock(mu);
    body = fileEditBody;
    path = fileEditPath;
  }
  if (!editorDirty(*body)) return std::nullopt;
  return path;
}

bool App::askBeforeLeavingEditor(std::function<void()> step) {
  if (!editorUnsavedPath()) return false;
  fileEditAsk = true;
  fileEditThen = std::move(step);
  invalidate();
  return true;
}

bool App::holdWindowClose() {
  return askBeforeLeavingEditor([this] {
    if (windowHandle* w = win.load()) w->Perform(vetra::io::system::ActionClose);
  });
}

// --- View ---

layout::Dimensions App::layoutFileEditor(const material::Theme& th, layout::Context gtx, const snap& s) {
  if (!s.fileEditLoading && s.fileEditErr.empty() && s.fileEditSeq != fileEditFocused) {
    fileEditFocused = s.fileEditSeq;
    if (gtx.Enabled()) gtx.Execute(vetra::io::key::FocusCmd{&fileEditEd});
  }
  gtx.Constraints.Min = gtx.Constraints.Max;
  // The editor takes this frame's input before the bar above it is laid out, so that the bar's
  // unsaved mark shows in the frame of the key that changed the text, not a frame later.
  const bool message = s.fileEditLoading || !s.fileEditErr.empty();
  if (!message) {
    fileEditEd.ReadOnly = s.fileEditSaving;
    while (fileEditEd.Update(gtx)) {
    }
  }
  if (fileEditForce.Clicked(gtx) && s.fileEditConflict && canSaveEditor(s)) saveFileEditor(fileEditEd.Text(), true);
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx, layout::Rigid([&](layout::Context gtx) { return layoutEditorBar(th, gtx, s); }),
      layout::Rigid([&](layout::Context gtx) {
        if (message || !s.fileEditConflict) return layout::Dimensions{};
        return layoutEditorConflict(th, gtx, s);
      }),
      layout::Flexed(1, [&](layout::Context gtx) {
        gtx.Constraints.Min = gtx.Constraints.Max;
        if (message) {
          return layout::Center.Layout(gtx, [&](layout::Context gtx) {
            material::LabelStyle l = material::Body2(th, s.fileEditLoading ? "正在加载" : s.fileEditErr);
            l.Color = s.fileEditLoading ? palette::kSecondaryText : palette::kError;
            l.Alignment = vetra::text::Middle;
            return l.Layout(gtx);
          });
        }
        const vetra::image::Point size = gtx.Constraints.Max;
        fillRect(Rect(0, 0, size.X, size.Y), kArea, gtx);
        layout::Inset{.Top = unit::Dp(8), .Bottom = unit::Dp(12), .Left = unit::Dp(16), .Right = unit::Dp(16)}.Layout(
            gtx, [&](layout::Context gtx) {
              gtx.Constraints.Min = gtx.Constraints.Max;
              material::EditorStyle e = material::Editor(th, &fileEditEd, "");
              e.TextSize = unit::Sp(13);
              e.Color = palette::kBodyText;
              e.Layout(gtx);
              return layout::Dimensions{.Size = gtx.Constraints.Max};
            });
        return layout::Dimensions{.Size = size};
      }));
}

layout::Dimensions App::layoutEditorBar(const material::Theme& th, layout::Context gtx, const snap& s) {
  const bool dirty = editorDirty(*s.fileEditBody);
  const layout::Dimensions dims = editorStrip(
      gtx, unit::Dp(56), palette::kWhite,
      layout::Flexed(1,
                     [&](layout::Context gtx) {
                       gtx.Constraints.Min = {gtx.Constraints.Max.X, 0};
                       return layout::Flex{.Axis = layout::Vertical}.Layout(
                           gtx, layout::Rigid([&](layout::Context gtx) {
                             return oneLine(th, s.fileEditName, unit::Sp(14), font::SemiBold, palette::kBodyText, gtx);
                           }),
                           layout::Rigid([&](layout::Context gtx) {
                             return oneLine(th, s.fileEditPath, unit::Sp(12), font::Normal, palette::kSecondaryText, gtx);
                           }));
                     }),
      layout::Rigid([&](layout::Context gtx) {
        if (!dirty) return layout::Dimensions{};
        gtx.Constraints.Min = {};
        return layout::Inset{.Top = {}, .Bottom = {}, .Left = {}, .Right = unit::Dp(12)}.Layout(
            gtx, [&](layout::Context gtx) { return oneLine(th, "未保存", unit::Sp(12), font::Normal, kMark, gtx); });
      }),
      layout::Rigid([&](layout::Context gtx) {
        gtx.Constraints.Min = {};
        return layoutToolbarButton(th, fileEditSave, s.fileEditSaving ? "保存中" : "保存", gtx);
      }),
      layout::Rigid(layout::Spacer{unit::Dp(8), unit::Dp(0)}), layout::Rigid([&](layout::Context gtx) {
        gtx.Constraints.Min = {};
        gtx.Constraints.Min.X = gtx.Constraints.Max.X = gtx.Dp(unit::Dp(72));
        return layoutOutlineButton(th, fileEditClose, "关闭", gtx);
      }));
  fillRect(Rect(0, dims.Size.Y - 1, dims.Size.X, dims.Size.Y), kBarLine, gtx);
  return dims;
}

layout::Dimensions App::layoutEditorConflict(const material::Theme& th, layout::Context gtx, const snap& s) {
  return editorStrip(gtx, unit::Dp(44), kConflictFill,
                     layout::Flexed(1,
                                    [&](layout::Context gtx) {
                                      gtx.Constraints.Min = {gtx.Constraints.Max.X, 0};
                                      return oneLine(th, kConflict, unit::Sp(13), font::Normal, kConflictText, gtx);
                                    }),
                     layout::Rigid([&](layout::Context gtx) {
                       gtx.Constraints.Min = {};
                       return layoutOutlineButton(th, fileEditForce, s.fileEditSaving ? "保存中" : "仍然保存", gtx);
                     }));
}

layout::Dimensions App::layoutFileEditAsk(const material::Theme& th, layout::Context gtx) {
  if (fileEditAskNo.Clicked(gtx)) {
    fileEditAsk = false;
    fileEditThen = nullptr;
    invalidate();
    return {};
  }
  if (fileEditAskYes.Clicked(gtx)) {
    std::function<void()> then = std::exchange(fileEditThen, nullptr);
    closeEditor();
    if (then) then();
    return {};
  }
  return layoutOverlay(
      &fileEditAskScrim,
      [this] {
        fileEditAsk = false;
        fileEditThen = nullptr;
        invalidate();
      },
      [&](layout::Context gtx) {
        return layoutActionModal(
            th, "关闭编辑",
            [&](layout::Context gtx) {
              material::LabelStyle l = material::Body2(th, "有未保存的修改，确定关闭？");
              l.Color = palette::kSecondaryText;
              return l.Layout(gtx);
            },
            fileEditAskNo, fileEditAskYes, "关闭", gtx);
      },
      gtx);
}

}  // namespace korvel::desktop
