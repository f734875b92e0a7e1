// The file page's pure model: the entry record and how a remote listing becomes the sorted
// entry list; remote path arithmetic; the texts shown for sizes, times, tiles, properties and
// delete questions; the geometry of the list and tile views for hit tests and box selection;
// range selection; and the rule that tells a text file from its name. Nothing here takes a
// lock, touches the network or keeps state; `fileItems`, `cleanRemote` and `joinRemote` are
// also called by background tasks.
//
// Every remote path the file manager stores or sends is absolute and lexically clean, with "/"
// as the root:
//
//   cleanRemote("a//b/../c/")          == "/a/c"
//   joinRemote("/srv", "www")          == "/srv/www"
//   parentRemote("/srv/www")           == {"/srv", true}
//   remoteCrumbs("/srv/www")           -> ("", "/"), ("srv", "/srv"), ("www", "/srv/www")
//   formatSize(1280, false)            == "1.2 KB"
//   fileTileCols(1000, 16, 216, 8)     == {4, 236}
//   editableName(" Makefile ")         == true
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sshsess/conn.h"
#include "toolkit/image/image.h"

namespace korvel::desktop {

// One listed remote entry. A listing never holds "." or ".." and is ordered folders first, then
// by lower-cased name in byte order.
struct fileItem {
  std::string Name{};
  bool Dir = false;
  int64_t Size = 0;
  // The epoch when the listing gave no time.
  std::chrono::system_clock::time_point ModTime{};
  friend bool operator==(const fileItem&, const fileItem&) = default;
};

// One breadcrumb: its label and the clean absolute path it opens.
struct remoteCrumb {
  std::string Label{};
  std::string Path{};
  friend bool operator==(const remoteCrumb&, const remoteCrumb&) = default;
};

// One line of the properties dialog.
struct filePropLine {
  std::string Label{};
  std::string Value{};
  friend bool operator==(const filePropLine&, const filePropLine&) = default;
};

// The visible part of the entry list as the list and tile views lay it out, in pixels of the
// list area. In the tile view the list's first element is a spacer `top` pixels high (when
// `top` > 0), then one element per row of `cols` tiles; `first` counts the spacer. The row
// view fills only `first`, `offset` and `pitch` (its row height); element i is entry i.
struct fileGrid {
  bool tile = false;
  int cols = 0;    // tiles per row
  int first = 0;   // the first visible list element
  int offset = 0;  // how far that element is scrolled out at the top (>= 0)
  int top = 0;     // the spacer in front of the first tile row; 0 in the row view
  int pitch = 0;   // from one row to the next: row height, or tile height plus gap
  int height = 0;  // tile height
  int left = 0;    // padding before the first tile column
  int gap = 0;     // between tile columns
  int width = 0;   // tile width
  friend bool operator==(const fileGrid&, const fileGrid&) = default;
};

// --- Listing ---

// The entries of a listing: "." and ".." dropped, and so are names that cannot be a path
// element (empty, or holding "/"), which no real entry has but which would make `joinRemote`
// name another entry than the one shown; folders first, then by lower-cased name, ties of equal
// lower-cased names by byte order, so that a folder lists the same way on every reload.
std::vector<fileItem> fileItems(std::vector<sshsess::FileInfo> listing);

// --- Remote paths ---

// The path made absolute and lexically clean: repeated slashes become one, "." elements go,
// ".." removes the element before it (and stays at the root), no trailing slash; "" and "."
// give "/".
std::string cleanRemote(std::string_view path);
// The name inside the folder, cleaned; an empty name gives the folder itself.
std::string joinRemote(std::string_view folder, std::string_view name);
// The clean path without its last element; ("/", false) for the root.
std::pair<std::string, bool> parentRemote(std::string_view path);
// The root crumb (empty label, "/"), then one crumb per element of the clean path.
std::vector<remoteCrumb> remoteCrumbs(std::string_view path);
// The root crumb's label: the trimmed title ("主机" when blank), with "（" detail "）" when the
// trimmed detail is not blank.
std::string fileServerLabel(std::string_view title, std::string_view detail);

// --- Texts ---

// "—" for a folder or a negative size; "%d B", "%.1f KB", "%.1f MB" or "%.2f GB" (ties of the
// last digit to even).
std::string formatSize(int64_t bytes, bool dir);
// "—" for the zero time (the epoch); else the local "YYYY-MM-DD hh:mm".
std::string formatMod(std::chrono::system_clock::time_point t);
// A tile's second line: "文件夹", or the kind ("文本" or "文件"), "  ·  " and the size.
std::string fileTileMeta(const fileItem& e);
// The properties dialog's five lines for the menu's target name and the selection.
std::vector<filePropLine> filePropLines(std::string_view folder, const std::vector<fileItem>& entries,
                                        std::string_view menuName, const std::vector<std::string>& selected);
std::vector<filePropLine> entryPropLines(std::string_view folder, const fileItem& e);
std::vector<filePropLine> dirPropLines(std::string_view folder);
std::vector<filePropLine> selectionPropLines(std::string_view folder, const std::vector<fileItem>& entries,
                                             const std::vector<std::string>& selected);
// The delete dialog's question for the names of `folder`; a name not listed counts as a file.
// It names what goes by its whole path, or the folder it goes from: the page may show another
// folder's path in its bar by then.
//   deleteConfirm("/home/u", {{"docs", true}}, {"docs"})
//     == "确定删除文件夹「/home/u/docs」？将删除整个文件夹及其内容。"
std::string deleteConfirm(std::string_view folder, const std::vector<fileItem>& entries,
                          const std::vector<std::string>& names);
// The first listed entry of each name, for looking up many names at once; it points into the
// listing, which must outlive it.
using fileNameIndex = std::unordered_map<std::string_view, const fileItem*>;
fileNameIndex fileIndexOf(const std::vector<fileItem>& entries);
// deleteConfirm over an index of the listing.
std::string deleteConfirmIn(std::string_view folder, const fileNameIndex& listed, const std::vector<std::string>& names);

// --- Geometry (pixels) ---

// Columns and tile width for an available width, side padding, minimum tile width and gap.
std::pair<int, int> fileTileCols(int width, int padding, int minTile, int gap);
// Whether the point lies on one of the n entries.
bool fileBoxHits(int n, int x, int y, const fileGrid& g);
// The tile view's case of fileBoxHits (the grid's `tile` is not read): gaps hit nothing.
bool fileTileHit(int n, const fileGrid& g, int x, int y);
// Tile k's rectangle; the zero rectangle for a grid without tiles or k < 0.
vetra::image::Rectangle fileTileRect(int k, const fileGrid& g);
// The rectangle between two points, at least 1 px on each axis.
vetra::image::Rectangle dragRect(vetra::image::Point p, vetra::image::Point q);
// The names of the entries whose rows or tiles overlap the box (touching edges do not), in
// entry order.
std::vector<std::string> fileNamesInBox(const std::vector<fileItem>& entries, vetra::image::Rectangle box,
                                        const fileGrid& g);

// --- Selection ---

// Every name from the anchor's to the clicked name's index inclusive, in list order (a name
// listed twice counts at its later index); the clicked name alone when either is not listed.
std::vector<std::string> rangeSelect(const std::vector<fileItem>& entries, std::string_view anchor,
                                     std::string_view clicked);

// --- Text files ---

// The trimmed, lower-cased name ends in ".log".
bool isLogName(std::string_view name);
// Whether the editor opens a file of this name and lists call it "文本": a log, one of the
// whole names (Makefile, ...), a dotfile of a listed stem (.env.local: env) or a listed
// extension (after the last dot), all compared trimmed and lower-cased.
bool editableName(std::string_view name);

namespace detail {
// The three tables of editableName, built once: 51 extensions, 7 whole names, 12 dotfile stems.
const std::unordered_set<std::string_view>& textFileExts();
const std::unordered_set<std::string_view>& textFileNames();
const std::unordered_set<std::string_view>& textDotStems();
}  // namespace detail

}  // namespace korvel::desktop
