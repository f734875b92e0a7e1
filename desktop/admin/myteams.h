// The my-teams page: the account's teams in a four-column sheet filtered by name, each name a
// link to the team's host cards and each row's more button the opener of the team's action card,
// whose items are gated by the account's role there (make it the default, rename it, open its
// permissions, hosts or audit, leave it or break it up); and the three modals that carry the
// changes out (create, rename, leave or break up).
//
// Every change claims the busy flag on the window's task when it is confirmed (`claimChange`), so
// a change refused while another runs says "正在处理，请稍候" and keeps its modal with what was
// typed; a held claim closes the modal and goes with the change to its task (teams.cpp).
//
//   auto list = filterTeams(s.teams, searchQuery(app.teamSearchEd, gtx));  // the same list while blank
//   app.takeTeamAction(*list, gtx);                                          // last frame's card clicks
//   auto at = detail::teamPopAt(gtx.Metric, app.teamSheetW, gtx.Constraints.Max, row,
//                               app.teamList.Position, card.Size);
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "desktop/cow.h"
#include "desktop/kit/sheet.h"
#include "service/records.h"
#include "toolkit/image/image.h"
#include "toolkit/layout/layout.h"
#include "toolkit/layout/list.h"
#include "toolkit/unit/unit.h"

namespace korvel::desktop {

// The teams whose lower-cased name contains the lower-cased, trimmed query, in the list's order;
// the same list (no copy) while the query is blank. Only the name is searched.
cow<std::vector<service::Team>> filterTeams(const cow<std::vector<service::Team>>& teams, std::string_view query);

// The team sheet's columns: "名称" 3, "创建时间" 2, "负责人" 2 and "操作" 112 dp, centred.
std::span<const sheetCol> teamCols();

namespace detail {

// Where the action card (`card` pixels) of sheet row `row` (the head is row 0, every row 48 dp)
// goes, from the body's top-left corner: its right edge on the row's more button's, within the
// sheet's width `sheetW` (the body's width `body.X` while that is not positive), below the button
// or above it when it would pass the body's bottom `body.Y` there and fits above. Each length in
// dp is rounded to whole pixels on its own, and halvings truncate.
vetra::image::Point teamPopAt(const vetra::unit::Metric& m, int sheetW, vetra::image::Point body, int row,
                              const layout::Position& pos, vetra::image::Point card);

}  // namespace detail

}  // namespace korvel::desktop
