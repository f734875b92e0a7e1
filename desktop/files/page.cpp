// The file page's frame: the UI state kept in step with the listing number and the edit
// sequence, the page's keys, and the three layers (column, context menu, drag ghost). The
// drag is files/drag.cpp and files/ghost.cpp, the menu files/menu.cpp, the editor
// files/editor.cpp.
#include <utility>

#include "desktop/app.h"
#include "desktop/files/ops.h"
#include "toolkit/io/input/event.h"
#include "toolkit/io/key/event.h"

namespace korvel::desktop {

namespace key = vetra::io::key;

layout::Dimensions App::layoutFilePage(const material::Theme& th, layout::Context gtx, const snap& s) {
  syncFileUI(s);
  takeFileKeys(gtx, s);
  if (s.fileEditOn) {
    if (fileEditClose.Clicked(gtx)) dismissEditor(*s.fileEditBody);
    if (fileEditSave.Clicked(gtx) && canSaveEditor(s) && editorDirty(*s.fileEditBody)) saveFileEditor(fileEditEd.Text());
  }
  const bool editing = editorOpen();
  if (editing) {
    clearFileDrag();
    clearFileBox();
    closeFileMenu();
  }
  fileMenuOpened = false;
  if (!fileMenuOn) {
    readPress(&fileMenuScrim, gtx);
    readPress(&fileMenuPlate, gtx);
  }
  filePageSize = gtx.Constraints.Max;
  beginFileDragFrame();
  // An open menu has the keyboard as the overlays have it: Tab walks only its commands, Escape
  // (taken above) closes it, and no key reaches the bar or the entries behind it.
  const bool menuKeys = fileMenuOn && !editing;
  const layout::Dimensions page = layout::Stack{.Alignment = layout::NW}.Layout(
      gtx,
      layout::Expanded([&](layout::Context gtx) {
        if (menuKeys) gtx = gtx.WithoutKeys();
        return layout::Flex{.Axis = layout::Vertical}.Layout(
            gtx,
            layout::Rigid([&](layout::Context gtx) {
              layout::Dimensions d = layoutFileBar(th, gtx, s);
              fileChrome = d.Size.Y;
              return d;
            }),
            layout::Rigid([&](layout::Context gtx) {
              layout::Dimensions d = layoutFileProgress(th, gtx, s);
              fileChrome += d.Size.Y;
              return d;
            }),
            layout::Flexed(1, [&](layout::Context gtx) {
              return editing ? layoutFileEditor(th, gtx, s) : layoutFileTable(th, gtx, s);
            }));
      }),
      layout::Expanded([&](layout::Context gtx) {
        return editing ? layout::Dimensions{} : layoutFileMenu(th, gtx.FocusScope(), s);
      }),
      layout::Expanded([&](layout::Context gtx) {
        return editing ? layout::Dimensions{} : layoutFileDragGhost(th, gtx, s);
      }));
  endFileDragFrame();
  return page;
}

void App::syncFileUI(const snap& s) {
  if (s.filePath != fileCrumbFor) {
    fileCrumbFor = s.filePath;
    fileCrumbs.Position.First = 1048576;
    fileCrumbs.Position.Offset = 0;
  }
  // A new listing is asked for: the selection and what was opened on the old one go. While it
  // loads, the old entries are drawn inert, so nothing opens on them.
  if (s.fileSeq != fileSeenSeq) {
    fileSeenSeq = s.fileSeq;
    clearFileSel();
    fileAnchor.clear();
    clearFileClick();
    closeFileListingUI();
  }
  // It arrived: what was opened meanwhile (the bar's menu) was opened on the listing it replaces.
  if (!fileShownList.sameAs(s.fileEntries)) {
    fileShownList = s.fileEntries;
    closeFileListingUI();
  }
  if (s.fileEditSeq != fileEditSeen) {
    fileEditSeen = s.fileEditSeq;
    // Untouched when equal, so a save of exactly this text keeps the caret and the undo history.
    if (fileEditEd.Text() != *s.fileEditBody) fileEditEd.SetText(*s.fileEditBody);
  }
}

void App::closeFileListingUI() {
  clearFileDrag();
  clearFileBox();
  closeFileMenu();
  fileMkdirOn = fileNewTxtOn = fileRenameOn = fileDeleteOn = fileMoveOn = filePropOn = false;
}

bool App::editorOpen() {
  std::lock_guard lock(mu);
  return fileEditOn;
}

void App::closeFileMenu() {
  if (!fileMenuOn) return;
  fileMenuOn = false;
  invalidate();
}

void App::clearFileBox() {
  fileBoxOn = fileBoxHot = fileBoxAdd = false;
  fileBoxBase.clear();
}

void App::clearFileClick() {
  fileClickName.clear();
  fileClickAt = {};
}

bool App::canSaveEditor(const snap& s) const {
  return !s.fileEditLoading && !s.fileEditSaving && !s.fileBusy && s.fileEditErr.empty();
}

void App::setFileSel(std::vector<std::string> names) {
  fileSel = std::move(names);
  fileSelSet.clear();
  fileSelSet.insert(fileSel.begin(), fileSel.end());
}

void App::clearFileSel() {
  fileSel.clear();
  fileSelSet.clear();
}

// --- Keys ---

bool fileListKeysOpen(const fileKeys& k) {
  return !(k.editor || k.editAsk || k.mkdir || k.newTxt || k.rename || k.del || k.prop || k.move || k.menu);
}

const fileItem* fileByName(const std::vector<fileItem>& entries, std::string_view name) {
  for (const fileItem& e : entries) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

namespace {

// Exactly one name is selected, and it names a listed entry.
bool oneListed(const fileKeys& k) {
  return k.sel && k.sel->size() == 1 && !(*k.sel)[0].empty() && k.entries && fileByName(*k.entries, (*k.sel)[0]);
}

}  // namespace

int fileShortcutFor(std::string_view name, key::Modifiers mods, const fileKeys& k) {
  if (name == key::NameEscape) {
    if (k.editAsk) return 1;
    if (k.move) return 2;
    if (k.prop) return 3;
    if (k.del) return 4;
    if (k.rename) return 5;
    if (k.mkdir) return 6;
    if (k.newTxt) return 7;
    if (k.menu) return 8;
    if (k.editor) return 9;
    return 0;
  }
  if (!fileListKeysOpen(k)) return 0;
  const key::Modifiers none{};
  if (name == "F5" && mods == none) return k.loading ? 0 : 10;
  if (name == key::NameUpArrow && mods == key::ModAlt) return parentRemote(k.path).second ? 11 : 0;
  if (name == "F2" && mods == none) return !k.loading && !k.busy && oneListed(k) ? 12 : 0;
  if ((name == key::NameReturn || name == key::NameEnter) && mods == none) return oneListed(k) ? 14 : 0;
  if (name == "N" && mods == (key::ModCtrl | key::ModShift)) return !k.loading && !k.busy ? 13 : 0;
  return 0;
}

fileKeys App::fileKeyState(const snap& s) const {
  return {.editor = s.fileEditOn,
          .editAsk = fileEditAsk,
          .mkdir = fileMkdirOn,
          .newTxt = fileNewTxtOn,
          .rename = fileRenameOn,
          .del = fileDeleteOn,
          .prop = filePropOn,
          .move = fileMoveOn,
          .menu = fileMenuOn,
          .loading = s.fileLoading,
          .busy = s.fileBusy,
          .path = s.filePath,
          .sel = &fileSel,
          .entries = &*s.fileEntries};
}

void App::takeFileKeys(layout::Context gtx, const snap& s) {
  const fileKeys k = fileKeyState(s);
  std::vector<vetra::io::input::Filter> filters;
  filters.push_back(key::Filter{.Name = std::string(key::NameEscape)});
  if (s.fileEditOn && !s.fileEditLoading && s.fileEditErr.empty()) {
    filters.push_back(key::Filter{.Required = key::ModCtrl, .Name = "S"});
    filters.push_back(key::Filter{.Focus = &fileEditEd, .Name = std::string(key::NameTab)});
  }
  if (fileListKeysOpen(k)) {
    for (const char* n : {"F5", "F2", "⏎", "⌤"}) filters.push_back(key::Filter{.Name = n});
    filters.push_back(key::Filter{.Required = key::ModAlt, .Name = std::string(key::NameUpArrow)});
    filters.push_back(key::Filter{.Required = key::ModCtrl | key::ModShift, .Name = "N"});
  }
  while (auto ev = gtx.Source.Event(std::span<const vetra::io::input::Filter>(filters))) {
    const auto* e = std::get_if<key::Event>(&*ev);
    if (!e || e->State != key::Press) continue;
    if (e->Name == "S") {
      if (s.fileEditLoading || s.fileEditSaving || s.fileBusy || !s.fileEditErr.empty()) continue;
      if (editorDirty(*s.fileEditBody)) saveFileEditor(fileEditEd.Text());
    } else if (e->Name == key::NameTab) {
      // Taken so that the focus stays in the editor; it inserts nothing.
    } else {
      applyFileShortcut(fileShortcutFor(e->Name, e->Modifiers, k), s);
    }
  }
}

void App::applyFileShortcut(int action, const snap& s) {
  bool* flag = nullptr;
  switch (action) {
    case 1: flag = &fileEditAsk; break;
    case 2: flag = &fileMoveOn; break;
    case 3: flag = &filePropOn; break;
    case 4: flag = &fileDeleteOn; break;
    case 5: flag = &fileRenameOn; break;
    case 6: flag = &fileMkdirOn; break;
    case 7: flag = &fileNewTxtOn; break;
    case 8: closeFileMenu(); return;
    case 9: dismissEditor(*s.fileEditBody); return;
    case 10: go([this] { reloadFiles(); }); return;
    case 11:
      if (auto [parent, ok] = parentRemote(s.filePath); ok) go([this, parent] { openFilePath(parent); });
      return;
    case 12:
      if (fileSel.size() != 1) return;
      fileRenameTarget = fileSel[0];
      fileNameFolder = s.fileListPath;
      fileNameEd.SetText(nameFieldText(fileSel[0]));
      fileRenameOn = true;
      invalidate();
      return;
    case 13:
      fileNameFolder = s.fileListPath;
      fileNameEd.SetText("");
      fileMkdirOn = true;
      invalidate();
      return;
    case 14:
      if (fileSel.size() != 1) return;
      if (const fileItem* e = fileByName(*s.fileEntries, fileSel[0])) openFileEntry(e->Name, e->Dir, e->Size, s);
      return;
    default: return;
  }
  *flag = false;
  invalidate();
}

}  // namespace korvel::desktop
