// The built-in font collection, compiled into the program.
//
// Twelve faces in a fixed order: six of Roboto (regular, italic, bold, bold italic, medium,
// medium italic), four of JetBrains Mono (regular, bold, bold italic, italic) and two of Latin
// Modern Roman Caps (regular, oblique) for the small-caps roles. Latin Modern Roman Caps stands
// in for the small-caps companion because neither Roboto nor JetBrains Mono ships small-caps
// faces in Debian; it is a freely usable family whose faces draw small capitals for the
// lower-case letters.
//
//   auto title = text::NewShaper({text::NoSystemFonts(), text::WithCollection(builtin::Regular())});
//   auto theme = builtin::Collection();   // twelve FontFace values, regular first
#pragma once

#include <vector>

#include "toolkit/font/font.h"

namespace vetra::font::builtin {

// Every face of the built-in regular file (one). Loads it on first use; thread-safe.
const std::vector<FontFace>& Regular();

// The twelve faces in their fixed order; every call returns the same list. Its capacity equals
// its length, so a copy that is appended to never shares storage with it.
const std::vector<FontFace>& Collection();

}  // namespace vetra::font::builtin
