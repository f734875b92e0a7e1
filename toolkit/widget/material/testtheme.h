// For the material tests: the default theme with the built-in faces in place of the system's.
#pragma once

#include <memory>

#include "toolkit/font/builtin/builtin.h"
#include "toolkit/widget/material/theme.h"

namespace vetra::widget::material::testing {

inline std::unique_ptr<Theme> BuiltinTheme() {
  auto th = NewTheme();
  th->Shaper = std::make_shared<text::Shaper>(
      text::NewShaper({text::NoSystemFonts(), text::WithCollection(font::builtin::Collection())}));
  return th;
}

}  // namespace vetra::widget::material::testing
