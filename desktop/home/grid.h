// The server page: the team's hosts as a grid of cards under a tool row with "添加主机" and the
// search box. A card shows the host's name and address and offers "终端" (a terminal window,
// launch.h), "文件" (the remote file page) and "编辑" (the host form).
//
// The grid is a vertical list whose elements are whole rows of cards, so a frame lays out only
// the rows on screen; per host a frame costs only the snapshot's shared list and filterTerms.
//
//   auto hosts = filterTerms(s.terms, searchQuery(app.searchEd, gtx));   // the same list while blank
//   app.layoutServers(th, gtx, *hosts, s);
//
// Only one terminal window is in the making at a time: `connecting` holds the host whose window
// is being opened, and while it is set every card's "终端" click is dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.h"
#include "service/records.h"

namespace korvel::desktop {

// The hosts whose lower-cased mark or address contains the lower-cased, trimmed query, in the
// list's order; the same list (no copy, no allocation) while the query is blank.
cow<std::vector<service::Term>> filterTerms(const cow<std::vector<service::Term>>& hosts, std::string_view query);

// What the grid shows where it has no card, by how the current team's host list loaded:
// "没有匹配的主机" when a search hides every host, else the last load's error text when it
// failed, "还没有主机" for a loaded list without hosts, and nothing ("") while the team's first
// load runs. A failure never reads as an empty team.
std::string hostsEmptyText(const snap& s, bool searching);
// Whether `terms` of the snapshot holds the current team's hosts from a successful load.
inline bool hostsLoaded(const snap& s) { return s.teamID != 0 && s.termsTeam == s.teamID; }

// "user@address", or the address alone without a user; never the port.
std::string hostLine(const service::Term& host);

// The card grid for a page width in pixels: column count, card width and row count.
struct cardGrid {
  int columns = 1;
  int cardWidth = 1;
  int rows = 0;
  bool operator==(const cardGrid&) const = default;
};
cardGrid gridFor(int pageWidth, size_t hosts, const layout::Context& gtx);

}  // namespace korvel::desktop
