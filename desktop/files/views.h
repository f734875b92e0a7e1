// The file page's views: the per-index input record of rows and tiles, the key-state record the
// page's shortcuts are judged by, and the free drawing and input helpers of the page (icons, the
// chevron of the breadcrumbs, clipped texts, the selection box, press areas). Everything runs on
// the window's task inside a frame.
//
//   fileKeys k = app.fileKeyState(s);
//   int action = fileShortcutFor("F5", {}, k);   // 10: reload, unless loading
//   auto [primary, secondary, x, y] = readPress(&app.fileBlank, gtx);
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/files/files.h"
#include "desktop/kit/sheet.h"
#include "toolkit/gesture/gesture.h"
#include "toolkit/io/key/modifiers.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/clickable.h"

namespace korvel::desktop {

// The input state of one list index, shared by the row and the tile showing the entry there; it
// belongs to the position, not to the name.
struct fileRow {
  Clickable click;  // the whole row or tile
  Clickable name;   // a row's name area (icon, gap, text)
  int right = 0;    // tag of secondary presses, by address
  vetra::gesture::Drag drag;
  char drop = 0;  // drop-target tag, by address
  vetra::f32::Point dragAt{};
  bool tracking = false;
};

// What the page's shortcuts look at in one frame.
struct fileKeys {
  bool editor = false, editAsk = false, mkdir = false, newTxt = false, rename = false, del = false, prop = false,
       move = false, menu = false;
  bool loading = false, busy = false;
  std::string_view path;
  const std::vector<std::string>* sel = nullptr;
  const std::vector<fileItem>* entries = nullptr;
};

// No editor, dialog or menu is open.
bool fileListKeysOpen(const fileKeys& k);
// The action (0 to 14) a key press asks for.
int fileShortcutFor(std::string_view name, vetra::io::key::Modifiers mods, const fileKeys& k);
// The listed entry of that name, or null.
const fileItem* fileByName(const std::vector<fileItem>& entries, std::string_view name);

// This frame's pointer presses of the tag, drained: secondary when a press held the secondary
// button, primary for any other with the primary button; the last such press's position in
// whole pixels.
struct pressRead {
  bool primary = false, secondary = false;
  int x = 0, y = 0;
};
pressRead readPress(Tag tag, const layout::Context& gtx);
// The pointer moved further than 3 dp (in whole pixels) from the press.
bool pointerPastSlop(float fromX, float fromY, float toX, float toY, const layout::Context& gtx);
// When the click being reported began: the start of the Clickable's last press, or now.
layout::Time clickStarted(const Clickable& c, layout::Time now);

// The columns of the detail list, shared by its head and rows.
std::span<const sheetCol> fileCols();
// One ink-tight line cut with "…" at the maximum width and clipped to it.
layout::Dimensions fileClipText(const Theme& th, std::string text, NRGBA color, unit::Sp size, font::Weight weight,
                                layout::Context gtx);
// A row of cells over the columns, each clipped to its column.
layout::Dimensions layoutFileCells(std::span<const sheetCol> cols, std::span<const layout::Widget> cells,
                                   layout::Context gtx);
// The breadcrumb separator, 10 × 16 dp, stroked 1.3 px at any density.
layout::Dimensions layoutChevron(layout::Context gtx);
layout::Dimensions layoutCrumbLabel(const Theme& th, font::Weight weight, std::string text, layout::Context gtx);
// The selection box: #0071FF38 with a 1 dp #0071FF frame.
void paintFileBox(vetra::image::Point from, vetra::image::Point to, const layout::Context& gtx);
void paintBoxFrame(vetra::image::Rectangle r, int width, const layout::Context& gtx);
// A drop target's frame: four #0071FF bands of the width along the edges of (0, 0)–(w, h);
// nothing when any is not positive, 1 px when twice the width reaches w or h.
void paintDropFrame(int w, int h, int width, const layout::Context& gtx);

// --- Icons: each draws at the origin and returns its size ---
using iconFn = std::function<layout::Dimensions(layout::Context, NRGBA)>;
layout::Dimensions layoutEntryIconSlot(std::string_view name, bool dir, layout::Context gtx);
layout::Dimensions layoutEntryIcon(std::string_view name, bool dir, int size, layout::Context gtx);
layout::Dimensions layoutScaledIcon(const layout::Widget& icon, int width, layout::Context gtx);
layout::Dimensions layoutFolderIconColor(int size, NRGBA c, layout::Context gtx);
layout::Dimensions layoutFileIcon(layout::Context gtx);
layout::Dimensions layoutFileIconColor(NRGBA outline, NRGBA lines, layout::Context gtx);
layout::Dimensions layoutTextFileIcon(layout::Context gtx);
layout::Dimensions layoutTextFileIconColor(NRGBA body, NRGBA corner, NRGBA letter, layout::Context gtx);
layout::Dimensions layoutTileModeIcon(NRGBA c, layout::Context gtx);
layout::Dimensions layoutDetailModeIcon(NRGBA c, layout::Context gtx);
// A path built by the function, stroked 1.3 × 1 dp in whole pixels (at least 1 px).
void strokeIcon(NRGBA c, const std::function<void(vetra::op::clip::Path&)>& build, const layout::Context& gtx);
layout::Dimensions layoutDownloadIcon(NRGBA c, layout::Context gtx);
layout::Dimensions layoutRenameIcon(NRGBA c, layout::Context gtx);
layout::Dimensions layoutDeleteIcon(NRGBA c, layout::Context gtx);

}  // namespace korvel::desktop
