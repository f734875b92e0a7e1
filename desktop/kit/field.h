// Drawing kit: rounded rectangles, buttons, card surfaces, rules, and the input fields (round
// form fields with the password eye, and the toolbar search box).
//
// Every function runs on the window's task inside a frame; the caller owns the state (the
// `Clickable`, the `Editor`, the press tag, the visible flag) and reads the clicks and the
// editor's events itself. Controls take their hover look while hovered, or while they hold the
// key focus of an enabled source (`hoveredOrFocused`); the avatar reacts to hovering only.
//
//   if (app.loginBtn.Clicked(gtx)) submit();
//   layoutPrimaryButton(th, app.loginBtn, "登录", gtx);
//   layoutRoundInput(th, app.emailEd, &app.loginEmailHit, "邮箱", gtx);
//   layoutRoundPasswordInput(th, app.passEd, &app.loginPassHit, app.loginPassReveal,
//                            app.loginPassVisible, "密码", gtx);
//   layoutSearchBox(th, app.searchEd, &app.searchHit, "搜索主机", gtx);
//
// A field's press area covers its inner area beneath the editor, so a press above or below the
// text line focuses the editor; the editor takes presses on its own line itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/kit/ink.h"
#include "toolkit/f32/f32.h"
#include "toolkit/image/image.h"
#include "toolkit/io/event/tag.h"
#include "toolkit/layout/layout.h"
#include "toolkit/widget/clickable.h"
#include "toolkit/widget/editor.h"
#include "toolkit/widget/material/theme.h"

namespace korvel::desktop {

using Theme = vetra::widget::material::Theme;
using vetra::io::event::Tag;
using vetra::widget::Clickable;
using vetra::widget::Editor;

// --- Painters (pixels) ---

// A plain rectangle.
void fillRect(vetra::image::Rectangle r, NRGBA fill, const layout::Context& gtx);
// A rounded rectangle with one radius at every corner.
void fillRoundedRect(vetra::image::Rectangle r, int radius, NRGBA fill, const layout::Context& gtx);
// A rounded rectangle with an inner border: the border colour's shape, the fill inset by the
// width over it (radius less the width, not below 0). A transparent black border or a width of
// 0 or less fills once.
void paintRoundedRect(vetra::image::Rectangle r, int radius, int borderWidth, NRGBA fill, NRGBA border,
                      const layout::Context& gtx);
// One straight stroked segment.
void strokeLine(NRGBA color, float width, vetra::f32::Point from, vetra::f32::Point to, const layout::Context& gtx);

// Hovered, or focused while the source is enabled.
bool hoveredOrFocused(const Clickable& c, const layout::Context& gtx);
// Holds the keyboard focus while the source is enabled; hovering aside.
bool keyFocused(const Clickable& c, const layout::Context& gtx);
// The keyboard focus mark of a pop-up's entry: a ring 2 dp wide (2 pixels at least) in the brand
// blue just inside r, rounded by radius. Entries mark hovering with a pale fill; the pale fill
// alone does not show on white (about 1.07:1), so focus gets this ring, and both may show.
void strokeFocusRing(vetra::image::Rectangle r, int radius, const layout::Context& gtx);

// --- Buttons ---

// A 40 dp pill over the full width with an ink-centred 14 sp label; a label too wide for the
// button less 16 dp on each side starts at the left padding and is clipped at the right edge.
layout::Dimensions layoutPillButton(const Theme& th, Clickable& btn, std::string text, NRGBA fill, bool border,
                                    NRGBA hoverFill, NRGBA label, layout::Context gtx);
layout::Dimensions layoutPrimaryButton(const Theme& th, Clickable& btn, std::string text, layout::Context gtx);
layout::Dimensions layoutCancelButton(const Theme& th, Clickable& btn, std::string text, layout::Context gtx);
// 32 dp high, full width, 6 dp corners, a centred 13 sp label.
layout::Dimensions layoutOutlineButton(const Theme& th, Clickable& btn, std::string text, layout::Context gtx);
// A 12 sp text without background, red while hovered or focused.
layout::Dimensions layoutQuietButton(const Theme& th, Clickable& btn, std::string text, layout::Context gtx);
// A 44 dp circle with the initial centred.
layout::Dimensions layoutAvatar(const Theme& th, Clickable& btn, std::string initial, layout::Context gtx);

// --- Surfaces, text and lines ---

// The content on a white card with a 1 dp #DDDDDD border; the content is clipped to the inside.
layout::Dimensions layoutSurface(const layout::Widget& content, float radiusDp, layout::Context gtx);
// The login card: 380 dp wide (the available width less 48 dp when that is smaller and positive).
layout::Dimensions layoutLoginCard(const layout::Widget& content, layout::Context gtx);
// Text centred over the full width, wrapped onto as many lines as it needs, or at most maxLines
// (the label's own truncation beyond) when that is positive.
layout::Dimensions layoutCenteredText(const Theme& th, std::string text, NRGBA color, font::Weight weight,
                                      unit::Sp size, layout::Context gtx, int maxLines = 0);
// A full-width line 1 dp (at least 1 px) high.
layout::Dimensions layoutRule(NRGBA color, layout::Context gtx);
layout::Dimensions layoutHairline(layout::Context gtx);
// A vertical gap for a column Flex.
layout::FlexChild gap(float heightDp);

// --- Input fields ---

layout::Dimensions layoutRoundInput(const Theme& th, Editor& ed, Tag tag, std::string hint, layout::Context gtx);
// The round field for passwords: a click on the eye flips `visible`, which shows the text and
// the open eye in the same frame; the editor's mask follows the flag every frame.
layout::Dimensions layoutRoundPasswordInput(const Theme& th, Editor& ed, Tag tag, Clickable& reveal, bool& visible,
                                            std::string hint, layout::Context gtx);
// The field's content without the pill: press area, placeholder and editor, stacked.
layout::Dimensions layoutRoundEditor(const Theme& th, Editor& ed, Tag tag, std::string hint, layout::Context gtx);
// The 40 dp pill with the content inset 1 dp top and bottom, 16 dp left and rightDp right.
layout::Dimensions layoutRoundFieldInset(const layout::Widget& content, float rightDp, layout::Context gtx);
// The 28 dp show/hide button with its description and the eye.
layout::Dimensions layoutPasswordReveal(Clickable& reveal, bool visible, layout::Context gtx);
layout::Dimensions layoutEyeIcon(NRGBA color, bool open, layout::Context gtx);
void paintEyeIcon(NRGBA color, int size, bool open, const layout::Context& gtx);
void paintClosedEyeIcon(NRGBA color, float size, float width, const layout::Context& gtx);

// A press anywhere in the available area moves the key focus to the editor (enabled sources
// only). Returns the maximum size.
layout::Dimensions layoutFieldPress(Tag tag, Editor* ed, layout::Context gtx);
// The widget at the left edge, centred in the full available height.
layout::Dimensions layoutVCenter(const layout::Widget& w, layout::Context gtx);
// The editor's text when it has any, else the sample.
std::string editorSample(Editor* ed, std::string_view sample);
// The editor widget centred vertically, then moved so that the sample's ink is centred.
layout::Dimensions layoutFieldEditor(const Theme& th, std::string_view sample, const layout::Widget& editor,
                                     unit::Sp size, layout::Context gtx);
// The hint, ink-tight in #222222BB, while the editor is empty.
layout::Dimensions layoutFieldPlaceholder(const Theme& th, Editor& ed, std::string hint, unit::Sp size,
                                          layout::Context gtx);

// The most characters a single-line field of the desktop takes; a longer paste or text is cut
// there, at a character boundary. A single-line text is laid out whole on every change, so a
// paste of megabytes would cost seconds and hundreds of megabytes per key; no address, name,
// password or search is near this long.
inline constexpr int kMaxFieldRunes = 4096;

// A field filled with a value from the service. The editor holds at most kMaxFieldRunes, so a
// longer value shows only by its start; a save must not send that start, or an edit of it, as
// if the user had written the name. While the field is untouched its value is the one received.
//
//   fillField(markEd, markFill, host.Mark);
//   auto mark = fieldText(markEd, markFill);   // host.Mark itself until an edit
//   if (!mark) return base::Error("主机名称过长");
struct fieldFill {
  std::string value;     // as received
  uint64_t version = 0;  // the editor's TextVersion right after the fill
  size_t shown = 0;      // the bytes of the value the editor took
};
void fillField(Editor& ed, fieldFill& f, std::string value);
// Whether the text changed since the fill (an edit undone counts as a change).
bool fieldEdited(const Editor& ed, const fieldFill& f);
// The value received while the field is untouched, else the editor's text; nothing when that
// text may stand for more than it holds: it reached the field's limit (where a paste or a value
// is cut), or it still keeps, at its two ends, half or more of the start a longer value was cut
// to (an edit of the cut name rather than a name typed over it).
std::optional<std::string> fieldText(Editor& ed, const fieldFill& f);
// Whether a text has kMaxFieldRunes characters or more: a field may have cut it there.
bool fieldAtLimit(std::string_view text);

// The toolbar search box: 36 dp high, widthDp wide but no wider than a positive maximum width.
layout::Dimensions layoutSearchBoxW(const Theme& th, Editor& ed, Tag tag, std::string hint, float widthDp,
                                    layout::Context gtx);
layout::Dimensions layoutSearchBox(const Theme& th, Editor& ed, Tag tag, std::string hint, layout::Context gtx);
layout::Dimensions layoutSearchEditor(const Theme& th, Editor& ed, Tag tag, std::string hint, layout::Context gtx);
// The text a page filters its list by this frame. The editor first takes what this frame brings
// it (typing, a paste, the input method's pre-edit and commits), so the list drawn under the box,
// and its empty text, match the box in the same frame: a page that filters by a search box calls
// this before it lays out the list.
//
//   auto hosts = filterTerms(s.terms, searchQuery(searchEd, gtx));
std::string searchQuery(Editor& ed, const layout::Context& gtx);

}  // namespace korvel::desktop
