// The permissions pages, team-wide and for one host. The pages draw nothing until their own
// code lands, and their load asks nothing of the service: it only ends the loading state that
// opening the page set. The way in to a host's page and the titles' back link are real.
#include "desktop/perm.h"

#include "desktop/app.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

layout::Dimensions layoutPermBack(const Theme& th, Clickable& btn, layout::Context gtx) {
  return btn.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    vetra::io::pointer::CursorPointer.Add(*gtx.Ops);
    const NRGBA color = hoveredOrFocused(btn, gtx) ? NRGBA{0x00, 0x66, 0xe6, 0xff} : NRGBA{0x00, 0x71, 0xff, 0xff};
    return layout::Inset{unit::Dp(6), unit::Dp(6), unit::Dp(12), unit::Dp(12)}.Layout(
        gtx, [&](layout::Context gtx) {
          material::LabelStyle l = material::Label(th, unit::Sp(14), "返回");
          l.Color = color;
          l.MaxLines = 1;
          return l.Layout(gtx);
        });
  });
}

void App::openHostPerm(uint64_t team, const service::Term& host) {
  if (team == 0 || host.ID == 0) return;
  {
    std::lock_guard lock(mu);
    permTeamID = team;
    permTermID = host.ID;
  }
  permTitle = "权限配置「" + host.Mark + "」 " + host.IP;
  permOpen = -1;
  for (widget::Editor& e : permEd) e.SetText("");
  openPage(pageHostPerm);
}

layout::Dimensions App::layoutPerm(const material::Theme&, layout::Context, const snap&) { return {}; }

void App::reloadPerm(uint64_t) {
  {
    std::lock_guard lock(mu);
    permLoading = false;
  }
  invalidate();
}

}  // namespace korvel::desktop
