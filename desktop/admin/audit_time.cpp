// The audit page's time range: the two time buttons, the calendar card each opens below it, the
// card's clock and actions, and the minute rules that turn a picked bound into the query's.
//
// The card edits working values only (auditPickYear … auditPickMinute and the two clock
// fields); "确定" or Enter in a clock field stores the bound, "清除" removes it, and either then
// lets the query follow (syncAuditQuery). Dates are the C library's local calendar.
#include <time.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/strings.h"
#include "desktop/admin/audit.h"
#include "desktop/app.h"
#include "desktop/kit/popup.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/widget/material/editor.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace pointer = vetra::io::pointer;
using vetra::image::Point;
using vetra::image::Rect;

namespace {

constexpr NRGBA kText = palette::kBodyText, kHint = palette::kPlaceholder,
    kHover = palette::kHoverFill, kBorder = palette::kCardBorder, kMuted = palette::kMutedText;

int dp(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

// The local calendar's normalisation of a date (months and days past their range roll over).
struct tm localDate(int year, int month, int day, int hour = 0, int minute = 0, time_t* at = nullptr) {
  struct tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  if (at != nullptr) *at = t;
  return tm;
}

// The widget recorded, then drawn centred in a box of the size (at the left edge, top, when it
// is larger).
void drawCentered(Point box, const layout::Widget& w, layout::Context gtx) {
  gtx.Constraints = {.Min = {}, .Max = box};
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions d = w(gtx);
  const vetra::op::CallOp call = m.Stop();
  vetra::op::TransformStack t =
      vetra::op::Offset({std::max((box.X - d.Size.X) / 2, 0), std::max((box.Y - d.Size.Y) / 2, 0)}).Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  t.Pop();
}

// A clickable with the button role and the pointing hand over exactly the size.
layout::Dimensions pickButton(Clickable& btn, Point size, const layout::Widget& content, layout::Context gtx) {
  gtx.Constraints = layout::Exact(size);
  return btn.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    vetra::io::pointer::CursorPointer.Add(*gtx.Ops);
    gtx.Constraints = layout::Exact(size);
    content(gtx);
    return layout::Dimensions{.Size = size};
  });
}

}  // namespace

// --- Rules ---

service::Time auditPickStart(const service::Time& t) {
  if (t.IsZero()) return t;
  const int64_t off = t.Offset().count();
  const int64_t local = t.Unix() + off;
  const int64_t minute = local - ((local % 60) + 60) % 60;
  return service::Time::FromUnix(minute - off, 0, t.Offset());
}

service::Time auditPickEnd(const service::Time& t) {
  const service::Time s = auditPickStart(t);
  if (s.IsZero()) return s;
  return service::Time::FromUnix(s.Unix() + 60, 0, s.Offset());
}

service::Time auditLocalTime(int year, int month, int day, int hour, int minute) {
  time_t secs;
  const struct tm tm = localDate(year, month, day, hour, minute, &secs);
  return service::Time::FromUnix(int64_t(secs), 0, std::chrono::seconds(tm.tm_gmtoff));
}

auditCivil auditCivilOf(const service::Time& t) {
  using namespace std::chrono;
  const int64_t local = t.Unix() + t.Offset().count();
  const int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  const int64_t rest = local - days * 86400;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  return {.year = int(ymd.year()),
          .month = int(unsigned(ymd.month())),
          .day = int(unsigned(ymd.day())),
          .hour = int(rest / 3600),
          .minute = int(rest % 3600 / 60),
          .second = int(rest % 60)};
}

std::string auditBoundText(const service::Time& t) {
  const auditCivil c = auditCivilOf(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

int daysInMonth(int year, int month) { return localDate(year, month + 1, 0, 12).tm_mday; }

std::array<int, 42> auditMonthCells(int year, int month) {
  std::array<int, 42> cells{};
  const int lead = (localDate(year, month, 1).tm_wday + 6) % 7;
  const int n = daysInMonth(year, month);
  for (int d = 1; d <= n; d++) cells[lead + d - 1] = d;
  return cells;
}

std::pair<int, bool> auditClockValue(std::string_view txt, int max) {
  txt = base::TrimSpace(txt);
  int v = 0;
  for (char c : txt) {
    if (c < '0' || c > '9') return {0, false};
    v = v * 10 + (c - '0');
    if (v > max) return {max, false};
  }
  return {v, true};
}

Point auditCardAt(vetra::image::Rectangle anchor, Point origin, Point card, int w, int h, int gap) {
  int x = anchor.Min.X + origin.X;
  if (w > 0 && x + card.X > w) x = w - card.X;
  x = std::max(x, 0);
  int y = anchor.Max.Y + origin.Y + gap;
  if (h > 0 && y + card.Y > h) {
    // No room below: above the button when it fits there, else it stays below.
    const int above = origin.Y + anchor.Min.Y - gap - card.Y;
    if (above >= 0) y = above;
  }
  return {x, y};
}

// --- Time buttons and the card's states ---

layout::Dimensions App::layoutAuditTimeButton(const material::Theme& th, int which, layout::Context gtx) {
  Clickable& btn = which == 1 ? auditFromBtn : auditToBtn;
  while (btn.Clicked(gtx)) toggleAuditPick(which, which == 1 ? auditFrom : auditTo);
  const service::Time& bound = which == 1 ? auditFrom : auditTo;
  const Point size{std::max(gtx.Constraints.Max.X, 1), std::max(gtx.Constraints.Max.Y, 1)};
  return pickButton(
      btn, size,
      [&](layout::Context gtx) {
        const bool open = auditPick == which;
        const NRGBA fill = open || !hoveredOrFocused(btn, gtx) ? palette::kWhite : kHover;
        paintRoundedRect(Rect(0, 0, size.X, size.Y), dp(gtx, 6), dp(gtx, 1), fill,
                         open ? palette::kAccent : kBorder, gtx);
        const std::string label = bound.IsZero() ? std::string(which == 1 ? "开始时间" : "结束时间") : auditBoundText(bound);
        const int pad = dp(gtx, 12);
        vetra::op::TransformStack t = vetra::op::Offset({pad, 0}).Push(*gtx.Ops);
        drawCentered({std::max(size.X - 2 * pad, 1), size.Y}, [&](layout::Context gtx) {
          return layoutInkText(&th, font::Normal, bound.IsZero() ? kHint : kText, label, unit::Sp(13), gtx);
        }, gtx);
        t.Pop();
        return layout::Dimensions{.Size = size};
      },
      gtx);
}

void App::toggleAuditPick(int which, const service::Time& current) {
  if (auditPick == which) {
    auditPick = 0;
    invalidate();
    return;
  }
  const service::Time base = current.IsZero() ? service::Time::Local(auditClock()) : current;
  const auditCivil c = auditCivilOf(base);
  auditPick = which;
  auditPickYear = c.year;
  auditPickMonth = c.month;
  auditPickDay = c.day;
  auditPickHour = c.hour;
  auditPickMinute = c.minute;
  auditHourEd.SetText(fmt::format("{:02}", c.hour));
  auditMinEd.SetText(fmt::format("{:02}", c.minute));
  invalidate();
}

void App::applyAuditPick() {
  pullAuditClock();
  const bool picked = auditPickDay > 0;
  if (picked) {
    (auditPick == 2 ? auditTo : auditFrom) =
        auditLocalTime(auditPickYear, auditPickMonth, auditPickDay, auditPickHour, auditPickMinute);
  }
  auditPick = 0;
  // The bound is stored even when unchanged; the query decides whether to load.
  if (picked) syncAuditQuery();
  invalidate();
}

void App::clearAuditPick() {
  if (auditPick == 1) auditFrom = {};
  if (auditPick == 2) auditTo = {};
  auditPick = 0;
  syncAuditQuery();
  invalidate();
}

void App::shiftAuditMonth(int delta) {
  const struct tm tm = localDate(auditPickYear, auditPickMonth + delta, 1);
  auditPickYear = tm.tm_year + 1900;
  auditPickMonth = tm.tm_mon + 1;
  auditPickDay = auditPickDay <= 0 ? 1 : std::min(auditPickDay, daysInMonth(auditPickYear, auditPickMonth));
  invalidate();
}

// --- The card ---

layout::Dimensions App::layoutAuditPick(const material::Theme& th, int w, int h, layout::Context gtx) {
  if (auditPick == 0) return {};
  // Open, the card keeps the keyboard focus among its own controls.
  gtx = gtx.FocusScope();
  const int top = auditFilterOrigin.Y + auditFilterH + dp(gtx, 12);
  if (takeAuditScrim(0, top, w, h, gtx)) {
    auditPick = 0;
    invalidate();
    return {};
  }
  const vetra::image::Rectangle anchor = auditPick == 2 ? auditToBox : auditFromBox;
  if (anchor.Dx() <= 0 || anchor.Dy() <= 0) return {};
  layout::Context c = gtx;
  c.Constraints = {.Min = {}, .Max = {dp(gtx, 276), dp(gtx, 520)}};
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions card =
      layoutPopCard([&](layout::Context gtx) { return layoutAuditPickCard(th, gtx); }, c);
  const vetra::op::CallOp call = m.Stop();
  const Point at = auditCardAt(anchor, auditFilterOrigin, card.Size, w, h, dp(gtx, 4));
  vetra::op::TransformStack t = vetra::op::Offset(at).Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  t.Pop();
  return card;
}

bool App::takeAuditScrim(int x0, int y0, int x1, int y1, layout::Context gtx) {
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return false;
  vetra::op::TransformStack t = vetra::op::Offset({x0, y0}).Push(*gtx.Ops);
  clip::Stack c = clip::Rect(Rect(0, 0, x1 - x0, y1 - y0)).Push(*gtx.Ops);
  vetra::io::event::Op(*gtx.Ops, &auditPickScrim);
  bool pressed = false;
  while (auto ev = gtx.Event(pointer::Filter{.Target = &auditPickScrim, .Kinds = pointer::Press})) {
    if (std::holds_alternative<pointer::Event>(*ev)) pressed = true;
  }
  c.Pop();
  t.Pop();
  return pressed;
}

layout::Dimensions App::layoutAuditPickCard(const material::Theme& th, layout::Context gtx) {
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions d = layout::Inset{unit::Dp(10), unit::Dp(10), unit::Dp(10), unit::Dp(10)}.Layout(
      gtx, [&](layout::Context gtx) {
        gtx.Constraints.Min.X = gtx.Constraints.Max.X;
        return layout::Flex{.Axis = layout::Vertical}.Layout(
            gtx, layout::Rigid([&](layout::Context gtx) { return layoutAuditMonthHead(th, gtx); }), gap(8),
            layout::Rigid([&](layout::Context gtx) { return layoutAuditWeekdays(th, gtx); }),
            layout::Rigid([&](layout::Context gtx) { return layoutAuditMonthGrid(th, gtx); }), gap(8),
            layout::Rigid([&](layout::Context gtx) { return layoutAuditClock(th, gtx); }), gap(10),
            layout::Rigid([&](layout::Context gtx) { return layoutAuditPickActions(th, gtx); }));
      });
  const vetra::op::CallOp call = m.Stop();
  // The card's own area beneath its controls: a press on its margins and gaps stops here.
  clip::Stack c = clip::Rect(Rect(0, 0, d.Size.X, d.Size.Y)).Push(*gtx.Ops);
  vetra::io::event::Op(*gtx.Ops, &auditPickCard);
  while (gtx.Event(pointer::Filter{.Target = &auditPickCard, .Kinds = pointer::Press})) {
  }
  call.Add(*gtx.Ops);
  c.Pop();
  return d;
}

layout::Dimensions App::layoutAuditMonthHead(const material::Theme& th, layout::Context gtx) {
  while (auditPickPrev.Clicked(gtx)) shiftAuditMonth(-1);
  while (auditPickNext.Clicked(gtx)) shiftAuditMonth(1);
  const std::string title = fmt::format("{}年{}月", auditPickYear, auditPickMonth);
  return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
      gtx, layout::Rigid([&](layout::Context gtx) { return layoutAuditStep(th, auditPickPrev, "‹", gtx); }),
      layout::Flexed(1,
                     [&](layout::Context gtx) {
                       material::LabelStyle l = material::Label(th, unit::Sp(14), title);
                       l.Font.Weight = font::Medium;
                       l.Color = kText;
                       l.MaxLines = 1;
                       l.Alignment = vetra::text::Middle;
                       gtx.Constraints.Min.X = gtx.Constraints.Max.X;
                       return l.Layout(gtx);
                     }),
      layout::Rigid([&](layout::Context gtx) { return layoutAuditStep(th, auditPickNext, "›", gtx); }));
}

layout::Dimensions App::layoutAuditWeekdays(const material::Theme& th, layout::Context gtx) {
  static const char* const names[] = {"一", "二", "三", "四", "五", "六", "日"};
  const int w = std::max(gtx.Constraints.Max.X, 1);
  int h = 0;
  for (int c = 0; c < 7; c++) {
    const int x0 = c * w / 7, x1 = (c + 1) * w / 7;
    layout::Context cell = gtx;
    cell.Constraints = {.Min = {x1 - x0, 0}, .Max = {x1 - x0, gtx.Constraints.Max.Y}};
    material::LabelStyle l = material::Label(th, unit::Sp(12), names[c]);
    l.Color = kMuted;
    l.MaxLines = 1;
    l.Alignment = vetra::text::Middle;
    vetra::op::TransformStack t = vetra::op::Offset({x0, 0}).Push(*gtx.Ops);
    h = std::max(h, l.Layout(cell).Size.Y);
    t.Pop();
  }
  return {.Size = {w, h}};
}

layout::Dimensions App::layoutAuditMonthGrid(const material::Theme& th, layout::Context gtx) {
  const std::array<int, 42> cells = auditMonthCells(auditPickYear, auditPickMonth);
  const auditCivil now = auditCivilOf(service::Time::Local(auditClock()));
  const int today = now.year == auditPickYear && now.month == auditPickMonth ? now.day : 0;
  const int w = std::max(gtx.Constraints.Max.X, 1), rowH = dp(gtx, 32);
  for (int i = 0; i < 42; i++) {
    const int r = i / 7, c = i % 7;
    const int x0 = c * w / 7, x1 = (c + 1) * w / 7;
    layout::Context cell = gtx;
    cell.Constraints = layout::Exact({std::max(x1 - x0, 1), rowH});
    vetra::op::TransformStack t = vetra::op::Offset({x0, r * rowH}).Push(*gtx.Ops);
    layoutAuditDay(th, i, cells[i], cells[i] == auditPickDay, cells[i] == today, cell);
    t.Pop();
  }
  return {.Size = {w, 6 * rowH}};
}

layout::Dimensions App::layoutAuditDay(const material::Theme& th, int cell, int day, bool selected, bool today,
                                       layout::Context gtx) {
  const Point size{std::max(gtx.Constraints.Max.X, 1), dp(gtx, 32)};
  if (day == 0) return {.Size = size};
  Clickable& btn = auditDayBtn[cell];
  while (btn.Clicked(gtx)) {
    auditPickDay = day;
    invalidate();
  }
  return pickButton(
      btn, size,
      [&](layout::Context gtx) {
        const bool hot = hoveredOrFocused(btn, gtx);
        NRGBA number = today ? palette::kAccent : kText;
        const int d = dp(gtx, 26);
        const vetra::image::Rectangle circle = Rect((size.X - d) / 2, (size.Y - d) / 2, (size.X - d) / 2 + d, (size.Y - d) / 2 + d);
        if (selected) {
          fillRoundedRect(circle, d / 2, palette::kAccent, gtx);
          number = palette::kWhite;
        } else if (hot) {
          fillRoundedRect(circle, d / 2, kHover, gtx);
          number = kText;
        }
        drawCentered(size, [&](layout::Context gtx) {
          return layoutInkText(&th, font::Normal, number, fmt::format("{}", day), unit::Sp(13), gtx);
        }, gtx);
        return layout::Dimensions{.Size = size};
      },
      gtx);
}

layout::Dimensions layoutAuditStep(const Theme& th, Clickable& btn, std::string label, layout::Context gtx) {
  const int s = dp(gtx, 28);
  return pickButton(
      btn, {s, s},
      [&](layout::Context gtx) {
        if (hoveredOrFocused(btn, gtx)) fillRoundedRect(Rect(0, 0, s, s), dp(gtx, 4), kHover, gtx);
        drawCentered({s, s}, [&](layout::Context gtx) {
          return layoutInkText(&th, font::Normal, kText, label, unit::Sp(16), gtx);
        }, gtx);
        return layout::Dimensions{.Size = {s, s}};
      },
      gtx);
}

// --- Clock and actions ---

layout::Dimensions App::layoutAuditClock(const material::Theme& th, layout::Context gtx) {
  const bool submitted = editorSubmitted(auditHourEd, gtx) || editorSubmitted(auditMinEd, gtx);
  pullAuditClock();
  struct stepper {
    Clickable& btn;
    int& value;
    int by, mod;
    widget::Editor& ed;
  };
  const stepper steps[] = {{auditHourUp, auditPickHour, 1, 24, auditHourEd},
                           {auditHourDown, auditPickHour, 23, 24, auditHourEd},
                           {auditMinUp, auditPickMinute, 1, 60, auditMinEd},
                           {auditMinDown, auditPickMinute, 59, 60, auditMinEd}};
  for (const stepper& s : steps) {
    while (s.btn.Clicked(gtx)) {
      s.value = (s.value + s.by) % s.mod;
      s.ed.SetText(fmt::format("{:02}", s.value));
      invalidate();
    }
  }
  if (submitted) applyAuditPick();
  auto step = [&](Clickable& btn, const char* label) {
    return layout::Rigid([&th, &btn, label](layout::Context gtx) { return layoutAuditStep(th, btn, label, gtx); });
  };
  auto field = [&](widget::Editor& ed, Tag tag) {
    return layout::Rigid([this, &th, &ed, tag](layout::Context gtx) { return layoutAuditClockField(th, ed, tag, gtx); });
  };
  return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        return layoutInkText(&th, font::Normal, kMuted, "时间", unit::Sp(13), gtx);
      }),
      layout::Rigid(layout::Spacer{unit::Dp(10), unit::Dp(0)}), step(auditHourDown, "−"),
      field(auditHourEd, &auditHourHit), step(auditHourUp, "+"), layout::Rigid([&](layout::Context gtx) {
        return layout::Inset{unit::Dp(0), unit::Dp(0), unit::Dp(2), unit::Dp(2)}.Layout(
            gtx, [&](layout::Context gtx) {
              return layoutInkText(&th, font::Medium, kText, ":", unit::Sp(14), gtx);
            });
      }),
      step(auditMinDown, "−"), field(auditMinEd, &auditMinHit), step(auditMinUp, "+"));
}

void App::pullAuditClock() {
  auditPickHour = normalizeAuditClock(auditHourEd, 23);
  auditPickMinute = normalizeAuditClock(auditMinEd, 59);
}

int App::normalizeAuditClock(widget::Editor& ed, int max) {
  const auto [n, ok] = auditClockValue(ed.Text(), max);
  if (!ok) ed.SetText(fmt::format("{:02}", n));
  return n;
}

layout::Dimensions App::layoutAuditClockField(const material::Theme& th, widget::Editor& ed, Tag tag,
                                              layout::Context gtx) {
  const Point size{dp(gtx, 44), dp(gtx, 28)};
  gtx.Constraints = layout::Exact(size);
  const int radius = dp(gtx, 4), border = dp(gtx, 1);
  paintRoundedRect(Rect(0, 0, size.X, size.Y), radius, border, palette::kWhite, kBorder, gtx);
  clip::Stack c = clip::UniformRRect(Rect(border, border, size.X - border, size.Y - border), std::max(radius - border, 0))
                      .Push(*gtx.Ops);
  const std::string sample = editorSample(&ed, "00");
  layout::Stack{.Alignment = layout::NW}.Layout(
      gtx, layout::Expanded([&](layout::Context gtx) { return layoutFieldPress(tag, &ed, gtx); }),
      layout::Expanded([&](layout::Context gtx) {
        return layout::Inset{unit::Dp(0), unit::Dp(0), unit::Dp(4), unit::Dp(4)}.Layout(
            gtx, [&](layout::Context gtx) {
              return layoutFieldEditor(
                  th, sample,
                  [&](layout::Context gtx) {
                    gtx.Constraints.Min.X = gtx.Constraints.Max.X;
                    material::EditorStyle e = material::Editor(th, &ed, "");
                    e.TextSize = unit::Sp(14);
                    e.Color = kText;
                    e.LineHeightScale = 1.0f;
                    return e.Layout(gtx);
                  },
                  unit::Sp(14), gtx);
            });
      }));
  c.Pop();
  return {.Size = size};
}

layout::Dimensions App::layoutAuditPickActions(const material::Theme& th, layout::Context gtx) {
  while (auditPickClear.Clicked(gtx)) clearAuditPick();
  while (auditPickOK.Clicked(gtx)) applyAuditPick();
  return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        return layoutAuditTextButton(th, auditPickClear, "清除", kMuted, gtx);
      }),
      layout::Flexed(1, layout::Spacer{unit::Dp(0), unit::Dp(0)}), layout::Rigid([&](layout::Context gtx) {
        return layoutAuditTextButton(th, auditPickOK, "确定", palette::kAccent, gtx);
      }));
}

layout::Dimensions layoutAuditTextButton(const Theme& th, Clickable& btn, std::string label, NRGBA color,
                                         layout::Context gtx) {
  return btn.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    vetra::io::pointer::CursorPointer.Add(*gtx.Ops);
    const NRGBA c = hoveredOrFocused(btn, gtx) ? palette::kAccentHover : color;
    return layout::Inset{unit::Dp(6), unit::Dp(6), unit::Dp(8), unit::Dp(8)}.Layout(
        gtx, [&](layout::Context gtx) { return layoutInkText(&th, font::Normal, c, label, unit::Sp(14), gtx); });
  });
}

}  // namespace korvel::desktop
