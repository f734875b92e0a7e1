// For the widget tests: one shaper with only the built-in faces, so that every layout is the
// same on every machine (no system fonts).
//
//   using testing::Builtin;
//   Label{}.Layout(gtx, Builtin(), font::Font{}, unit::Sp(16), "Hi", material);
#pragma once

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/text/shaper.h"

namespace vetra::widget::testing {

// The test program's shaper over the built-in collection, made on first use.
inline text::Shaper& Builtin() {
  static text::Shaper s = text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())});
  return s;
}

}  // namespace vetra::widget::testing
