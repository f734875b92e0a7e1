// One editor in an 800x600 view, as the editor benchmarks drive it: each Frame runs the
// editor's Update loop and Layout with the built-in faces and hands the op list to the router,
// as the window's frame does.
//
//   bench::EditorFrame f;
//   f.Open(text);        // SetText, the frames of its first layout, and the key focus
//   f.router.Queue(io::key::Event{.Name = std::string(io::key::NameDeleteBackward)});
//   f.Frame();
#pragma once

#include <chrono>
#include <string_view>

#include "toolkit/app/app.h"
#include "toolkit/font/builtin/builtin.h"
#include "toolkit/io/input/router.h"
#include "toolkit/widget/editor.h"

namespace bench {

struct EditorFrame {
  vetra::op::Ops ops;
  vetra::io::input::Router router;
  vetra::widget::Editor editor;
  vetra::text::Shaper shaper = vetra::text::NewShaper(
      {vetra::text::NoSystemFonts(), vetra::text::WithCollection(vetra::font::builtin::Collection())});
  vetra::layout::Time now = vetra::layout::Time{} + std::chrono::hours(1000);

  void Frame() {
    using namespace vetra;
    now += std::chrono::milliseconds(16);
    layout::Context gtx = app::NewContext(
        ops, {.Now = now, .Metric = {1, 1}, .Size = {800, 600}, .Insets = {}, .Source = io::input::Source(&router)});
    op::CallOp material = op::Record(ops).Stop();
    editor.Layout(gtx, &shaper, font::Font{}, unit::Sp(14), material, material);
    router.Frame(ops);
  }

  // Sets the text, runs frames until its first layout is done (a long text's goes in steps),
  // and clicks into the editor for the key focus; the number of frames the layout took.
  int Open(std::string_view text) {
    using namespace vetra;
    editor.SetText(text);
    Frame();
    int frames = 1;
    for (; editor.LayingOut(); frames++) Frame();
    router.Queue(io::pointer::Event{.Kind = io::pointer::Press, .Buttons = io::pointer::ButtonPrimary, .Position = {20, 20}},
                 io::pointer::Event{.Kind = io::pointer::Release, .Position = {20, 20}});
    Frame();
    return frames;
  }
};

}  // namespace bench
