// The language and text direction of a frame's locale, shared by layout and text shaping.
//
//   system::Locale l{.Language = "he", .Direction = system::RTL};
#pragma once

#include <string>

#include "toolkit/io/system/action.h"

namespace vetra::io::system {

struct Locale {
  std::string Language;  // a language tag
  TextDirection Direction = LTR;
  friend bool operator==(const Locale&, const Locale&) = default;
};

}  // namespace vetra::io::system
