// The file page's state, in the three parts the App holds it in (desktop/app.h):
//   fileShared   what a frame reads: the App holds it under `mu`, and every snapshot copies it
//                whole (its lists are `cow`, so the copy costs a few reference counts);
//   fileLocked   under `mu` too, but no frame reads it: the session's connection and its
//                generation number;
//   fileUI       the page's widgets and its frame-to-frame memory, on the window's task only.
// The App and the snapshot inherit these, so a field reads `app.fileEntries` and
// `s.fileEntries` alike. The work on the session's connection (dial, listings, the editor's
// reads and writes, the transfers) is done by the file services of service.h.
//
//   snap s = app.snapshot();
//   for (const fileItem& e : *s.fileEntries) ...    // the listing this frame shows
//   app.setFileSel({"a.txt"});                      // fileSel and fileSelSet change together
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <unordered_set>
#include <vector>

#include "desktop/cow.h"
#include "desktop/files/drag.h"
#include "desktop/files/files.h"
#include "desktop/files/service.h"
#include "desktop/files/views.h"
#include "desktop/kit/field.h"
#include "sshsess/conn.h"
#include "toolkit/image/image.h"
#include "toolkit/layout/layout.h"
#include "toolkit/widget/clickable.h"
#include "toolkit/widget/editor.h"
#include "toolkit/widget/scrollbar.h"

namespace korvel::desktop {

namespace widget = vetra::widget;

// The transfer panel's status line, whether a record shows the panel, and its bar of `done` of
// `total` over the full width (files/progress.cpp).
std::string fileProgressTitle(const fileProgress& p);
// The transfer has ended and some of it failed: the record keeps its error lines.
bool fileProgressEnded(const fileProgress& p);
bool fileProgressShown(const fileProgress* p);
layout::Dimensions layoutUploadBar(int64_t done, int64_t total, layout::Context gtx);

// What a frame reads of the file page: the session's host, folder and listing, the move
// dialog's browser, the transfer panel and the editor's file.
struct fileShared {
  bool fileOn = false;
  std::string fileTitle;
  std::string fileDetail;
  std::string filePath;
  cow<std::vector<fileItem>> fileEntries;
  // The folder fileEntries was read from. While a listing of another folder loads, filePath is
  // already that folder and the entries still this one's: whatever is pressed on them acts here.
  std::string fileListPath;
  std::string fileErr;
  bool fileLoading = false;
  bool fileBusy = false;
  // Numbers the listing: a listing is stored only while it is unchanged.
  int64_t fileSeq = 0;
  std::string fileMovePath;
  cow<std::vector<std::string>> fileMoveDirs;
  std::string fileMoveErr;
  bool fileMoveLoading = false;
  int64_t fileMoveEpoch = 0;
  std::shared_ptr<const fileProgress> fileUpload;  // absent: no transfer panel
  bool fileEditOn = false;
  std::string fileEditName;
  std::string fileEditPath;
  cow<std::string> fileEditBody;
  std::string fileEditErr;
  bool fileEditLoading = false;
  bool fileEditSaving = false;
  int64_t fileEditSeq = 0;
  // A save found the server's file changed since the editor read or last wrote it, and wrote
  // nothing: the editor's banner says so and offers "仍然保存".
  bool fileEditConflict = false;
};

// The file session as the tasks see it: the connection, the session's generation number and
// the host it was opened for. The work on the connection is the file services' (service.h).
struct fileLocked {
  std::shared_ptr<sshsess::Conn> fileConn;
  int64_t fileGen = 0;
  uint64_t fileHost = 0;
  // The editor's file as the server listed it when the editor last read or wrote it (size and
  // modification time, links followed); a save first compares the server's file with it.
  // Absent when it could not be learnt: the save then writes without comparing.
  std::optional<fileStamp> fileEditStamp;
};

// The file page's widgets and what its frames keep (window's task only).
struct fileUI {
  // The file page's dialogs, opened by the file page and closed by their own buttons or a page
  // switch.
  bool fileNewTxtOn = false, fileMkdirOn = false, fileRenameOn = false, fileDeleteOn = false, filePropOn = false,
       fileMoveOn = false, fileEditAsk = false;
  // The context menu, selection (names in the order selected) with its anchor for Shift
  // ranges, the click remembered for double clicks, and the box selection with the selection it
  // started from; all cleared by resetFileUI.
  bool fileMenuOn = false;
  std::vector<std::string> fileSel;
  std::string fileAnchor;
  std::string fileClickName;
  layout::Time fileClickAt{};
  bool fileBoxOn = false, fileBoxHot = false, fileBoxAdd = false;
  std::vector<std::string> fileBoxBase;
  // A file drag in progress: its point in the file page's coordinates, and the page's size in
  // its last frame (zero before it was ever drawn).
  bool fileDragArmed = false;
  vetra::image::Point fileDragPt{}, filePageSize{};
  widget::Editor fileNameEd, fileMoveEd;
  widget::List fileList, fileMoveList, fileCrumbs;
  // The page's frame (files/page.cpp): the listing number and path the UI last acted on, the
  // edit sequence last seen and focused, and the height of the bar and progress panel.
  int64_t fileSeenSeq = 0, fileEditSeen = 0, fileEditFocused = 0;
  std::string fileCrumbFor;
  int fileChrome = 0;
  // The listing the page last showed: when another replaces it, the menu and the dialogs
  // opened on it close.
  cow<std::vector<fileItem>> fileShownList;
  widget::Editor fileEditEd;
  widget::Clickable fileEditSave, fileEditClose, fileEditForce;
  // The unsaved-changes question's buttons and scrim tag, and the step it holds for "关闭"
  // (a crumb click, page or team switch, logout; empty when raised by the editor's close).
  widget::Clickable fileEditAskYes, fileEditAskNo;
  int fileEditAskScrim = 0;
  std::function<void()> fileEditThen;
  // editorDirty's last answer, kept while the widget's text version and the body are the same:
  // the body is held, so no other text can take its address meanwhile.
  struct editorDirtyMemo {
    cow<std::string> body;
    uint64_t version = 0;
    bool dirty = false;
    bool set = false;
  } fileEditDirtyMemo;
  bool fileMenuOpened = false;
  int fileMenuX = 0, fileMenuY = 0;
  std::string fileMenuName;
  int fileMenuScrim = 0, fileMenuPlate = 0;
  // True: the list view; false (the start of every run): tiles. Kept across hosts and pages.
  bool fileListMode = false;
  std::string fileRenameTarget;
  // The folder the name dialogs act in: that of the listing they were opened on.
  std::string fileNameFolder;
  // The names of fileSel as a set, for membership tests that cost nothing per listed entry; every
  // change of fileSel goes through setFileSel or clearFileSel.
  std::unordered_set<std::string> fileSelSet;
  // Per list index, never shrunk; a deque so that the tags' addresses stay put as it grows.
  std::deque<fileRow> fileRows;
  // The list indices the views drew in this frame so far, [first, second).
  std::pair<int, int> fileDrawing{0, 0};
  std::deque<widget::Clickable> fileCrumbBtns;
  widget::Clickable fileViewTileBtn, fileViewListBtn, fileRetry;
  int fileBarHit = 0, fileBlank = 0, fileHeadHit = 0, fileBoxTag = 0;
  uint16_t fileBoxPid = 0;
  float fileBoxFromX = 0, fileBoxFromY = 0;
  vetra::image::Point fileBoxAt{}, fileBoxTo{};
  // The entry drag (files/drag.cpp): the entry pressed (empty: no drag), the folder shown at the
  // press and at arming, the names carried with a set of them for the fade, the folder under
  // the pointer and the one that takes the drop, and when the drag was armed (the ghost's fade).
  // fileDragSeen: the pressed entry's record was updated in this frame; fileDragDropped: an
  // armed drag's button came up in this frame; fileDragTransfer: a row saw the drop's request or
  // cancel in this frame.
  std::string fileDragFrom, fileDragPath, fileDragHover, fileDragOver;
  std::vector<std::string> fileDragNames;
  std::unordered_set<std::string> fileDragSet;
  layout::Time fileDragArmedAt{};
  bool fileDragSeen = false, fileDragDropped = false, fileDragTransfer = false;
  // The drop verdict for the hovered folder, worked out again only when the listing, the folder
  // or the drag (fileDragEpoch, counted by each arming) changed; the same for the ghost's pile.
  int64_t fileDragEpoch = 0, fileDragVerdictEpoch = -1, fileDragPileEpoch = -1;
  cow<std::vector<fileItem>> fileDragVerdictFor, fileDragPileFor;
  std::string fileDragVerdictHover, fileDragVerdictPath;
  bool fileDragVerdict = false;
  dragPile fileDragPile;
  // The context menu's commands (files/menu.cpp).
  widget::Clickable fileMenuDown, fileMenuRename, fileMenuDelete;
  widget::Clickable fileMenuUpload, fileMenuNewTxt, fileMenuMkdir, fileMenuMove, fileMenuProp, fileMenuRefresh;
  // The name, delete and properties dialogs (files/dialogs.cpp): the name field's press tag, the
  // buttons, the scrims' tags, and the properties lines stored by the menu's "属性".
  int fileNameHit = 0;
  widget::Clickable fileMkdirSave, fileMkdirCancel, fileNewTxtSave, fileNewTxtCancel, fileRenameSave, fileRenameCancel,
      fileDeleteOK, fileDeleteCancel, filePropClose;
  int fileMkdirScrim = 0, fileNewTxtScrim = 0, fileRenameScrim = 0, fileDeleteScrim = 0, filePropScrim = 0;
  std::vector<filePropLine> filePropLines;
  // The move dialog's entries (only Name and Dir), their clean source folder, the browser's
  // latest request number and the folder it shows (files/ops.cpp).
  std::vector<fileItem> fileMoveItems;
  std::string fileMoveSrc;
  int64_t fileMoveWant = 0;
  std::string fileMoveFor;
  // The move dialog's widgets (files/move.cpp): the field's press tag, one clickable per browser
  // row (a deque, grown on demand and never shrunk, so the tags' addresses stay put), the
  // buttons and the scrim's tag.
  int fileMoveHit = 0, fileMoveScrim = 0;
  std::deque<widget::Clickable> fileMoveRows;
  widget::Clickable fileMoveOK, fileMoveCancel, fileMoveUp;
  // One name index per listing, for the menu's and the delete dialog's lookups (files/menu.cpp),
  // and the delete question for the selection it was last worded for.
  cow<std::vector<fileItem>> fileIndexFor;
  fileNameIndex fileIndex;
  std::vector<std::string> fileDeleteAskSel;
  std::string fileDeleteAsk;
};

}  // namespace korvel::desktop
