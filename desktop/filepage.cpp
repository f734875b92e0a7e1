// The remote file page's move and unsaved-changes dialogs. They draw nothing until their own
// code lands; leaving the page already closes its dialogs and forgets an entry drag
// (resetFileUI, files/session.cpp).
#include "desktop/app.h"

namespace korvel::desktop {

layout::Dimensions App::layoutFileMove(const material::Theme&, layout::Context, const snap&) { return {}; }

// Until the entry drag lands, an armed drag is its only state.
void App::clearFileDrag() { fileDragArmed = false; }

}  // namespace korvel::desktop
