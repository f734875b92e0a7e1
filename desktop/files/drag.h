// Dragging entries of the file page onto a folder of the same listing: the payload of the
// in-window transfer, the names a drag carries and the drop verdict (files/drag.cpp), and the
// ghost that follows the pointer with its stacked icons and count badge (files/ghost.cpp).
// The gesture itself is run by App::updateFileDrag from every row and tile.
//
//   encodeDragMove("/srv/", {"a.txt", "logs"})   == "/srv\na.txt\nlogs"
//   decodeDragMove("/x//\nb\r\n\nc")             -> {"/x", {"c"}}
//   dragMoveNames({"a", "b"}, "c")               == {"c"}   // an unselected entry travels alone
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/files/files.h"
#include "desktop/kit/sheet.h"
#include "toolkit/image/image.h"
#include "toolkit/layout/layout.h"

namespace korvel::desktop {

// The MIME type of the file page's own drag.
inline constexpr const char* kDragMoveType = "application/x-korvel-file-move";

// The names a drag from `pressed` carries: the selection in its order when the pressed name is
// in it (names that are empty or hold CR or LF left out), else the pressed name alone.
std::vector<std::string> dragMoveNames(const std::vector<std::string>& sel, const std::string& pressed);
// The clean folder, then an LF and a name for every name that is not empty and holds no CR or
// LF; no LF after the last line.
std::string encodeDragMove(std::string_view folder, const std::vector<std::string>& names);
struct dragPayload {
  std::string folder;
  std::vector<std::string> names;
  friend bool operator==(const dragPayload&, const dragPayload&) = default;
};
// The payload's folder (clean) and names; the empty text gives neither, and a line that is empty
// or holds a CR is dropped whole.
dragPayload decodeDragMove(std::string_view text);
// Whether the names dragged out of folder may drop onto the listed folder `hovered`: it must be
// a listed folder and the move there must pass moveDestError.
bool dragDropAllowed(std::string_view folder, const std::vector<fileItem>& entries,
                     const std::vector<std::string>& names, const std::string& hovered);

// --- The ghost (files/ghost.cpp); sizes in pixels unless named otherwise ---

// Mixes the colour towards white by `amount` (0 to 1); alpha is kept.
NRGBA softenColor(NRGBA c, float amount);
// The count badge's square and the text's place in a w × h card for text of tw × th.
std::pair<vetra::image::Rectangle, vetra::image::Rectangle> dragCountBadge(int w, int h, int tw, int th, int padding,
                                                                           int minimum);
// The drawn part of an icon of size z: a folder's band or a file's 14 : 16 page.
vetra::image::Rectangle dragIconInk(bool folder, int size, const layout::Context& gtx);
int dragFilePixelHeight(int width, const layout::Context& gtx);
// Where an icon whose ink is `ink` goes so that the ink and the stack's spread sit centred in
// the w × h card; the slot is as large as the icon.
vetra::image::Rectangle placeDragInk(int w, int h, vetra::image::Rectangle ink, int spread);
// The slots of a file stack and a folder stack sharing the card.
std::pair<vetra::image::Rectangle, vetra::image::Rectangle> dragMixedSlots(int w, int h, int inset, int step,
                                                                           int files, int folders,
                                                                           const layout::Context& gtx);
// One entry's softened icon at the size, and that icon at (x, y).
layout::Dimensions layoutDragEntryIcon(const fileItem& e, int size, layout::Context gtx);
void drawDragIcon(const fileItem& e, int x, int y, int size, const layout::Context& gtx);
// Items stacked from the slot's corner, each `step` further right and down, the first on top.
void paintDragStackAt(const std::vector<fileItem>& items, vetra::image::Rectangle slot, int step,
                      const layout::Context& gtx);
// One stack centred in the w × h card.
void paintDragStack(const std::vector<fileItem>& items, int w, int h, int inset, int step, const layout::Context& gtx);
// The round #2A2E33 badge with the white text, centred in the card; nothing for "".
void paintDragCount(const Theme& th, int w, int h, const std::string& text, const layout::Context& gtx);

// What the ghost shows of a drag: up to three folders and three files, the first in drag order,
// and the number of names carried.
struct dragPile {
  std::vector<fileItem> folders, files;
  size_t count = 0;
};
// The pile of the names, each looked up by `find` (null: not listed, shown as a file); the walk
// stops once both kinds are full.
template <typename Find>
dragPile pickDragPile(const std::vector<std::string>& names, Find&& find) {
  dragPile p;
  p.count = names.size();
  for (const std::string& n : names) {
    if (p.folders.size() >= 3 && p.files.size() >= 3) break;
    const fileItem* e = n.empty() ? nullptr : find(n);
    if (e != nullptr && e->Dir) {
      if (p.folders.size() < 3) p.folders.push_back(*e);
    } else if (p.files.size() < 3) {
      p.files.push_back(e != nullptr ? *e : fileItem{.Name = n});
    }
  }
  return p;
}
// The card, its stacks and the badge, in a w × h card.
void paintDragPile(const Theme& th, const dragPile& pile, int w, int h, const layout::Context& gtx);

}  // namespace korvel::desktop
