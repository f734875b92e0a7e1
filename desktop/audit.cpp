// The command audit page and its command detail. They draw nothing until their own code lands,
// and their load asks nothing of the service: it only ends the loading state that opening the
// page set.
#include "desktop/app.h"

namespace korvel::desktop {

layout::Dimensions App::layoutAudit(const material::Theme&, layout::Context, const snap&) { return {}; }

layout::Dimensions App::layoutAuditDetail(const material::Theme&, layout::Context) { return {}; }

void App::reloadAudit(std::string, std::string, std::string, service::Time, service::Time) {
  {
    std::lock_guard lock(mu);
    auditLoading = false;
  }
  invalidate();
}

}  // namespace korvel::desktop
