// The permissions pages, team-wide (`pageTeamPerm`) and for one host (`pageHostPerm`): the
// title with its back link, the section cards with their holders and "×", the search field
// under each of the first three cards with the candidates menu it drops, and on tasks the
// view's load and the grants and withdrawals under the busy flag.
//
// The body is one scrolling element, the cards stacked in it. Every holder row is exactly 40 dp
// high, so a box knows where each row lies without laying it out: rows outside a band around
// the visible part only take their height (permDrawTop and permDrawBottom), which keeps a
// frame's cost independent of how many hold a permission.
#include "desktop/admin/perm.h"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "base/strings.h"
#include "desktop/admin/service.h"
#include "desktop/app.h"
#include "desktop/kit/modal.h"
#include "desktop/kit/popup.h"
#include "desktop/kit/search.h"
#include "desktop/kit/sheet.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/material/editor.h"
#include "toolkit/widget/material/label.h"
#include "toolkit/widget/material/list.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;
namespace pointer = vetra::io::pointer;
namespace semantic = vetra::io::semantic;
using vetra::image::Point;
using vetra::image::Rect;
using vetra::image::Rectangle;

namespace {

constexpr NRGBA kTitle = palette::kBodyText, kDesc = palette::kSecondaryText;
constexpr NRGBA kHeadFill = palette::kHeadFill, kHeadText = palette::kLabelText;
constexpr NRGBA kRowRule = palette::kRowLine, kTitleRule = palette::kRule;
constexpr NRGBA kRemove = palette::kMutedText, kRemoveHot = palette::kError;
constexpr NRGBA kFieldLine{0xcc, 0xcc, 0xcc, 0xff}, kFieldOpen = palette::kAccent;
constexpr NRGBA kHint = palette::kOffText, kGroupFill{0xf0, 0xf0, 0xf0, 0xff};
constexpr NRGBA kChoice = palette::kChoiceText, kChoiceHot{0xeb, 0xf4, 0xfd, 0xff};

constexpr const char* kSearchHint = "搜索角色、成员";

int dpx(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

void markButton(const layout::Context& gtx) {
  semantic::Button.Add(*gtx.Ops);
  pointer::CursorPointer.Add(*gtx.Ops);
}

layout::Dimensions textLine(const Theme& th, std::string text, float sp, NRGBA color, int maxLines,
                            layout::Context gtx) {
  material::LabelStyle l = material::Label(th, unit::Sp(sp), std::move(text));
  l.Color = color;
  l.MaxLines = maxLines;
  return l.Layout(gtx);
}

layout::Dimensions inset(float top, float bottom, float left, float right, const layout::Widget& w,
                         layout::Context gtx) {
  return layout::Inset{unit::Dp(top), unit::Dp(bottom), unit::Dp(left), unit::Dp(right)}.Layout(gtx, w);
}

// Draws w at (x, y) and returns its size.
layout::Dimensions placeAt(int x, int y, const layout::Widget& w, layout::Context gtx) {
  vetra::op::TransformStack t = vetra::op::Offset({x, y}).Push(*gtx.Ops);
  layout::Dimensions d = w(gtx);
  t.Pop();
  return d;
}

// The claim of a change on the permissions page: the busy flag with the account, and the page's
// team as the team acted on. Refused (and said so) while another change runs.
std::optional<heldChange> claimPermChange(App& a) {
  auto held = a.claimChange();
  if (!held) return std::nullopt;
  std::lock_guard lock(a.mu);
  held->team = a.permTeamID;
  return held;
}

}  // namespace

// --- Shared pieces ---

layout::Dimensions layoutPermBack(const Theme& th, Clickable& btn, layout::Context gtx) {
  return btn.Layout(gtx, [&](layout::Context gtx) {
    markButton(gtx);
    const NRGBA color = hoveredOrFocused(btn, gtx) ? palette::kAccentHover : palette::kAccent;
    return inset(6, 6, 12, 12, [&](layout::Context gtx) { return textLine(th, "返回", 14, color, 1, gtx); }, gtx);
  });
}

layout::Dimensions layoutBackTitle(const Theme& th, std::string title, Clickable& back, layout::Context gtx) {
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        return layout::Inset{unit::Dp(15), unit::Dp(6), unit::Dp(24), unit::Dp(24)}.Layout(
            gtx, [&](layout::Context gtx) {
              return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
                  gtx,
                  layout::Rigid([&](layout::Context gtx) {
                    material::LabelStyle l = material::Label(th, unit::Sp(18), std::move(title));
                    l.Color = palette::kBodyText;
                    l.MaxLines = 1;
                    return l.Layout(gtx);
                  }),
                  layout::Flexed(1, layout::Spacer{unit::Dp(0), unit::Dp(0)}),
                  layout::Rigid([&](layout::Context gtx) { return layoutPermBack(th, back, gtx); }));
            });
      }),
      layout::Rigid([&](layout::Context gtx) { return layoutRule(palette::kRule, gtx); }));
}

layout::Dimensions layoutPermRow(NRGBA background, bool rule, const layout::Widget& content, layout::Context gtx) {
  const int w = std::max(gtx.Constraints.Max.X, 1);
  layout::Context cg = gtx;
  cg.Constraints.Min = {w, 0};
  cg.Constraints.Max.X = w;
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions d = content(cg);
  const vetra::op::CallOp call = m.Stop();
  const int h = std::max(d.Size.Y, 1);
  if (background.A != 0) paint::FillShape(*gtx.Ops, background, clip::Rect(Rect(0, 0, w, h)).Op());
  if (rule && d.Size.Y > 1) paint::FillShape(*gtx.Ops, kRowRule, clip::Rect(Rect(0, h - 1, w, h)).Op());
  call.Add(*gtx.Ops);
  return {.Size = {w, h}};
}

layout::Dimensions layoutPermRemove(const Theme& th, Clickable& btn, layout::Context gtx) {
  const int side = dpx(gtx, 28);
  gtx.Constraints = layout::Exact({side, side});
  return btn.Layout(gtx, [&](layout::Context gtx) {
    markButton(gtx);
    const NRGBA color = btn.Hovered() || btn.Pressed() ? kRemoveHot : kRemove;
    return layout::Center.Layout(gtx, [&](layout::Context gtx) {
      gtx.Constraints.Min = {};
      return layoutInkText(&th, font::Normal, color, "×", unit::Sp(18), gtx);
    });
  });
}

layout::Dimensions layoutPermChevron(bool open, layout::Context gtx) {
  const int s = std::max(dpx(gtx, 7), 5);
  const float width = float(std::max(dpx(gtx, 2), 1));
  const float f = float(s), half = f / 2;
  clip::Path p;
  p.Begin(*gtx.Ops);
  if (open) {
    p.MoveTo({0, half});
    p.LineTo({half, 0});
    p.LineTo({f, half});
  } else {
    p.MoveTo({0, 0});
    p.LineTo({half, half});
    p.LineTo({f, 0});
  }
  paint::FillShape(*gtx.Ops, kFieldLine, clip::Stroke{p.End(), width}.Op());
  return {.Size = {s, s}};
}

layout::Dimensions layoutPermGroup(const Theme& th, std::string title, layout::Context gtx) {
  return layoutPermRow(
      kGroupFill, false,
      [&](layout::Context gtx) {
        return inset(6, 6, 15, 15, [&](layout::Context gtx) { return textLine(th, title, 12, kHeadText, 1, gtx); },
                     gtx);
      },
      gtx);
}

permLowered permLowerTexts(const std::vector<service::Member>& members) {
  permLowered out;
  out.Names.reserve(members.size());
  out.Emails.reserve(members.size());
  for (const service::Member& m : members) {
    appendLower(out.Names.emplace_back(), m.Name);
    appendLower(out.Emails.emplace_back(), m.Email);
  }
  return out;
}

std::pair<std::vector<permChoice>, std::vector<permChoice>> permCandidates(const std::vector<service::Member>& members,
                                                                           std::string_view query,
                                                                           const service::PermSection& section) {
  return permCandidates(members, permLowerTexts(members), query, section);
}

std::pair<std::vector<permChoice>, std::vector<permChoice>> permCandidates(const std::vector<service::Member>& members,
                                                                           const permLowered& lowered,
                                                                           std::string_view query,
                                                                           const service::PermSection& section) {
  std::string q;
  appendLower(q, query);
  const std::string_view needle = base::TrimSpace(q);
  std::vector<uint64_t> heldUsers;
  bool everyone = false, owner = false;
  for (const service::PermHolder& h : section.Holders) {
    if (h.Type == "single_user") {
      heldUsers.push_back(h.UserID);
    } else if (h.Type == "everyone") {
      everyone = true;
    } else if (h.Type == "team_owner") {
      owner = true;
    }
  }
  std::ranges::sort(heldUsers);
  // The texts given are lower-cased already (the roles' have no case).
  auto matches = [&](std::string_view lower) { return needle.empty() || lower.find(needle) != std::string_view::npos; };
  std::pair<std::vector<permChoice>, std::vector<permChoice>> out;
  out.second.reserve(needle.empty() ? members.size() : 0);
  if (!everyone && (matches("所有成员") || matches("当前团队所有成员"))) {
    out.first.push_back({"everyone", 0, "所有成员", "当前团队所有成员"});
  }
  if (!owner && matches("团队负责人")) out.first.push_back({"team_owner", 0, "团队负责人", ""});
  // Members usually come in ascending IDs: the held list is then walked alongside them, and
  // searched only where the order turns back.
  auto held = heldUsers.begin();
  uint64_t last = 0;
  const size_t n = std::min({members.size(), lowered.Names.size(), lowered.Emails.size()});
  for (size_t k = 0; k < n; k++) {
    const service::Member& m = members[k];
    if (m.ID < last) held = std::ranges::lower_bound(heldUsers, m.ID);
    while (held != heldUsers.end() && *held < m.ID) ++held;
    last = m.ID;
    if (held != heldUsers.end() && *held == m.ID) continue;
    if (!matches(lowered.Emails[k]) && !matches(lowered.Names[k])) continue;
    out.second.push_back({"single_user", m.ID, m.Name, m.Email});
  }
  return out;
}

namespace {

// The menu's rows over these candidates: the no-result row when there are none, else the heading
// "角色" over the roles (when any), then the heading "成员" over the members (when any).
size_t permMenuRows(const std::vector<permChoice>& roles, const std::vector<permChoice>& people) {
  if (roles.empty() && people.empty()) return 1;
  return (roles.empty() ? 0 : roles.size() + 1) + (people.empty() ? 0 : people.size() + 1);
}

// Row k of them, k below permMenuRows.
permMenuRow permMenuRowAt(const std::vector<permChoice>& roles, const std::vector<permChoice>& people, size_t k) {
  if (roles.empty() && people.empty()) return {.empty = true};
  if (!roles.empty()) {
    if (k == 0) return {.header = true, .title = "角色"};
    if (k <= roles.size()) return {.choice = roles[k - 1]};
    k -= roles.size() + 1;
  }
  if (k == 0) return {.header = true, .title = "成员"};
  return {.choice = people[k - 1]};
}

}  // namespace

std::string permAddKey(std::string_view key, std::string_view type, uint64_t param) {
  return fmt::format("{}/{}/{}", key, type, param);
}

namespace detail {

int permMenuY(int top, int bottom, int cardH, int pageH, int gap) {
  int y = bottom + gap;
  if (pageH < bottom + gap + cardH && top - gap - cardH >= 0) y = top - gap - cardH;
  return std::max(y, 0);
}

}  // namespace detail

// --- Opening and the page ---

void App::openPerm(uint64_t team) {
  if (team == 0) return;
  {
    std::lock_guard lock(mu);
    permTeamID = team;
    permTermID = 0;
  }
  permTitle = "权限配置";
  permOpen = -1;
  for (widget::Editor& e : permEd) e.SetText("");
  openPage(pageTeamPerm);
}

void App::openHostPerm(uint64_t team, const service::Term& host) {
  if (team == 0 || host.ID == 0) return;
  {
    std::lock_guard lock(mu);
    permTeamID = team;
    permTermID = host.ID;
  }
  permTitle = "权限配置「" + host.Mark + "」 " + host.IP;
  permOpen = -1;
  for (widget::Editor& e : permEd) e.SetText("");
  openPage(pageHostPerm);
}

std::string App::permTitleText() const { return permTitle.empty() ? std::string("权限配置") : permTitle; }

layout::Dimensions App::layoutPerm(const material::Theme& th, layout::Context gtx, const snap& s) {
  if (permBack.Clicked(gtx)) {
    permOpen = -1;
    uint64_t host;
    {
      std::lock_guard lock(mu);
      host = permTermID;
    }
    openPage(host != 0 ? pageTeamHosts : pageTeams);
  }
  // The candidates menu has the keyboard through its own field only: when another field takes
  // the focus (Tab), the menu closes as a press beside it does, and no text reaches that field
  // while the menu is open.
  for (int j = 0; permOpen >= 0 && permOpen < int(permEd.size()) && j < int(permEd.size()); j++) {
    if (j == permOpen || !gtx.Focused(&permEd[size_t(j)])) continue;
    permEd[size_t(permOpen)].SetText("");
    permOpen = -1;
    invalidate();
  }
  gtx.Constraints.Min = gtx.Constraints.Max;
  int titleH = 0;
  const layout::Dimensions d = layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        const layout::Dimensions t = layoutPermTitle(th, gtx);
        titleH = t.Size.Y;
        return t;
      }),
      layout::Flexed(1, [&](layout::Context gtx) { return layoutPermBody(th, gtx, s); }));
  if (permOpen >= 0) layoutPermPop(th, titleH, gtx, s);
  return d;
}

layout::Dimensions App::layoutPermTitle(const material::Theme& th, layout::Context gtx) {
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        return inset(
            15, 6, 24, 24,
            [&](layout::Context gtx) {
              return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
                  gtx,
                  layout::Flexed(1,
                                 [&](layout::Context gtx) {
                                   const int w = gtx.Constraints.Max.X;
                                   vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
                                   const layout::Dimensions t = inset(
                                       0, 0, 0, 12,
                                       [&](layout::Context gtx) {
                                         return textLine(th, permTitleText(), 18, kTitle, 1, gtx);
                                       },
                                       gtx);
                                   const vetra::op::CallOp call = m.Stop();
                                   clip::Stack c = clip::Rect(Rect(0, 0, w, t.Size.Y)).Push(*gtx.Ops);
                                   call.Add(*gtx.Ops);
                                   c.Pop();
                                   return t;
                                 }),
                  layout::Rigid([&](layout::Context gtx) { return layoutPermBack(th, permBack, gtx); }));
            },
            gtx);
      }),
      layout::Rigid([](layout::Context gtx) { return layoutRule(kTitleRule, gtx); }));
}

layout::Dimensions App::layoutPermBody(const material::Theme& th, layout::Context gtx, const snap& s) {
  const int view = gtx.Constraints.Max.Y;
  int drawnAt = 0;
  bool banded = false;
  material::ListStyle style = material::List(th, &permList);
  style.BarMode = material::BarOverlays;
  style.Track.MajorPadding = unit::Dp(0);
  style.Track.MinorPadding = unit::Dp(0);
  gtx.Constraints.Min = gtx.Constraints.Max;
  const layout::Dimensions d = style.Layout(gtx, 1, [&](layout::Context gtx, int) {
    if (s.permSections->empty()) {
      return layoutSheetEmpty(th, s.permLoading ? "正在加载" : "无法加载权限配置", gtx);
    }
    // The list has applied this frame's scrolling but may still pull an overscroll past the end
    // back, which only ever shows content above: the band reaches a view's height above the
    // visible part and ends with it.
    if (permList.Position.First == 0) {
      banded = true;
      drawnAt = std::max(permList.Position.Offset, 0);
      permDrawTop = drawnAt - view;
      permDrawBottom = drawnAt + view;
    } else {
      permDrawTop = INT_MIN / 2;
      permDrawBottom = INT_MAX / 2;
    }
    return layoutPermCards(th, gtx, s);
  });
  // Moved further than the band covers (a long fling past the end pulled back), or down at all:
  // draw again.
  const int moved = permList.Position.Offset - drawnAt;
  if (banded && (moved > 0 || moved < -view)) invalidate();
  return d;
}

layout::Dimensions App::layoutPermCards(const material::Theme& th, layout::Context gtx, const snap& s) {
  const int w = gtx.Constraints.Max.X;
  layout::Context cg = gtx;
  cg.Constraints.Min = {};
  int y = dpx(gtx, 16);
  for (int i = 0; i < int(s.permSections->size()); i++) {
    y += placeAt(0, y, [&](layout::Context gtx) { return layoutPermCard(th, i, y, gtx, s); }, cg).Size.Y;
  }
  y += dpx(gtx, 16);
  return {.Size = {w, std::max(y, 1)}};
}

layout::Dimensions App::layoutPermCard(const material::Theme& th, int i, int y0, layout::Context gtx, const snap& s) {
  const service::PermSection& section = (*s.permSections)[size_t(i)];
  const int left = dpx(gtx, 24);
  const int w = std::min(std::max(gtx.Constraints.Max.X - 2 * left, 1), dpx(gtx, 760));
  layout::Context cg = gtx;
  cg.Constraints = {.Min = {w, 0}, .Max = {w, gtx.Constraints.Max.Y}};
  int y = 0;
  auto child = [&](float gapDp, const layout::Widget& c) {
    y += dpx(gtx, gapDp);
    y += placeAt(left, y, c, cg).Size.Y;
  };
  child(0, [&](layout::Context gtx) { return textLine(th, section.Title, 15, kTitle, 1, gtx); });
  child(4, [&](layout::Context gtx) { return textLine(th, section.Desc, 13, kDesc, 3, gtx); });
  child(12, [&](layout::Context gtx) {
    const int boxY = y0 + y;  // y already holds the gap: the box's top within the card
    return layoutSurface(
        [&](layout::Context gtx) { return layoutPermBox(th, i, left, boxY, gtx, s); }, 6, gtx);
  });
  return {.Size = {left + w, y + dpx(gtx, 20)}};
}

layout::Dimensions App::layoutPermBox(const material::Theme& th, int i, int x, int y0, layout::Context gtx,
                                      const snap& s) {
  const service::PermSection& section = (*s.permSections)[size_t(i)];
  const int w = gtx.Constraints.Max.X;
  layout::Context rg = gtx;
  rg.Constraints.Min = {};
  int y = 0;
  auto row = [&](const layout::Widget& r) { y += placeAt(0, y, r, rg).Size.Y; };
  row([&](layout::Context gtx) {
    return layoutPermRow(
        kHeadFill, true,
        [&](layout::Context gtx) {
          return inset(10, 10, 16, 16,
                       [&](layout::Context gtx) { return textLine(th, "以下成员域拥有此操作权限", 13, kHeadText, 1, gtx); },
                       gtx);
        },
        gtx);
  });
  if (section.Holders.empty()) {
    row([&](layout::Context gtx) {
      return layoutPermRow(
          {}, true,
          [&](layout::Context gtx) {
            return inset(
                14, 14, 0, 0,
                [&](layout::Context gtx) {
                  return layoutSheetCenter(
                      [&](layout::Context gtx) { return textLine(th, "暂未添加成员", 14, kDesc, 1, gtx); }, gtx);
                },
                gtx);
          },
          gtx);
    });
  } else {
    // Rows outside the band take their 40 dp without being laid out.
    const int rowH = dpx(gtx, 40);
    const int64_t n = int64_t(section.Holders.size()), top = int64_t(y0) + y;
    auto rowAt = [&](int64_t contentY) {
      const int64_t k = contentY - top;
      return std::clamp(k >= 0 ? k / rowH : -((-k + rowH - 1) / rowH), int64_t(0), n);
    };
    const int64_t first = rowAt(permDrawTop), last = std::max(first, std::min(rowAt(permDrawBottom) + 1, n));
    y += int(first) * rowH;
    for (int64_t k = first; k < last; k++) {
      row([&](layout::Context gtx) { return layoutPermHolder(th, section.Holders[size_t(k)], gtx); });
    }
    y += int(n - last) * rowH;
  }
  if (i <= 2) row([&](layout::Context gtx) { return layoutPermSearch(th, i, y0 + y, x, gtx); });
  return {.Size = {w, std::max(y, 1)}};
}

layout::Dimensions App::layoutPermHolder(const material::Theme& th, const service::PermHolder& h,
                                         layout::Context gtx) {
  return layoutPermRow(
      {}, true,
      [&](layout::Context gtx) {
        const int w = gtx.Constraints.Max.X, rowH = dpx(gtx, 40);
        gtx.Constraints = layout::Exact({w, rowH});
        clip::Stack c = clip::Rect(Rect(0, 0, w, rowH)).Push(*gtx.Ops);
        auto name = [&](layout::Context gtx) {
          return layoutVCenter(
              [&](layout::Context gtx) { return layoutSheetTextColor(th, h.Name, kTitle, unit::Sp(14), gtx); }, gtx);
        };
        inset(
            0, 0, 16, 8,
            [&](layout::Context gtx) {
              if (h.ReadOnly) return name(gtx);
              Clickable& del = permDelHit(h.ID);
              if (del.Clicked(gtx)) {
                if (auto held = claimPermChange(*this)) {
                  go([this, c = std::move(*held), id = h.ID]() mutable { deletePerm(std::move(c), id); });
                }
              }
              return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
                  gtx, layout::Flexed(1, name),
                  layout::Rigid([&](layout::Context gtx) { return layoutPermRemove(th, del, gtx); }));
            },
            gtx);
        c.Pop();
        return layout::Dimensions{.Size = {w, rowH}};
      },
      gtx);
}

// --- The candidates menu ---

layout::Dimensions App::layoutPermSearch(const material::Theme& th, int i, int y, int x, layout::Context gtx) {
  const int w = gtx.Constraints.Max.X, left = dpx(gtx, 12), top = dpx(gtx, 8);
  layout::Context fg = gtx;
  fg.Constraints.Min = {};
  fg.Constraints.Max.X = std::max(w - dpx(gtx, 24), 1);
  const layout::Dimensions f =
      placeAt(left, top, [&](layout::Context gtx) { return layoutPermField(th, i, gtx); }, fg);
  permFieldAt[size_t(i)] = Rect(x + left, y + top, x + left + f.Size.X, y + top + f.Size.Y);
  return {.Size = {w, f.Size.Y + dpx(gtx, 16)}};
}

layout::Dimensions App::layoutPermField(const material::Theme& th, int i, layout::Context gtx) {
  Editor& ed = permEd[size_t(i)];
  int w = dpx(gtx, 300);
  if (gtx.Constraints.Max.X > 0 && gtx.Constraints.Max.X < w) w = gtx.Constraints.Max.X;
  w = std::max(w, 1);
  const int h = dpx(gtx, 40);
  gtx.Constraints = layout::Exact({w, h});
  const bool open = i == permOpen;
  paintRoundedRect(Rect(0, 0, w, h), dpx(gtx, 4), dpx(gtx, 1), palette::kWhite, open ? kFieldOpen : kFieldLine, gtx);
  inset(
      0, 0, 12, 28,
      [&](layout::Context gtx) {
        if (ed.Len() == 0) {
          layoutVCenter(
              [&](layout::Context gtx) {
                return layoutInkText(&th, font::Normal, kHint, kSearchHint, unit::Sp(14), gtx);
              },
              gtx);
        }
        auto editor = [&](layout::Context gtx) {
          gtx.Constraints.Min.X = gtx.Constraints.Max.X;
          material::EditorStyle e = material::Editor(th, &ed, "");
          e.TextSize = unit::Sp(14);
          e.Color = kTitle;
          e.LineHeightScale = 1.0f;
          return e.Layout(gtx);
        };
        layoutFieldEditor(th, editorSample(&ed, kSearchHint), editor, unit::Sp(14), gtx);
        return layout::Dimensions{.Size = gtx.Constraints.Max};
      },
      gtx);
  placeAt(w - dpx(gtx, 20), (h - dpx(gtx, 7)) / 2, [&](layout::Context gtx) { return layoutPermChevron(open, gtx); },
          gtx);
  layoutPermPress(i, gtx);
  return {.Size = {w, h}};
}

layout::Dimensions App::layoutPermPress(int i, layout::Context gtx) {
  const Point max = gtx.Constraints.Max;
  int* tag = &permHit[size_t(i)];
  clip::Stack c = clip::Rect(Rect(0, 0, max.X, max.Y)).Push(*gtx.Ops);
  vetra::io::event::Op(*gtx.Ops, tag);
  pointer::CursorPointer.Add(*gtx.Ops);
  while (auto ev = gtx.Event(pointer::Filter{.Target = tag, .Kinds = pointer::Press})) {
    if (!std::holds_alternative<pointer::Event>(*ev)) continue;
    if (i == permOpen) {
      closePermMenu(gtx);
    } else {
      permOpen = i;
      permMenu.Position = {};
      if (gtx.Enabled()) gtx.Execute(vetra::io::key::FocusCmd{&permEd[size_t(i)]});
    }
  }
  c.Pop();
  return {.Size = max};
}

void App::closePermMenu(layout::Context gtx) {
  if (permOpen >= 0 && permOpen < int(permEd.size())) permEd[size_t(permOpen)].SetText("");
  permOpen = -1;
  if (gtx.Enabled()) gtx.Execute(vetra::io::key::FocusCmd{});
}

void App::layoutPermPop(const material::Theme& th, int titleH, layout::Context gtx, const snap& s) {
  const int i = permOpen;
  if (i < 0 || i >= int(s.permSections->size()) || i > 2) {
    permOpen = -1;
    return;
  }
  const Rectangle r = permFieldAt[size_t(i)];
  if (r.Dx() <= 0 || r.Dy() <= 0) return;
  const int page = gtx.Constraints.Max.Y;
  const int top = r.Min.Y + titleH - permList.Position.Offset, bottom = top + r.Dy();
  // Scrolled out of the body: closed, the text and the focus kept for the next opening.
  if (bottom < titleH || top > page) {
    permOpen = -1;
    return;
  }
  // The dismiss layer's presses are read before it is laid out again: a layer that closed the
  // menu is not left over the page to take the next press.
  bool dismissed = false;
  while (auto ev = gtx.Event(pointer::Filter{.Target = &permPopScrim, .Kinds = pointer::Press})) {
    if (std::holds_alternative<pointer::Event>(*ev)) dismissed = true;
  }
  if (dismissed) {
    closePermMenu(gtx);
    invalidate();
    return;
  }
  layoutScrim(&permPopScrim, {}, {}, gtx);
  layout::Context cg = gtx;
  cg.Constraints = {.Min = {}, .Max = {r.Dx(), dpx(gtx, 272)}};
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions card = layoutPopCard(
      [&](layout::Context gtx) {
        gtx.Constraints.Min.X = gtx.Constraints.Max.X;
        vetra::op::MacroOp rm = vetra::op::Record(*gtx.Ops);
        const layout::Dimensions rows =
            layoutPermChoices(th, permMenuCandidates(i, s), i, (*s.permSections)[size_t(i)], gtx);
        const vetra::op::CallOp call = rm.Stop();
        // Presses on the card that no row takes (headings, the no-result row) end here, not on
        // the dismiss layer.
        clip::Stack c = clip::Rect(Rect(0, 0, rows.Size.X, rows.Size.Y)).Push(*gtx.Ops);
        vetra::io::event::Op(*gtx.Ops, &permMenuHit);
        c.Pop();
        while (gtx.Event(pointer::Filter{.Target = &permMenuHit, .Kinds = pointer::Press})) {
        }
        call.Add(*gtx.Ops);
        return rows;
      },
      cg);
  const vetra::op::CallOp call = m.Stop();
  const int y = detail::permMenuY(top, bottom, card.Size.Y, page, dpx(gtx, 4));
  vetra::op::TransformStack t = vetra::op::Offset({r.Min.X, y}).Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  t.Pop();
}

const std::pair<std::vector<permChoice>, std::vector<permChoice>>& App::permMenuCandidates(int i, const snap& s) {
  // A new view (a load stores new lists as a whole) or another text or section remakes them;
  // an unchanged menu reads no member.
  const bool relowered = !permLowerFrom.sameAs(s.permMembers);
  if (relowered) {
    permLower = permLowerTexts(*s.permMembers);
    permLowerFrom = s.permMembers;
  }
  std::string query = permEd[size_t(i)].Text();
  if (relowered || !permShownFrom.sameAs(s.permSections) || i != permShownSection || query != permShownFor) {
    permShown = permCandidates(*permLowerFrom, permLower, query, (*s.permSections)[size_t(i)]);
    permShownFrom = s.permSections;
    permShownSection = i;
    permShownFor = std::move(query);
  }
  return permShown;
}

layout::Dimensions App::layoutPermChoices(const material::Theme& th,
                                          const std::pair<std::vector<permChoice>, std::vector<permChoice>>& candidates,
                                          int i, const service::PermSection& section, layout::Context gtx) {
  // Only the rows the list shows are made and laid out; the candidates point at the members.
  const std::vector<permChoice>&roles = candidates.first, &people = candidates.second;
  material::ListStyle style = material::List(th, &permMenu);
  style.BarMode = material::BarOverlays;
  gtx.Constraints.Min.Y = 0;
  gtx.Constraints.Max.Y = std::max(gtx.Constraints.Max.Y, 1);
  return style.Layout(gtx, int(permMenuRows(roles, people)), [&](layout::Context gtx, int k) {
    const permMenuRow row = permMenuRowAt(roles, people, size_t(k));
    if (row.empty) {
      return layoutPermRow(
          {}, false,
          [&](layout::Context gtx) {
            return inset(10, 10, 15, 15, [&](layout::Context gtx) { return textLine(th, "无结果", 14, kDesc, 1, gtx); },
                         gtx);
          },
          gtx);
    }
    if (row.header) return layoutPermGroup(th, std::string(row.title), gtx);
    return layoutPermChoice(th, section.Key, i, row.choice, gtx);
  });
}

layout::Dimensions App::layoutPermChoice(const material::Theme& th, const std::string& key, int i,
                                         const permChoice& c, layout::Context gtx) {
  Clickable& btn = permAddHit(permAddKey(key, c.Type, c.Param));
  if (btn.Clicked(gtx) && permOpen == i) {
    // Claimed here, so that a refusal keeps the menu and its text and says why.
    if (auto held = claimPermChange(*this)) {
      closePermMenu(gtx);
      // The task outlives the frame's member list: it takes its own copy of the type.
      go([this, h = std::move(*held), key, type = std::string(c.Type), param = c.Param]() mutable {
        addPerm(std::move(h), key, type, param);
      });
    }
  }
  const std::string text = c.Extra.empty() ? std::string(c.Name) : fmt::format("{} ({})", c.Name, c.Extra);
  const int w = std::max(gtx.Constraints.Max.X, 1);
  gtx.Constraints.Min.X = w;
  return btn.Layout(gtx, [&](layout::Context gtx) {
    markButton(gtx);
    vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
    const layout::Dimensions d =
        inset(9, 9, 15, 15, [&](layout::Context gtx) { return textLine(th, text, 14, kChoice, 1, gtx); }, gtx);
    const vetra::op::CallOp call = m.Stop();
    if (btn.Hovered()) paint::FillShape(*gtx.Ops, kChoiceHot, clip::Rect(Rect(0, 0, w, d.Size.Y)).Op());
    call.Add(*gtx.Ops);
    return layout::Dimensions{.Size = {w, d.Size.Y}};
  });
}

// --- Loads and changes (tasks) ---

void App::reloadPerm(uint64_t team) {
  std::string tok;
  uint64_t host;
  int64_t kept;
  {
    std::lock_guard lock(mu);
    kept = beginGenerationLocked(permGen, permLoading);
    tok = token;
    host = permTermID;
  }
  invalidate();
  if (tok.empty() || team == 0) {
    {
      std::lock_guard lock(mu);
      if (permGen != kept || token != tok) return;
      permLoading = false;
      if (team == 0) {
        const base::Error invalid("团队无效");
        noteBannerLocked(&invalid, "");
      }
    }
    invalidate();
    return;
  }
  auto r = admin.Permissions(tok, {.Team = team, .Host = host});
  {
    std::lock_guard lock(mu);
    // A newer load, or another account since (logout moves no generation), keeps what it has.
    if (permGen != kept || token != tok) return;
    permLoading = false;
    if (r) {
      permSections = std::move(r->Sections);
      permMembers = std::move(r->Members);
      clearErrorBannerLocked();
    } else {
      // The cards of the last good load stay.
      noteBannerLocked(&r.error(), "");
    }
  }
  invalidate();
}

void App::addPerm(heldChange c, std::string key, std::string type, uint64_t param) {
  uint64_t host;
  {
    std::lock_guard lock(mu);
    host = permTermID;
  }
  const permScope scope{.Team = c.team, .Host = host};
  changePerm(std::move(c), [&](const std::string& tok) { return admin.Grant(tok, scope, key, type, param); });
}

void App::deletePerm(heldChange c, uint64_t holder) {
  uint64_t host;
  {
    std::lock_guard lock(mu);
    host = permTermID;
  }
  const permScope scope{.Team = c.team, .Host = host};
  changePerm(std::move(c), [&](const std::string& tok) { return admin.Revoke(tok, scope, holder); });
}

void App::changePerm(heldChange c, const std::function<base::Status(const std::string&)>& request) {
  const uint64_t team = c.team;
  // Each step goes on only while the account that made the change is still signed in.
  auto sameAccount = [&] {
    std::lock_guard lock(mu);
    return token == c.token;
  };
  if (auto st = request(c.token); !st) {
    {
      std::lock_guard lock(mu);
      if (token == c.token) noteBannerLocked(&st.error(), "");
    }
    invalidate();
    return;
  }
  if (!sameAccount()) return;
  reloadPerm(team);
  uint64_t current, host;
  bool bad;
  {
    std::lock_guard lock(mu);
    if (token != c.token) return;
    current = teamID;
    host = permTermID;
    bad = bannerBad;
  }
  // A standing error (the reload's, say) stops here.
  if (bad) return;
  if (host == 0) {
    reloadTeamList();
  } else if (team == current) {
    reloadTerms();
  }
}  // the claim goes with c: busy cleared, a redraw

}  // namespace korvel::desktop
