// The minimal window with one line of text: the desktop's theme (its font collection, as the
// desktop's window makes it) and one body label over the renderer's clear, in each frame. The
// second floor that desktop_startup prints: what any window that shows text pays on this
// driver beyond a clear (the fonts, the shaper, the text's shaders compiled at their first
// draw), before anything of the desktop's own.
#include <memory>

#include "bench/desktop_startup/floor_window.h"
#include "desktop/kit/theme.h"
#include "toolkit/widget/material/label.h"

int main() {
  const std::unique_ptr<vetra::widget::material::Theme> th = korvel::desktop::NewTheme();
  return korvel::bench::runFloorWindow([&th](const vetra::layout::Context& gtx) {
    vetra::widget::material::Body1(*th, "Hosts of the team").Layout(gtx);
  });
}
