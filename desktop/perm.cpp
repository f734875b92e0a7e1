// The permissions pages, team-wide and for one host. They draw nothing until their own code
// lands, and their load asks nothing of the service: it only ends the loading state that
// opening the page set.
#include "desktop/app.h"

namespace korvel::desktop {

layout::Dimensions App::layoutPerm(const material::Theme&, layout::Context, const snap&) { return {}; }

void App::reloadPerm(uint64_t) {
  {
    std::lock_guard lock(mu);
    permLoading = false;
  }
  invalidate();
}

}  // namespace korvel::desktop
