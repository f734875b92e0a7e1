// A text for the editor benchmarks: words of varying length separated by spaces, in `lines`
// lines adding up to `bytes`, the last ending with a line break.
//
//   const std::string text = bench::codeText(2048, 40);
#pragma once

#include <cstddef>
#include <iterator>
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

// The kinds of one long line the editor benchmarks type into: words of code (codeText's, which
// oneLine does not make), minified JSON, digits without a break opportunity, minified script and prose.
enum lineKind { kCode, kJSON, kDigits, kScript, kProse };

// One line of the kind, `bytes` long, without a line break.
inline std::string oneLine(lineKind kind, size_t bytes) {
  static const char* words[] = {"the", "editor", "lays", "out", "a", "long", "line", "of", "prose,", "word", "by", "word;",
                                "and", "then", "it", "wraps", "again."};
  std::string t;
  t.reserve(bytes + 64);
  for (size_t i = 0; t.size() < bytes; i++) {
    switch (kind) {
      case kJSON: t += "{\"id\":12345,\"name\":\"abcdefgh\",\"ok\":true},"; break;
      case kDigits: t += std::to_string(1000000007 * (i + 1) % 9999999967); break;
      case kScript: t += "var a=function(b){return b+1};"; break;
      default: t += std::string(words[i % std::size(words)]) + " ";
    }
  }
  t.resize(bytes);
  return t;
}

}  // namespace bench
