// The add and edit host form. It draws nothing until its own code lands; the split tab and
// the page switch already close it.
#include "desktop/app.h"

namespace korvel::desktop {

layout::Dimensions App::layoutAddModal(const material::Theme&, layout::Context, const snap&) { return {}; }

}  // namespace korvel::desktop
