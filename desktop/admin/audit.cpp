// The command audit page: opening it, its frame, the record sheet with its rows and measures,
// the filter bar, the query that follows the boxes and bounds, and the load.
#include "desktop/admin/audit.h"

#include <time.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "desktop/admin/perm.h"
#include "desktop/app.h"
#include "desktop/kit/ink.h"
#include "desktop/kit/pages.h"
#include "desktop/kit/theme.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/text/shaper.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace text = vetra::text;
using vetra::image::Point;
using vetra::image::Rect;

std::array<sheetCol, 4> auditColumns = {{
    {"服务器", 0, 0},
    {"命令", 1, 0},
    {"用户", 0, 104},
    {"时间", 0, 184},
}};

namespace {

constexpr NRGBA kCellText = palette::kMutedText;
constexpr int kOpen = 1 << 20;  // an open measuring constraint, in pixels

int dp(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

// The context of a measurement: nothing it records is replayed, and it is unbounded both ways.
layout::Context openContext(layout::Context gtx) {
  gtx.Constraints = {.Min = {}, .Max = {kOpen, kOpen}};
  return gtx;
}

material::LabelStyle cellLabel(const Theme& th, std::string txt) {
  material::LabelStyle l = material::Label(th, unit::Sp(14), std::move(txt));
  l.Color = kCellText;
  l.MaxLines = 1;
  l.Truncator = "…";
  l.LineHeightScale = 1.0f;
  return l;
}

// The height of a label of the text, recorded and dropped.
int labelHeight(const Theme& th, std::string txt, int maxLines, layout::Context gtx) {
  gtx = openContext(gtx);
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  material::LabelStyle l = cellLabel(th, std::move(txt));
  l.MaxLines = maxLines;
  const layout::Dimensions d = l.Layout(gtx);
  m.Stop();
  return d.Size.Y;
}

void replayAt(const vetra::op::CallOp& call, Point at, const layout::Context& gtx) {
  vetra::op::TransformStack t = vetra::op::Offset(at).Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  t.Pop();
}

bool blank(const std::string& s) { return base::TrimSpace(s).empty(); }

// The filter boxes of the bar, by their number in the search lines.
struct auditBox {
  widget::Editor App::*ed;
  int App::*hit;
  const char* hint;
};
constexpr auditBox kBoxes[] = {
    {&App::auditServerEd, &App::auditServerHit, "服务器备注或 IP"},
    {&App::auditUserEd, &App::auditUserHit, "用户名"},
    {&App::auditCommandEd, &App::auditCommandHit, "命令"},
};
constexpr float kBoxDp = 188, kGapDp = 12, kRefreshDp = 36, kTimeDp = 188, kLineDp = 36;

}  // namespace

// --- Measures ---

int auditTextAdvance(const Theme& th, std::string txt, layout::Context gtx) {
  return layoutInkLabel(&th, font::Normal, kCellText, std::move(txt), unit::Sp(14), openContext(gtx)).width;
}

int auditLineH(const Theme& th, layout::Context gtx) { return std::max(labelHeight(th, "国Ag", 1, gtx), 1); }

int auditBaselinePitch(const Theme& th, int lineH, layout::Context gtx) {
  const int p = labelHeight(th, "国\nA", 2, gtx) - lineH;
  return p < 1 ? lineH : p;
}

std::pair<int, int> auditLabelInk(const Theme& th, std::string_view txt, int maxW, int maxLines,
                                  layout::Context gtx) {
  if (!th.Shaper || txt.empty() || maxLines <= 0) return {0, 0};
  text::Shaper& sh = *th.Shaper;
  text::Parameters p;
  p.Font = {.Typeface = th.Face};
  p.PxPerEm = text::Fixed(gtx.Sp(unit::Sp(14))) * 64;
  p.MaxWidth = std::max(maxW, 1);
  p.MaxLines = maxLines;
  p.Truncator = "…";
  p.LineHeightScale = 1.0f;
  // As the labels that draw these texts wrap: the command anywhere, a one-line text not at all.
  p.WrapPolicy = maxLines > 1 ? text::WrapGraphemes : text::WrapHeuristically;
  sh.LayoutString(p, txt);
  std::optional<int> textTop;
  int top = 0, bottom = 0;
  bool any = false;
  while (auto g = sh.NextGlyph()) {
    if (!textTop) textTop = g->Y - text::Ceil(g->Ascent);
    if (g->Bounds.Min.X >= g->Bounds.Max.X || g->Bounds.Min.Y >= g->Bounds.Max.Y) continue;
    const int t = g->Y - *textTop + text::Floor(g->Bounds.Min.Y);
    const int b = g->Y - *textTop + text::Ceil(g->Bounds.Max.Y);
    top = any ? std::min(top, t) : t;
    bottom = any ? std::max(bottom, b) : b;
    any = true;
  }
  return any ? std::pair{top, bottom} : std::pair{0, 0};
}

int auditRowInnerH(const Theme& th, int lineH, int pitch, layout::Context gtx) {
  const auto [top, bottom] = auditLabelInk(th, "国gy", kOpen, 1, gtx);
  return std::max(dp(gtx, 1) + std::max(lineH, pitch + bottom + top), 1);
}

float auditServerWidth(const Theme& th, layout::Context gtx) {
  const int px = auditTextAdvance(th, "root@255.255.255.255", gtx) + dp(gtx, 16) + dp(gtx, 16) + dp(gtx, 2);
  const float perDp = gtx.Metric.PxPerDp;
  return perDp > 0 ? float(px) / perDp : float(px);
}

std::pair<int, int> auditHostOffsets(int inner, int pitch, int t1, int b1, int t2, int b2) {
  const bool ink1 = t1 < b1, ink2 = t2 < b2;
  if (!ink1 && !ink2) return {0, 0};
  int top, bottom;
  if (ink1 && ink2) {
    top = std::min(t1, pitch + t2);
    bottom = std::max(b1, pitch + b2);
  } else if (ink1) {
    top = t1, bottom = b1;
  } else {
    top = t2, bottom = b2;
  }
  const int y = inner > 0 && top < bottom ? std::max((inner + top - bottom) / 2 - top, 0) : 0;
  return ink1 && ink2 ? std::pair{y, y + pitch} : std::pair{y, y};
}

// --- Cells ---

std::pair<std::string, std::string> auditHostLines(const service::CommandRecord& r) {
  std::string second = r.SSHUser;
  if (!r.IP.empty()) second = (r.SSHUser.empty() ? std::string() : r.SSHUser + "@") + r.IP;
  return {r.Mark, second};
}

vetra::op::CallOp layoutAuditClipLine(const Theme& th, std::string txt, int maxW, layout::Context gtx) {
  gtx.Constraints = {.Min = {}, .Max = {std::max(maxW, 0), kOpen}};
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  cellLabel(th, std::move(txt)).Layout(gtx);
  return m.Stop();
}

layout::Dimensions layoutAuditHost(const Theme& th, int inner, int pitch, layout::Context gtx,
                                   const service::CommandRecord& r) {
  const int w = std::max(gtx.Constraints.Max.X, 1), a = std::max(inner, 1);
  // The mark, the login and the address come from the service at any length: the lines are
  // built from the starts of them that show, and an address after a login that fills the line
  // would not show at all.
  layout::Context lg = gtx;
  lg.Constraints.Max.X = w;
  auto part = [&](const std::string& s) { return std::string(shownPart(s, unit::Sp(14), lg)); };
  service::CommandRecord cut{.Mark = part(r.Mark), .SSHUser = part(r.SSHUser)};
  if (cut.SSHUser.size() == r.SSHUser.size()) cut.IP = part(r.IP);
  const auto [first, second] = auditHostLines(cut);
  const auto [t1, b1] = auditLabelInk(th, first, w, 1, gtx);
  const auto [t2, b2] = auditLabelInk(th, second, w, 1, gtx);
  const auto [y1, y2] = auditHostOffsets(a, pitch, t1, b1, t2, b2);
  clip::Stack c = clip::Rect(Rect(0, 0, w, a)).Push(*gtx.Ops);
  if (!first.empty()) replayAt(layoutAuditClipLine(th, first, w, gtx), {0, y1}, gtx);
  if (!second.empty()) replayAt(layoutAuditClipLine(th, second, w, gtx), {0, y2}, gtx);
  c.Pop();
  return {.Size = {w, a}};
}

std::string auditCommandLines(std::string_view command) {
  std::string out;
  out.reserve(command.size());
  for (size_t i = 0; i < command.size(); i++) {
    if (command[i] != '\r') {
      out += command[i];
      continue;
    }
    out += '\n';
    if (i + 1 < command.size() && command[i + 1] == '\n') i++;
  }
  return out;
}

namespace {

// The start of a command that the cell's two lines at width w show as they show all of it (all
// of an ordinary command): a command may be of any length, and the cell converts and measures
// only this. Short of the command's end it never ends on a line break, so that its last line
// goes on as the command's does.
std::string_view auditCommandStart(std::string_view command, int w, const layout::Context& gtx) {
  text::Parameters p;
  p.PxPerEm = text::Fixed(gtx.Sp(unit::Sp(14))) * 64;
  p.MaxWidth = std::max(w, 0);
  p.MaxLines = 2;
  std::string_view start = text::ShowablePart(command, p);
  while (start.size() < command.size() && (start.back() == '\n' || start.back() == '\r')) {
    const size_t next = std::max<size_t>(1, base::utf8::Decode(command.substr(start.size())).second);
    start = command.substr(0, start.size() + next);
  }
  return start;
}

// Whether a line of the cell w wide cuts the text short; only what can show is laid out.
bool auditCutOnOneLine(const Theme& th, std::string_view txt, int w, const layout::Context& gtx) {
  if (!th.Shaper) return false;
  text::Parameters p;
  p.Font = {.Typeface = th.Face};
  p.PxPerEm = text::Fixed(gtx.Sp(unit::Sp(14))) * 64;
  p.MaxWidth = std::max(w, 1);
  p.MaxLines = 1;
  p.Truncator = "…";
  p.LineHeightScale = 1.0f;
  th.Shaper->LayoutString(p, txt);
  bool cut = false;
  while (auto g = th.Shaper->NextGlyph()) cut = cut || (g->Flags & text::FlagTruncator) != 0;
  return cut;
}

}  // namespace

auditCommandText layoutAuditCommandText(const Theme& th, std::string_view command, int w, layout::Context gtx) {
  const std::string_view start = auditCommandStart(command, w, gtx);
  std::string lines = auditCommandLines(start);
  // A start with a line break, or one that a line cuts, tells that all of the command is too.
  bool single = lines.find('\n') == std::string::npos;
  if (single && start.size() < command.size() && !auditCutOnOneLine(th, lines, w, gtx)) {
    // More runes than a line can hold fit on it (marks, zero-width runes): all of it decides.
    lines = auditCommandLines(command);
    single = lines.find('\n') == std::string::npos && w >= auditTextAdvance(th, lines, gtx);
  } else if (single) {
    single = start.size() == command.size() && w >= auditTextAdvance(th, lines, gtx);
  }
  const int maxLines = single ? 1 : 2;
  gtx.Constraints = {.Min = {}, .Max = {std::max(w, 0), kOpen}};
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  material::LabelStyle l = cellLabel(th, lines);
  l.MaxLines = maxLines;
  l.WrapPolicy = text::WrapGraphemes;
  const layout::Dimensions d = l.Layout(gtx);
  auditCommandText out{.call = m.Stop(), .height = d.Size.Y, .single = single};
  std::tie(out.inkTop, out.inkBottom) = auditLabelInk(th, lines, w, maxLines, gtx);
  return out;
}

std::string auditRowTime(const service::Time& t) {
  if (t.IsZero()) return {};
  const time_t secs = time_t(t.Unix());
  struct tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return {};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string auditRowUser(const service::CommandRecord& r) {
  return r.UserName.empty() ? fmt::format("{}", r.UserID) : r.UserName;
}

// --- The page ---

void App::openAudit(const service::Team& team) {
  if (team.ID == 0 || (!team.IsOwner && !team.Admin)) return;
  {
    std::lock_guard lock(mu);
    auditTeamID = team.ID;
  }
  for (widget::Editor* e : {&auditServerEd, &auditUserEd, &auditCommandEd}) e->SetText("");
  auditServerQ.clear();
  auditUserQ.clear();
  auditCommandQ.clear();
  auditFromQ = auditToQ = auditFrom = auditTo = {};
  auditTimeNote.clear();
  auditPick = 0;
  openPage(pageAudit);
}

layout::Dimensions App::layoutAudit(const material::Theme& th, layout::Context gtx, const snap& s) {
  if (auditBack.Clicked(gtx)) {
    auditPick = 0;
    openPage(pageTeams);
  }
  syncAuditQuery();
  gtx.Constraints.Min = gtx.Constraints.Max;
  // A search box gives up the focus when the date card opens; when one takes the focus (a press
  // on it, Tab), the card closes: no text reaches a box while the card is open.
  trapKeys(auditPickTrap, auditPick != 0, pageAudit, gtx);
  if (auditPick != 0 && (gtx.Focused(&auditServerEd) || gtx.Focused(&auditUserEd) || gtx.Focused(&auditCommandEd))) {
    auditPick = 0;
    invalidate();
  }
  int titleH = 0;
  const layout::Dimensions d = layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        const layout::Dimensions t = layoutAuditTitle(th, gtx);
        titleH = t.Size.Y;
        return t;
      }),
      layout::Rigid([&](layout::Context gtx) {
        auditFilterOrigin = {dp(gtx, 24), titleH + dp(gtx, 12)};
        return layout::Inset{unit::Dp(12), unit::Dp(12), unit::Dp(24), unit::Dp(24)}.Layout(
            gtx, [&](layout::Context gtx) {
              const layout::Dimensions f = layoutAuditFilters(th, gtx);
              auditFilterH = f.Size.Y;
              return f;
            });
      }),
      layout::Flexed(1, [&](layout::Context gtx) {
        return layout::Inset{unit::Dp(0), unit::Dp(16), unit::Dp(24), unit::Dp(0)}.Layout(
            gtx, [&](layout::Context gtx) { return layoutAuditSheet(th, gtx, s); });
      }));
  layoutAuditPick(th, d.Size.X, d.Size.Y, gtx);
  return d;
}

layout::Dimensions App::layoutAuditTitle(const material::Theme& th, layout::Context gtx) {
  return layoutBackTitle(th, "审计列表", auditBack, gtx);
}

layout::Dimensions App::layoutAuditSheet(const material::Theme& th, layout::Context gtx, const snap& s) {
  auditColumns[0].Width = auditServerWidth(th, gtx);
  // Every row has the same measures; they are taken once a frame.
  auditMetrics.lineH = auditLineH(th, gtx);
  auditMetrics.pitch = auditBaselinePitch(th, auditMetrics.lineH, gtx);
  auditMetrics.inner = auditRowInnerH(th, auditMetrics.lineH, auditMetrics.pitch, gtx);
  const std::vector<service::CommandRecord>& rows = *s.auditRows;
  const int n = rows.empty() ? 2 : int(rows.size()) + 1;
  return layoutGutterList(
      th, auditList, n,
      [&](layout::Context gtx, int i) {
        if (i == 0) return layoutSheetHead(th, auditColumns, dp(gtx, 48), gtx);
        if (!rows.empty()) return layoutAuditRow(th, gtx, rows[i - 1]);
        const bool filtered = !blank(auditServerEd.Text()) || !blank(auditUserEd.Text()) ||
                              !blank(auditCommandEd.Text()) || !auditFrom.IsZero() || !auditTo.IsZero();
        const char* empty = filtered ? "没有匹配的记录" : s.auditLoading ? "正在加载" : "还没有记录";
        return layoutSheetEmpty(th, empty, gtx);
      },
      gtx);
}

layout::Dimensions App::layoutAuditRow(const material::Theme& th, layout::Context gtx,
                                       const service::CommandRecord& r) {
  const int inner = auditMetrics.inner, pitch = auditMetrics.pitch;
  const layout::Widget cells[] = {
      [&](layout::Context gtx) { return layoutAuditHost(th, inner, pitch, gtx, r); },
      [&](layout::Context gtx) { return layoutAuditCommand(th, inner, gtx, r); },
      [&](layout::Context gtx) {
        // A name is drawn from the record itself, not copied: it may be of any length.
        return r.UserName.empty() ? layoutSheetText(th, auditRowUser(r), false, gtx)
                                  : layoutSheetText(th, r.UserName, false, gtx);
      },
      [&](layout::Context gtx) { return layoutSheetText(th, auditRowTime(r.StartedAt), false, gtx); },
  };
  return layoutSheetRowPad(gtx, inner + 2 * dp(gtx, 3), palette::kWhite, palette::kRowLine, 3,
                           auditColumns, cells);
}

layout::Dimensions App::layoutAuditCommand(const material::Theme& th, int inner, layout::Context gtx,
                                           const service::CommandRecord& r) {
  Clickable& hit = auditDetailHits[r.ID];
  if (hit.Clicked(gtx)) openAuditDetail(r);
  const int w = std::max(gtx.Constraints.Max.X, 1);
  const int t = std::max(w - dp(gtx, 18) - dp(gtx, 8), 1), a = std::max(inner, 1);
  const auditCommandText txt = layoutAuditCommandText(th, r.Command, t, gtx);
  const int y = txt.inkTop < txt.inkBottom ? std::max((a + txt.inkTop - txt.inkBottom) / 2 - txt.inkTop, 0)
                                           : std::max((a - txt.height) / 2, 0);
  clip::Stack c = clip::Rect(Rect(0, 0, t, a)).Push(*gtx.Ops);
  replayAt(txt.call, {0, y}, gtx);
  c.Pop();
  const int icon = dp(gtx, 18);
  vetra::op::TransformStack at = vetra::op::Offset({w - icon, std::max((a - icon) / 2, 0)}).Push(*gtx.Ops);
  layoutAuditDetailIcon(hit, r.OutputState == 1, gtx);
  at.Pop();
  return {.Size = {w, a}};
}

// --- Filter bar ---

layout::Dimensions App::layoutAuditFilters(const material::Theme& th, layout::Context gtx) {
  const int g = dp(gtx, kGapDp), r = dp(gtx, kRefreshDp), b = dp(gtx, kTimeDp);
  int f = r + g;
  for (size_t i = 0; i < std::size(kBoxes); i++) f += dp(gtx, kBoxDp) + (i > 0 ? g : 0);
  const int full = f + 2 * g + 2 * b;
  const int w = gtx.Constraints.Max.X;
  static constexpr int boxes[] = {0, 1, 2}, times[] = {1, 2};
  if (w > 0 && w < full) {
    const layout::Dimensions one = layoutAuditSearchLine(th, gtx, 0, true, boxes, {});
    const int y2 = one.Size.Y + dp(gtx, 8);
    const layout::Dimensions two = layoutAuditSearchLine(th, gtx, y2, false, {}, times);
    return {.Size = {w, y2 + two.Size.Y}};
  }
  return layoutAuditSearchLine(th, gtx, 0, true, boxes, times);
}

layout::Dimensions App::layoutAuditSearchLine(const material::Theme& th, layout::Context gtx, int y, bool refresh,
                                              std::span<const int> boxes, std::span<const int> times) {
  const int g = dp(gtx, kGapDp), lineH = dp(gtx, kLineDp);
  int total = 0, items = 0;
  for (size_t i = 0; i < boxes.size(); i++, items++) total += dp(gtx, kBoxDp);
  for (size_t i = 0; i < times.size(); i++, items++) total += dp(gtx, kTimeDp);
  if (items > 1) total += (items - 1) * g;
  const int w = std::max(gtx.Constraints.Max.X, 1);
  int x = std::max(w - total, 0);
  auto place = [&](int px, int width, const layout::Widget& item) {
    layout::Context c = gtx;
    c.Constraints = layout::Exact({width, lineH});
    vetra::op::TransformStack t = vetra::op::Offset({px, y}).Push(*gtx.Ops);
    item(c);
    t.Pop();
  };
  if (refresh) {
    const int r = dp(gtx, kRefreshDp);
    layout::Context c = gtx;
    c.Constraints = layout::Exact({r, r});
    vetra::op::TransformStack t = vetra::op::Offset({0, y}).Push(*gtx.Ops);
    layoutAuditRefresh(c);
    t.Pop();
    x = std::max(x, r + g);
  }
  for (int i : boxes) {
    const auditBox& box = kBoxes[i];
    const int bw = dp(gtx, kBoxDp);
    place(x, bw, [&](layout::Context gtx) {
      return layoutSearchBoxW(th, this->*box.ed, &(this->*box.hit), box.hint, kBoxDp, gtx);
    });
    x += bw + g;
  }
  for (int which : times) {
    const int bw = dp(gtx, kTimeDp);
    (which == 1 ? auditFromBox : auditToBox) = Rect(x, y, x + bw, y + lineH);
    place(x, bw, [&](layout::Context gtx) { return layoutAuditTimeButton(th, which, gtx); });
    x += bw + g;
  }
  return {.Size = {w, lineH}};
}

// --- Query and load ---

void App::syncAuditQuery() {
  std::string server(base::TrimSpace(auditServerEd.Text())), user(base::TrimSpace(auditUserEd.Text())),
      command(base::TrimSpace(auditCommandEd.Text()));
  const service::Time from = auditPickStart(auditFrom), to = auditPickEnd(auditTo);
  if (auto st = service::AuditRange(from, to); !st) {
    noteAuditTime(st.error().Message());
    return;
  }
  noteAuditTime("");
  if (server == auditServerQ && user == auditUserQ && command == auditCommandQ && from.Equal(auditFromQ) &&
      to.Equal(auditToQ)) {
    return;
  }
  auditServerQ = std::move(server);
  auditUserQ = std::move(user);
  auditCommandQ = std::move(command);
  auditFromQ = from;
  auditToQ = to;
  refreshAudit();
}

void App::noteAuditTime(const std::string& note) {
  if (note == auditTimeNote) return;
  auditTimeNote = note;
  if (note.empty()) return;
  {
    std::lock_guard lock(mu);
    const base::Error err(note);
    noteBannerLocked(&err, "");
  }
  invalidate();
}

void App::refreshAudit() {
  {
    std::lock_guard lock(mu);
    auditLoading = true;
  }
  go([this, server = auditServerQ, user = auditUserQ, command = auditCommandQ, from = auditFromQ, to = auditToQ] {
    reloadAudit(server, user, command, from, to);
  });
}

bool App::auditBusy() {
  std::lock_guard lock(mu);
  return auditLoading;
}

void App::reloadAudit(std::string server, std::string user, std::string command, service::Time from,
                      service::Time to) {
  reloadPageList(auditGen, auditLoading, auditTeamID, auditRows, [&](const std::string& tok, uint64_t team) {
    return admin.Commands(tok, team,
                          {.Server = std::move(server), .User = std::move(user), .Command = std::move(command),
                           .From = from, .To = to});
  });
}

}  // namespace korvel::desktop
