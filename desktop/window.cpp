#include "desktop/window.h"

#include <cstdio>
#include <memory>
#include <variant>

#include "desktop/center_linux.h"
#include "desktop/kit/theme.h"
#include "desktop/run.h"
#include "toolkit/op/op.h"

namespace korvel::desktop {

namespace app = vetra::app;
namespace unit = vetra::unit;

void desktopWindow::Option(const windowOptions& o) {
  std::vector<app::Option> opts;
  if (o.Title) opts.push_back(app::Title(*o.Title));
  if (o.Size) opts.push_back(app::Size(unit::Dp(o.Size->W), unit::Dp(o.Size->H)));
  if (o.MinSize) opts.push_back(app::MinSize(unit::Dp(o.MinSize->W), unit::Dp(o.MinSize->H)));
  if (o.Decorated) opts.push_back(app::Decorated(*o.Decorated));
  W.Option(std::move(opts));
}

int runWindow(App& a, termview::Bridge& bridge, desktopWindow& win) {
  // Frameless: the program draws its own title bar.
  win.Option({.Title = "Korvel", .Size = kWindowSize, .MinSize = kWindowSize, .Decorated = false});
  centerStartup(win.W);
  a.win = &win;
  a.go([&a] { a.reportOpen(); });
  a.go([&a] { a.restore(); });
  a.go([&a] { a.fetchPublishedVersion(); });

  vetra::op::Ops ops;  // one list for every frame
  const std::unique_ptr<material::Theme> th = NewTheme();
  // The window closes after a close request it let through; it ends without one when another
  // program destroyed it, and then there is no asking about unsaved text.
  bool closeLetThrough = false;
  for (;;) {
    app::Event e = win.W.Event();
    noteStartupWindow(win.W, e);
    if (auto* d = std::get_if<app::DestroyEvent>(&e)) {
      if (!d->Err && !closeLetThrough) {
        if (auto path = a.editorUnsavedPath()) {
          std::fprintf(stderr, "the window was destroyed: the unsaved changes to %s are lost\n", path->c_str());
        }
      }
      bridge.Close();
      a.keepRecords(true);  // the records still waiting for the service, for the next sign-in
      a.win = nullptr;
      if (!d->Err) return 0;
      std::fprintf(stderr, "%s\n", d->Err->Message().c_str());
      return 1;
    }
    if (auto* c = std::get_if<std::shared_ptr<app::ClosingEvent>>(&e)) {
      // The program is asked to end (a signal): the close goes through, as a close that the
      // window's own question let through.
      (*c)->abort = !Ending() && a.holdWindowClose();
      closeLetThrough = !(*c)->abort;
    } else if (auto* c = std::get_if<app::ConfigEvent>(&e)) {
      a.notePlatformDecorated(c->Config.Decorated);
      a.windowMode = c->Config.Mode.V;
    } else if (auto* f = std::get_if<app::FrameEvent>(&e)) {
      a.Layout(*th, app::NewContext(ops, *f));
      f->Frame(ops);
    }
  }
}

}  // namespace korvel::desktop
