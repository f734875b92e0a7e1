// The remote file page's unsaved-changes dialog. It draws nothing until its own code lands;
// leaving the page already closes its dialogs (resetFileUI, files/session.cpp).
#include "desktop/app.h"

namespace korvel::desktop {

layout::Dimensions App::layoutFileEditAsk(const material::Theme&, layout::Context) { return {}; }

}  // namespace korvel::desktop
