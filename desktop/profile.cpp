// The profile page. It draws nothing until its own code lands; opening it already fills the
// name field from the account (openPage, teams.cpp).
#include "desktop/app.h"

namespace korvel::desktop {

layout::Dimensions App::layoutProfile(const material::Theme&, layout::Context, const snap&) { return {}; }

}  // namespace korvel::desktop
