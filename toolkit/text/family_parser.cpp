#include "toolkit/text/family_parser.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/utf8.h"

namespace vetra::text::detail {
namespace {

bool isSpace(int32_t r) { return r >= 0 && u_isUWhiteSpace(r); }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, n] = base::utf8::Decode(s);
    if (!isSpace(static_cast<int32_t>(r))) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    auto [r, n] = base::utf8::DecodeLast(s);
    if (!isSpace(static_cast<int32_t>(r))) break;
    s.remove_suffix(n);
  }
  return s;
}

// The text between the quotes: outer white space dropped, inner kept, escapes resolved.
base::Result<std::string> unescape(std::string_view s, char32_t quote) {
  std::string out, held;
  bool started = false, escaped = false;
  while (!s.empty()) {
    auto [r, n] = base::utf8::Decode(s);
    s.remove_prefix(n);
    if (escaped) {
      if (r != U'\\' && r != quote) return base::Fail(fmt::format("illegal escape sequence \\{}", base::utf8::Encode(r)));
      escaped = false;
    } else if (r == U'\\') {
      escaped = true;
      continue;
    } else if (isSpace(static_cast<int32_t>(r))) {
      if (started) base::utf8::Append(held, r);
      continue;
    }
    started = true;
    out += held;
    held.clear();
    base::utf8::Append(out, r);
  }
  return out;
}

stateFn lexText(lexer& l);

stateFn lexBareStr(lexer& l) {
  while (l.pos < l.input.size() && l.input[l.pos] != ',') l.next();
  l.emitProcessed(tokenStr, trimSpace);
  return {lexText};
}

template <char32_t Quote>
stateFn lexQuote(lexer& l) {
  bool escaped = false;
  for (;;) {
    if (l.input.substr(l.pos).starts_with(static_cast<char>(Quote)) && !escaped) break;
    int32_t r = l.next();
    if (r == -1) {
      l.err = base::Fail(fmt::format("unexpected EOF while parsing {}-quoted family", static_cast<char>(Quote)));
      return {lexText};
    }
    escaped = r == '\\' && !escaped;
  }
  auto name = unescape(l.input.substr(0, l.pos), Quote);
  if (!name) {
    l.err = std::unexpected(name.error());
    return {};
  }
  l.emit(tokenStr, *name);
  l.next();  // the closing quote
  l.drop();
  return {lexText};
}

stateFn lexText(lexer& l) {
  for (;;) {
    int32_t r = l.next();
    if (r == -1) {
      l.emit(tokenEOF, {});
      return {};
    }
    if (isSpace(r)) continue;
    switch (r) {
      case ',':
        l.emit(tokenComma, {});
        continue;
      case '"':
        l.drop();
        return {lexQuote<U'"'>};
      case '\'':
        l.drop();
        return {lexQuote<U'\''>};
      default:
        return {lexBareStr};
    }
  }
}

}  // namespace

std::string token::String() const {
  switch (kind) {
    case tokenStr: return value;
    case tokenComma: return ",";
    case tokenEOF: return "EOF";
  }
  return "unknown";
}

void lexer::reset(std::string_view text) {
  input = text;
  pos = 0;
  ntokens = 0;
  err = base::Ok();
}

int32_t lexer::next() {
  if (pos >= input.size()) return -1;
  auto [r, n] = base::utf8::Decode(input.substr(pos));
  pos += n;
  return static_cast<int32_t>(r);
}

void lexer::drop() {
  input = input.substr(pos);
  pos = 0;
}

void lexer::emit(tokenKind kind, std::string_view value) {
  if (ntokens == tokens.size()) tokens.emplace_back();
  token& t = tokens[ntokens++];
  t.kind = kind;
  t.value.assign(value);
  drop();
}

base::Result<std::span<const std::string>> parser::parse(std::string_view typeface) {
  lex.reset(typeface);
  for (stateFn state{lexText}; state;) state = state.fn(lex);
  if (!lex.err) return std::unexpected(lex.err.error());
  tokenPos = 0;
  nfaces = 0;
  if (auto ok = parseList(); !ok) return std::unexpected(ok.error());
  return std::span<const std::string>(faces.data(), nfaces);
}

base::Status parser::parseList() {
  for (;;) {
    if (tokenPos == lex.ntokens) return base::Fail("expected family name, got EOF");
    const token& t = lex.tokens[tokenPos];
    if (t.kind != tokenStr) return base::Fail(fmt::format("expected family name, got {}", t.String()));
    if (nfaces == faces.size()) faces.emplace_back();
    faces[nfaces++].assign(t.value);
    ++tokenPos;
    if (tokenPos == lex.ntokens) return base::Ok();
    const token& after = lex.tokens[tokenPos];
    switch (after.kind) {
      case tokenComma: ++tokenPos; continue;
      case tokenEOF: return base::Ok();
      default: return base::Fail(fmt::format("unexpected token {}", after.String()));
    }
  }
}

}  // namespace vetra::text::detail
