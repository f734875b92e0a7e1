// The remote file page's dialogs. They draw nothing until their own code lands; leaving
// the page already closes its dialogs and forgets an entry drag (resetFileUI, files/session.cpp).
#include "desktop/app.h"

namespace korvel::desktop {

layout::Dimensions App::layoutFileNewTxt(const material::Theme&, layout::Context) { return {}; }

layout::Dimensions App::layoutFileMkdir(const material::Theme&, layout::Context) { return {}; }

layout::Dimensions App::layoutFileRename(const material::Theme&, layout::Context) { return {}; }

layout::Dimensions App::layoutFileDelete(const material::Theme&, layout::Context, const snap&) { return {}; }

layout::Dimensions App::layoutFileProp(const material::Theme&, layout::Context) { return {}; }

layout::Dimensions App::layoutFileMove(const material::Theme&, layout::Context, const snap&) { return {}; }

// Until the entry drag lands, an armed drag is its only state.
void App::clearFileDrag() { fileDragArmed = false; }

}  // namespace korvel::desktop
