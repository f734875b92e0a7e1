// Small UTF-8 helpers for code that counts runes (code points) rather than bytes.
//
//   auto [r, n] = base::utf8::Decode("é…");  // r == 0xE9, n == 2
//   base::utf8::Valid(s); base::utf8::RuneCount(s); base::utf8::Append(out, 0x4E2D);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace base::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// Decodes the first rune of s. An empty input gives {kRuneError, 0}; an invalid or truncated
// sequence gives {kRuneError, 1}, so a caller always advances.
std::pair<char32_t, size_t> Decode(std::string_view s);

// Decodes the last rune of s, with the same conventions as Decode.
std::pair<char32_t, size_t> DecodeLast(std::string_view s);

// Appends the encoding of r (invalid runes and surrogates become U+FFFD).
void Append(std::string& out, char32_t r);
std::string Encode(char32_t r);

bool Valid(std::string_view s);
size_t RuneCount(std::string_view s);

// True when b cannot start a sequence (a continuation byte).
inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Replaces every invalid byte with U+FFFD.
std::string Sanitize(std::string_view s);

}  // namespace base::utf8
