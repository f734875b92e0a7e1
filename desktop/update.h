// The update check and the shown version.
//
// Once per start `fetchPublishedVersion` (app.h) asks the service for the published version;
// when it is higher than the program's own, `updateAvailable` turns on for good and two offers
// appear: the red "new" badge beside the version under the login form, and an active "检查更新"
// row with the badge in the account menu. Both open the official site in the user's browser and
// nothing else: the program downloads nothing.
//
// The official site is the build setting KORVEL_OFFICIAL_SITE (the base address of the endpoints
// document, empty by default; then the offers open nothing). It never comes from a reply.
//
// The browser is started as `xdg-open <address>`: that one argument, through posix_spawnp (no
// shell), the standard streams on /dev/null and no descriptor above 2 inherited. A detached
// thread of its own waits for the child, so no zombie is left and no process-wide SIGCHLD
// setting takes other callers' children from them.
//
//   layoutLoginVersion(th, s.updateAvailable, gtx);    // App members, see app.h
//   (void)openURL("https://example.org/");
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/kit/field.h"

namespace korvel::desktop {

// The official site's address: the build setting, trimmed.
std::string officialSite();

// The program's version as shown: "v" and the version without its own leading "v" or "V"
// ("v1.3.1"); empty when the version is blank.
std::string shownVersion();

// The shown version (a single space when empty), ink-tight at regular weight.
layout::Dimensions layoutVersionLabel(const Theme& th, NRGBA color, unit::Sp size, layout::Context gtx);

// The red "new" pill: 18 dp high, the text's width plus 8 dp each side, at least 36 dp, no wider
// than a positive maximum width.
layout::Dimensions layoutUpdateNewBadge(const Theme& th, bool hover, layout::Context gtx);

// The menu row: refresh icon, "检查更新", and the badge when asked, over the full width; the
// whole row filled #F4F7FB beneath when hovered.
layout::Dimensions layoutUpdateCheckRow(const Theme& th, NRGBA color, bool hover, bool badge, layout::Context gtx);
void paintUpdateHover(int width, int height, const layout::Context& gtx);

// A circular arrow, 16 dp square.
layout::Dimensions layoutRefreshIcon(NRGBA color, layout::Context gtx);
// The open path of an arrow head at `to`, pointing away from `from`; nothing for a segment
// shorter than 0.01 px.
void strokeArrow(NRGBA color, float width, vetra::f32::Point from, vetra::f32::Point to, float head,
                 const layout::Context& gtx);

// The account menu's version line (zero size when the version is blank).
layout::Dimensions layoutMenuVersion(const Theme& th, layout::Context gtx);

// Opens the address in the user's browser without waiting; a blank address does nothing. Fails
// only when the browser cannot be started.
[[nodiscard]] base::Status openURL(std::string_view address);
// openURL of the official site; failures are ignored.
void openOfficialSite();

}  // namespace korvel::desktop
