// The members page, the invitation modal and the member editor's question. They draw nothing
// until the page's own code lands; the page switch already opens the page and starts its load
// (reloadMembers, teams.cpp), and the home frame already gives each modal its overlay slot.
#include "desktop/app.h"

namespace korvel::desktop {

layout::Dimensions App::layoutMembers(const material::Theme&, layout::Context, const snap&) { return {}; }

layout::Dimensions App::layoutInviteModal(const material::Theme&, layout::Context) { return {}; }

layout::Dimensions App::layoutMemberConfirm(const material::Theme&, layout::Context) { return {}; }

}  // namespace korvel::desktop
