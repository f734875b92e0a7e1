// The team hosts page and its delete question. They draw nothing until the page's own code
// lands, and its load asks nothing of the service: it only ends the loading state that opening
// the page set.
#include "desktop/app.h"

namespace korvel::desktop {

layout::Dimensions App::layoutHosts(const material::Theme&, layout::Context, const snap&) { return {}; }

layout::Dimensions App::layoutHostConfirm(const material::Theme&, layout::Context) { return {}; }

void App::reloadHosts() {
  {
    std::lock_guard lock(mu);
    hostLoading = false;
  }
  invalidate();
}

}  // namespace korvel::desktop
