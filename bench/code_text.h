// A text for the editor benchmarks: words of varying length separated by spaces, in `lines`
// lines adding up to `bytes`, the last ending with a line break.
//
//   const std::string text = bench::codeText(2048, 40);
#pragma once

#include <cstddef>
#include <string>

namespace bench {

inline std::string codeText(size_t bytes, size_t lines) {
  static const char* words[] = {"const", "x", "=", "function(a,b){return", "a+b;}", "var", "longerIdentifierName",
                                "0x1f", "\"str\"", "if(y)"};
  std::string text;
  text.reserve(bytes);
  size_t w = 0;
  for (size_t i = 0; i < lines; i++) {
    const size_t end = bytes * (i + 1) / lines - 1;
    while (text.size() < end) {
      text += words[w++ % 10];
      text += ' ';
    }
    text.resize(end);
    text += '\n';
  }
  return text;
}

}  // namespace bench
