// The members page of the current team, the owner's member editor with its confirmation, and
// the invitation modal.
//
// The page lists the snapshot's members in a four-column sheet filtered by the search box; the
// owner of the current team gets each name as a link that opens the member's editor in place of
// the list (`memberEditID`). Every change (invitation, name and title, ownership, removal)
// claims the busy flag on the window's task when it is clicked, so a refusal keeps the modal or
// page open with what was typed and says "正在处理，请稍候"; a held claim goes with the change to
// the member action's task (memberactions.cpp).
//
//   auto rows = filterMembers(s.members, searchQuery(app.memberSearchEd, gtx));
//   if (auto why = fieldProblem(name, "请填写名称", "名称过长")) app.bannerMsg(base::Error(why), "");
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/cow.h"
#include "desktop/kit/sheet.h"
#include "service/records.h"
#include "toolkit/layout/layout.h"
#include "toolkit/widget/scrollbar.h"

namespace korvel::desktop {

// The most characters (code points) a member's name or title, and the account's name, may have.
inline constexpr size_t kMaxNameRunes = 32;

// The members whose lower-cased name, or else e-mail, contains the lower-cased and trimmed
// query, in the list's order; the same list (no copy) while the query is blank.
cow<std::vector<service::Member>> filterMembers(const cow<std::vector<service::Member>>& members,
                                                std::string_view query);

// The code points of a UTF-8 text (each byte that does not continue a sequence counts one).
size_t runeCount(std::string_view s);

// The problem with a required, trimmed one-line value: `empty` for none, `tooLong` past
// kMaxNameRunes code points; nullptr when it passes.
const char* fieldProblem(std::string_view trimmed, const char* empty, const char* tooLong);

// The member sheet's four columns: "用户名", "手机", "创建时间", "最后访问时间".
std::span<const sheetCol> memberCols();

// One member row: the name (a link through `link` when given, else grey) with the "管理员" tag
// of the owner, the phone, and the creation and last-visit dates.
layout::Dimensions layoutMemberSheet(const Theme& th, layout::Context gtx, NRGBA bg, bool mayEdit, Clickable* link,
                                     const service::Member& m);

// The scrolling body of a form page (member editor, profile): the form body of the kit as the
// one element of a material list, whose bar stays kResizeEdgeDp inside the right edge so that a
// frameless window's resize border does not take its presses.
layout::Dimensions layoutFormList(const Theme& th, vetra::widget::List& list, const layout::Widget& body,
                                  layout::Context gtx);

// "取消" and the confirm pill, equal halves 8 dp apart: blue, or red for a removal.
layout::Dimensions layoutMemberConfirmActions(const Theme& th, layout::Context gtx, Clickable& cancel,
                                              Clickable& confirm, std::string label, bool danger);

}  // namespace korvel::desktop
