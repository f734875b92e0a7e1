// The family-list parser: turns a `Typeface` such as `Roboto, "Noto Sans CJK SC", 'A\'B'` into
// its family names, in order.
//
// A list is one or more entries separated by commas, white space around entries ignored; an
// entry is a bare name, a double-quoted or a single-quoted name (backslash escapes only a
// backslash or the quote itself). A state-function lexer feeds a small recursive list parser;
// both reuse their lists, so a parse allocates only the names it returns.
//
//   detail::parser p;
//   auto names = p.parse("Roboto, 'Noto Sans'");   // {"Roboto", "Noto Sans"}
//   p.parse("a,,b").error().Message();             // "expected family name, got ,"
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vetra::text::detail {

enum tokenKind : uint8_t { tokenStr = 0, tokenComma = 1, tokenEOF = 2 };

struct token {
  tokenKind kind = tokenStr;
  std::string value;
  // The family name, "," or "EOF" ("unknown" for any other kind): what errors show.
  std::string String() const;
};

struct lexer;
// A lexing state: takes the lexer, returns the next state (nullptr stops).
struct stateFn {
  stateFn (*fn)(lexer&) = nullptr;
  explicit operator bool() const { return fn != nullptr; }
};

struct lexer {
  std::string_view input;  // the text not yet emitted as tokens
  size_t pos = 0;          // byte offset of the next character within input
  std::vector<token> tokens;
  size_t ntokens = 0;      // tokens in use; the list's entries are reused
  base::Status err;

  void reset(std::string_view text);
  // The rune at pos, advancing past it; -1 at the end of input.
  int32_t next();
  void emit(tokenKind kind, std::string_view value);
  template <typename F>
  void emitProcessed(tokenKind kind, F&& process) {
    emit(kind, process(input.substr(0, pos)));
  }
  void drop();  // input becomes the text from pos on, pos 0
};

struct parser {
  std::vector<std::string> faces;
  size_t nfaces = 0;
  lexer lex;
  size_t tokenPos = 0;  // the first token still to be parsed

  // The family names of the typeface, or the first error. The returned names are the
  // parser's own and stay valid until the next parse.
  [[nodiscard]] base::Result<std::span<const std::string>> parse(std::string_view typeface);

 private:
  base::Status parseList();
};

}  // namespace vetra::text::detail
