// The account menu. It draws nothing until its own code lands; the avatar already toggles it
// (layoutHome, homeframe.cpp) and the team title, the split tab and the page switch close it.
#include "desktop/app.h"

namespace korvel::desktop {

layout::Dimensions App::layoutAccountMenu(const material::Theme&, layout::Context, const snap&) { return {}; }

}  // namespace korvel::desktop
