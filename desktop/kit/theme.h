// The desktop's one material theme and its font collection.
//
// The collection is, in this order: a system CJK face (the first file of `cjkFontPaths` that
// yields faces), the toolkit's built-in faces, and the serif display faces of the first group
// of `displayFontGroups` that yields any, renamed to the family "Korvel" for the wordmark. The
// shaper keeps falling back to the system's fonts for anything else. Both searches run once per
// process (`loadCJK`, `loadDisplay`), an empty result included; a missing or broken font file is
// skipped without a message.
//
// The lists name the fonts of several desktop systems. Only absolute paths of this system are
// tried: a path such as "C:\Windows\Fonts\msyh.ttc" is not absolute here and would otherwise be
// looked up relative to the working folder, so it is skipped without being opened.
//
//   std::unique_ptr<material::Theme> th = desktop::NewTheme();   // once, on the window's task
//   bool wordmark = !desktop::loadDisplay().empty();
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/font/font.h"
#include "toolkit/widget/material/theme.h"

namespace korvel::desktop {

namespace font = vetra::font;

// The family the display faces are filed under.
inline constexpr const char* kDisplayFamily = "Korvel";

// The palette the pages share, each colour named for its role: body text, the accent (buttons,
// links, selections) with its shade on hover or focus, secondary and disabled text, the error
// and success colours, the field border, the placeholder, the modal scrim, and white; then the
// greys and fills of lists, sheets, menus and pop-ups, and the file icons' colours. A shade that
// only one page uses stays beside that page's code as a named constant.
namespace palette {
using vetra::widget::material::NRGBA;
inline constexpr NRGBA kWhite{0xff, 0xff, 0xff, 0xff};
inline constexpr NRGBA kBodyText{0x22, 0x22, 0x22, 0xff};
inline constexpr NRGBA kAccent{0x00, 0x71, 0xff, 0xff};
inline constexpr NRGBA kAccentHover{0x00, 0x66, 0xe6, 0xff};
inline constexpr NRGBA kSecondaryText{0x66, 0x66, 0x66, 0xff};
inline constexpr NRGBA kDisabledText{0xa0, 0xa0, 0xa0, 0xff};
inline constexpr NRGBA kError{0xd3, 0x2f, 0x2f, 0xff};
inline constexpr NRGBA kSuccess{0x1a, 0x9b, 0x5c, 0xff};
inline constexpr NRGBA kFieldBorder{0xdd, 0xdd, 0xdd, 0xff};
inline constexpr NRGBA kPlaceholder{0x22, 0x22, 0x22, 0xbb};
inline constexpr NRGBA kModalScrim{0x00, 0x00, 0x00, 0x55};
// Rules under titles and heads, and the border of quiet surfaces.
inline constexpr NRGBA kRule{0xd4, 0xd9, 0xe1, 0xff};
// The line between the rows of a list and under a tool bar.
inline constexpr NRGBA kRowLine{0xee, 0xf2, 0xf7, 0xff};
// Quiet text: cells, plain names, quiet actions before they are hovered.
inline constexpr NRGBA kMutedText{0x6c, 0x75, 0x7d, 0xff};
// Column heads and small labels.
inline constexpr NRGBA kLabelText{0x4f, 0x4f, 0x4f, 0xff};
// The text of a menu's or a pop-up's choices.
inline constexpr NRGBA kChoiceText{0x33, 0x33, 0x33, 0xff};
// Text and hints that cannot be chosen now.
inline constexpr NRGBA kOffText{0xb0, 0xb0, 0xb0, 0xff};
// A line or a mark that is switched off.
inline constexpr NRGBA kOffLine{0xa8, 0xa8, 0xa8, 0xff};
// The fill of a row or a choice under the pointer.
inline constexpr NRGBA kHoverFill{0xf8, 0xf8, 0xf8, 0xff};
// The soft fill of a button, a menu item or a strip under the pointer.
inline constexpr NRGBA kSoftFill{0xf4, 0xf7, 0xfb, 0xff};
// The fill of a selected row or choice.
inline constexpr NRGBA kSelectedFill{0xe8, 0xf2, 0xff, 0xff};
// The background of a sheet's or a table's head row.
inline constexpr NRGBA kHeadFill{0xf8, 0xf9, 0xfa, 0xff};
// The border of cards and pop-up fields.
inline constexpr NRGBA kCardBorder{0xd8, 0xdc, 0xe3, 0xff};
// The shadow under menus, pop-ups and dragged tiles.
inline constexpr NRGBA kShadow{0x00, 0x00, 0x00, 0x18};
// The gold of the wordmark's "K" and of its hover.
inline constexpr NRGBA kGold{0xf6, 0xc4, 0x53, 0xff};
// The file icons: a folder; a plain file's outline and lines; a text file's body and corner.
inline constexpr NRGBA kFolder{0xf0, 0xb4, 0x29, 0xff};
inline constexpr NRGBA kFileOutline{0x9a, 0xa0, 0xa6, 0xff};
inline constexpr NRGBA kFileLines{0xc5, 0xcb, 0xd3, 0xff};
inline constexpr NRGBA kTextFileBody{0x5c, 0x6e, 0x82, 0xff};
inline constexpr NRGBA kTextFileCorner{0xe8, 0xee, 0xf5, 0xff};
}  // namespace palette

// Tried in order; the first file that yields faces wins.
extern const std::vector<std::string> cjkFontPaths;
// Tried group by group; within a group every file in order (bold first); the first group that
// yields at least one face wins.
extern const std::vector<std::vector<std::string>> displayFontGroups;

// The desktop's theme: the toolkit's theme with the palette's white, body text, accent and white
// (background, foreground, contrast background and contrast foreground), 16 sp text and a
// shaper over the collection described above.
std::unique_ptr<vetra::widget::material::Theme> NewTheme();

// The CJK faces and the display faces, found once per process.
const std::vector<font::FontFace>& loadCJK();
const std::vector<font::FontFace>& loadDisplay();

// The faces of one display font file, each with the family "Korvel" (style and weight kept);
// none when the file cannot be read or parsed.
std::vector<font::FontFace> parseDisplayFile(const std::string& path);

// The faces whose family name does not begin with "."; the list unchanged when that leaves none.
std::vector<font::FontFace> visibleFaces(std::vector<font::FontFace> faces);

namespace detail {

// Font files read so far by this process (only files that could be opened count).
extern std::atomic<int> fontFileReads;

// The searches behind loadCJK and loadDisplay, over the given lists, without caching.
std::vector<font::FontFace> findCJK(const std::vector<std::string>& paths);
std::vector<font::FontFace> findDisplay(const std::vector<std::vector<std::string>>& groups);

// The collection: the CJK faces, then the built-in faces, then the display faces.
std::vector<font::FontFace> fontCollection(const std::vector<font::FontFace>& cjk,
                                           const std::vector<font::FontFace>& display);
// The theme over that collection.
std::unique_ptr<vetra::widget::material::Theme> newTheme(const std::vector<font::FontFace>& cjk,
                                                        const std::vector<font::FontFace>& display);

}  // namespace detail

}  // namespace korvel::desktop
