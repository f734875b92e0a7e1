// The permissions pages' shared pieces (their code is in perm.cpp): the back link of the
// management pages' titles (the permissions, audit and team hosts pages), the full-width row of
// the section cards and the candidates menu, the "×" of a grant, the menu's chevron and group
// heading, and the candidate rule of the menu.
//
// The back link: "返回" at 14 sp in #0071FF (#0066E6 while hovered or focused), inset 6 dp above
// and below and 12 dp at the sides, a button with the pointing hand, no background. The caller
// asks the `Clickable` for its clicks.
//
//   if (app.hostBack.Clicked(gtx)) app.openPage(pageTeams);
//   layoutPermBack(th, app.hostBack, gtx);
//
// The candidates: who may still be given a section's permission, filtered by the search text.
//
//   auto [roles, members] = permCandidates(view.Members, " DEV ", view.Sections[0]);
//   // roles: "所有成员" and "团队负责人" unless held (and matching); members: the unheld
//   // members whose name or e-mail holds "dev", in the member list's order
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/kit/field.h"
#include "service/records.h"
#include "toolkit/layout/layout.h"

namespace korvel::desktop {

layout::Dimensions layoutPermBack(const Theme& th, Clickable& btn, layout::Context gtx);

// A management page's title row with the back link at its right: the title at 18 sp #222222 on
// one line, inset 15 dp above, 6 dp below and 24 dp at the sides, then a #D4D9E1 rule (the team
// hosts and audit pages).
layout::Dimensions layoutBackTitle(const Theme& th, std::string title, Clickable& back, layout::Context gtx);

// One row over the full available width (at least 1 px): the content laid out with that width as
// its minimum, the background (when not transparent) under it, and with `rule` a #EEF2F7 line on
// its last pixel row when the content is taller than 1 px. The row is as high as the content, at
// least 1 px.
layout::Dimensions layoutPermRow(NRGBA background, bool rule, const layout::Widget& content, layout::Context gtx);

// The 28 × 28 dp remove button: "×" ink-tight at 18 sp, centred; #6C757D, #D32F2F while hovered
// or pressed.
layout::Dimensions layoutPermRemove(const Theme& th, Clickable& btn, layout::Context gtx);

// The search field's chevron: a #CCCCCC polyline in a square of 7 dp (at least 5 px), stroked
// 2 dp (at least 1 px) wide, pointing up while open; its size is the square's.
layout::Dimensions layoutPermChevron(bool open, layout::Context gtx);

// A heading of the candidates menu: the title at 12 sp #4F4F4F on #F0F0F0, inset 6 dp above and
// below and 15 dp at the sides.
layout::Dimensions layoutPermGroup(const Theme& th, std::string title, layout::Context gtx);

// One candidate grantee: the type and parameter sent to the service, and the row's two texts.
// The texts are views into the member list the candidates were taken from (or fixed texts for
// the roles), so a menu over thousands of members copies none of their names: a choice is
// valid while that list is.
struct permChoice {
  std::string_view Type{};  // "everyone", "team_owner" or "single_user"
  uint64_t Param = 0;       // the member for "single_user", else 0
  std::string_view Name{};
  std::string_view Extra{};  // shown in parentheses when not empty
  friend bool operator==(const permChoice&, const permChoice&) = default;
};

// One row of the menu: a heading, the no-result row, or a candidate.
struct permMenuRow {
  bool header = false;
  bool empty = false;
  std::string_view title{};
  permChoice choice{};
};

// The roles and members that may still be given the section's permission, for the query
// lower-cased and trimmed: a role unless a holder has its type, a member unless held as
// "single_user"; with a query only those whose texts (a member's name or e-mail) hold it.
std::pair<std::vector<permChoice>, std::vector<permChoice>> permCandidates(const std::vector<service::Member>& members,
                                                                           std::string_view query,
                                                                           const service::PermSection& section);

// A member list's names and e-mails lower-cased, entry k of each being member k's: what the
// candidate rule compares the query with. The menu makes them once per loaded view, so that a
// frame of typing lower-cases only the query.
struct permLowered {
  std::vector<std::string> Names{}, Emails{};
};
permLowered permLowerTexts(const std::vector<service::Member>& members);

// permCandidates with the members' texts lowered beforehand (permLowerTexts of the same list).
std::pair<std::vector<permChoice>, std::vector<permChoice>> permCandidates(const std::vector<service::Member>& members,
                                                                           const permLowered& lowered,
                                                                           std::string_view query,
                                                                           const service::PermSection& section);

// The key of a candidate row among the menu's clickables: "key/type/param".
std::string permAddKey(std::string_view key, std::string_view type, uint64_t param);

namespace detail {

// The menu card's top in page pixels: `gap` below the field's bottom, or above its top when it
// does not fit below the page height and fits above; never negative.
int permMenuY(int top, int bottom, int cardH, int pageH, int gap);

}  // namespace detail

}  // namespace korvel::desktop
