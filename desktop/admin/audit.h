// The command audit page (`pageAudit`): a team's commands as a sheet (host, command, member, time)
// under a filter bar of three text boxes, two time buttons with their calendar card and a
// refresh button, and the command detail modal. The App's methods draw and load; the functions
// here are the page's pure rules and its stateless drawing pieces, shared by the three files of
// the page (audit.cpp, audit_detail.cpp, audit_time.cpp) and their tests.
//
//   app.openAudit(team);                       // owner or administrator only
//   // each frame, by the page switch:  app.layoutAudit(th, gtx, snap);
//   // the detail slot of the home frame: app.layoutAuditDetail(th, gtx);
//
// Times: a row shows its start in the local zone; a picked bound is a local date and time of
// whole minutes, sent in its own zone's offset. "Local" is the C library's calendar, so it
// follows TZ (call tzset after changing it).
//
// Everything here runs on the window's task, except the pure functions, which run anywhere.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/admin/audit_state.h"
#include "desktop/kit/field.h"
#include "desktop/kit/sheet.h"
#include "service/records.h"
#include "toolkit/op/op.h"

namespace korvel::desktop {

// The sheet's columns: "服务器" (its width written every frame by the sheet), "命令" (the rest),
// "用户" 104 dp, "时间" 184 dp.
extern std::array<sheetCol, 4> auditColumns;

// --- Row geometry (pixels) ---

// The vertical offsets of a host cell's two lines in a cell `inner` high, the second line
// `pitch` below the first: the inked block of the lines that have ink (top < bottom) is centred.
std::pair<int, int> auditHostOffsets(int inner, int pitch, int top1, int bottom1, int top2, int bottom2);

// The measures of the rows, all of 14 sp text in the theme's face; nothing is drawn.
// The width of one ink-tight line of text.
int auditTextAdvance(const Theme& th, std::string text, layout::Context gtx);
// One line's height ("国Ag"), at least 1.
int auditLineH(const Theme& th, layout::Context gtx);
// From one baseline to the next, or the line height when that measures below 1.
int auditBaselinePitch(const Theme& th, int lineH, layout::Context gtx);
// The ink's top and bottom of a text laid out maxW wide on at most maxLines lines, from the top
// of the text; (0, 0) without ink.
std::pair<int, int> auditLabelInk(const Theme& th, std::string_view text, int maxW, int maxLines,
                                  layout::Context gtx);
// Two lines of ink with the space above the first repeated below the second, plus 1 dp.
int auditRowInnerH(const Theme& th, int lineH, int pitch, layout::Context gtx);
// The server column in dp: "root@255.255.255.255" with the cell's padding and 2 dp.
float auditServerWidth(const Theme& th, layout::Context gtx);

// --- Row cells ---

// The host cell: the mark over the login and address, centred as a block.
layout::Dimensions layoutAuditHost(const Theme& th, int inner, int pitch, layout::Context gtx,
                                   const service::CommandRecord& r);
// The host cell's two lines as the shown texts.
std::pair<std::string, std::string> auditHostLines(const service::CommandRecord& r);
// One line of 14 sp #6C757D text cut with "…" at maxW, recorded.
vetra::op::CallOp layoutAuditClipLine(const Theme& th, std::string text, int maxW, layout::Context gtx);
// A command as the sheet shows it: CR LF and lone CR become LF.
std::string auditCommandLines(std::string_view command);
// The command laid out w wide on one line when it fits, else on two wrapped anywhere, recorded.
struct auditCommandText {
  vetra::op::CallOp call;
  int height = 0;
  bool single = false;
  int inkTop = 0, inkBottom = 0;
};
auditCommandText layoutAuditCommandText(const Theme& th, std::string_view command, int w, layout::Context gtx);
// The time cell's text: the start in the local zone as "2025-03-07 09:05:02"; "" when unset.
std::string auditRowTime(const service::Time& t);
// The user cell's text: the name, or the user's number when it has none.
std::string auditRowUser(const service::CommandRecord& r);

// --- Detail modal and refresh button ---

// The 18 dp document icon on the record's clickable: blue when the output was written back.
layout::Dimensions layoutAuditDetailIcon(Clickable& btn, bool saved, layout::Context gtx);
// The framed sheet with two text lines, in the square of the maximum width.
void paintAuditDocIcon(NRGBA color, layout::Context gtx);
// A wrapped 14 sp text; an empty one is one blank line.
layout::Dimensions auditDetailBody(const Theme& th, std::string text, NRGBA color, layout::Context gtx);
// The same for a text of any length: one from kAuditLongText bytes on is shown in a read-only
// view 240 dp high with a scroll bar, which paints only what it shows (view holds that text).
inline constexpr size_t kAuditLongText = 64 << 10;
layout::Dimensions auditDetailLongBody(const Theme& th, longTextView& view, const std::string& text, NRGBA color,
                                       layout::Context gtx);
// The 24 dp refresh symbol.
layout::Dimensions layoutAuditRefreshIcon(NRGBA color, layout::Context gtx);

// --- Time bounds and the calendar (audit_time.cpp) ---

// A bound cut to its minute in its own zone; the zero time stays zero.
service::Time auditPickStart(const service::Time& t);
// The start of the minute after the picked one; the zero time stays zero.
service::Time auditPickEnd(const service::Time& t);
// The local date and time (seconds 0) as an instant with the local offset that applies then.
service::Time auditLocalTime(int year, int month, int day, int hour, int minute);
// The year, month (1..12), day, hour and minute of a time in its own zone.
struct auditCivil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
auditCivil auditCivilOf(const service::Time& t);
// A bound as its button shows it: "2025-03-07 10:15" in its own zone.
std::string auditBoundText(const service::Time& t);
// The days of a month (28 to 31) in the local calendar.
int daysInMonth(int year, int month);
// Six weeks of seven days, Monday first: day numbers, 0 for the cells outside the month.
std::array<int, 42> auditMonthCells(int year, int month);
// A clock field's text read with its maximum: (value, true) when valid, an empty text counting
// as 0; else (0, false) for a non-digit and (max, false) past the maximum.
std::pair<int, bool> auditClockValue(std::string_view text, int max);
// Where the card goes in the page: under its button (anchor, in filter-bar pixels, the bar at
// origin), gap below it, moved left to stay in a page w wide but never past its left edge;
// above the button when it does not fit below in a page h high and fits there.
vetra::image::Point auditCardAt(vetra::image::Rectangle anchor, vetra::image::Point origin, vetra::image::Point card,
                                int w, int h, int gap);
// The square step button of the month head and the clock row: 28 dp, the label at 16 sp.
layout::Dimensions layoutAuditStep(const Theme& th, Clickable& btn, std::string label, layout::Context gtx);
// A text-only button: 14 sp in the colour, #0066E6 while hovered or focused.
layout::Dimensions layoutAuditTextButton(const Theme& th, Clickable& btn, std::string label, NRGBA color,
                                         layout::Context gtx);

}  // namespace korvel::desktop
