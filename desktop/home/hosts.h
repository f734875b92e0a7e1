// The pure parts of the host form and the team hosts page: the port check of the form, the
// address column and the columns of the page's sheet, and the text actions of its rows.
//
//   auto port = parsePort(" 2222 ");          // 2222; "" gives 22; "0", "22a" give the error
//   hostAddr({1, "web", "10.0.0.5", 2222, "root"}) == "root@10.0.0.5:2222"
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/kit/field.h"
#include "desktop/kit/ink.h"
#include "desktop/kit/sheet.h"
#include "service/records.h"
#include "toolkit/layout/layout.h"

namespace korvel::desktop {

// The port typed into the host form, trimmed: empty is 22; otherwise an optional sign and
// decimal digits whose value lies in 1 to 65535. Anything else, overflow included, fails with
// "端口不正确".
[[nodiscard]] base::Result<int64_t> parsePort(std::string_view text);

// The host's address column: [user "@"] IP [":" port], the port only when it is above 0.
std::string hostAddr(const service::Term& h);

// The team hosts sheet's columns: 名称 (3), 地址 (4), 操作 (220 dp, centred).
std::span<const sheetCol> hostCols();

// One text action of a host row: the label ink-tight at 14 sp in the colour (the hover colour
// while hovered or focused), inset 6 dp above and below, a button with the pointing hand.
layout::Dimensions layoutHostAction(const Theme& th, Clickable& btn, std::string label, NRGBA color, NRGBA hover,
                                    layout::Context gtx);

}  // namespace korvel::desktop
