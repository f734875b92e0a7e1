// The split connect picker. It draws nothing until its own code lands, so no split connect can
// run and there is never a result to take; the split tab already opens it (layoutHome,
// homeframe.cpp) and the page switch closes it.
#include "desktop/app.h"

namespace korvel::desktop {

layout::Dimensions App::layoutSplitModal(const material::Theme&, layout::Context, const snap&) { return {}; }

void App::finishSplitConnect() {}

}  // namespace korvel::desktop
