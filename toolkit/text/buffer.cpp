#include "toolkit/text/buffer.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace vetra::text::detail {

bool editBuffer::Changed() {
  bool c = changed;
  changed = false;
  return c;
}

int64_t editBuffer::Size() const { return static_cast<int64_t>(text.size()) - gapLen(); }

ReadResult editBuffer::ReadAt(std::span<char> p, int64_t off) {
  if (p.empty()) return {};
  if (off < 0 || off >= Size()) return {.n = 0, .eof = true};
  size_t n = 0;
  if (off < gapstart) {
    size_t c = std::min<size_t>(p.size(), static_cast<size_t>(gapstart - off));
    std::memcpy(p.data(), text.data() + off, c);
    n += c;
    off += static_cast<int64_t>(c);
  }
  if (n < p.size() && off >= gapstart) {
    size_t from = static_cast<size_t>(off) + static_cast<size_t>(gapLen());
    size_t c = std::min(p.size() - n, text.size() - from);
    std::memcpy(p.data() + n, text.data() + from, c);
    n += c;
  }
  return {.n = n, .eof = false};
}

void editBuffer::moveGap(int caret, int space) {
  const int gl = gapLen();
  if (gl < space) {
    // The storage becomes the content size plus a new gap of max(space, 5) bytes at the caret,
    // the old gap not carried over. It grows in place, within a capacity that grows
    // geometrically and keeps a quarter to spare past a long insertion: reallocating (and
    // faulting in) a long text's storage when the first few keys are typed into it would cost
    // more than the frame that shows them. The bytes move once, straight to where they go.
    const int gap = std::max(space, 5);
    const int size = static_cast<int>(Size());
    const size_t want = static_cast<size_t>(size + gap);
    if (want > text.capacity()) text.reserve(std::max(want + want / 4, 2 * text.capacity()));
    const int oldLen = static_cast<int>(text.size());
    text.resize(want);
    char* d = text.data();
    if (caret <= gapstart) {
      // [caret, gapstart) and the text after the old gap both go after the new gap.
      std::memmove(d + caret + gap + (gapstart - caret), d + gapend, static_cast<size_t>(oldLen - gapend));
      std::memmove(d + caret + gap, d + caret, static_cast<size_t>(gapstart - caret));
    } else {
      // [gapend, gapend + n) closes the old gap; the rest goes after the new one.
      const int n = caret - gapstart;
      std::memmove(d + gapstart, d + gapend, static_cast<size_t>(n));
      std::memmove(d + caret + gap, d + gapend + n, static_cast<size_t>(oldLen - gapend - n));
    }
    gapstart = caret;
    gapend = caret + gap;
    return;
  }
  if (gl == 0 || caret == gapstart) {
    // Nothing to move across an empty gap; the content is already in order.
  } else if (caret > gapstart) {
    std::memmove(text.data() + gapstart, text.data() + gapend, static_cast<size_t>(caret - gapstart));
  } else if (caret < gapstart) {
    std::memmove(text.data() + caret + gl, text.data() + caret, static_cast<size_t>(gapstart - caret));
  }
  gapstart = caret;
  gapend = caret + gl;
}

void editBuffer::deleteRunes(int caret, int count) {
  moveGap(caret, 0);
  deleted = std::string();  // what an earlier deletion kept, with its storage
  const int rest = static_cast<int>(text.size()) - gapend;
  if (caret == 0 && count >= rest && rest > 0) {
    // Everything goes (no rune is shorter than a byte): the storage is kept whole for
    // TakeDeleted, the content at its end.
    deleted = std::move(text);
    deleted.erase(0, static_cast<size_t>(gapend));
    text.clear();
    gapstart = gapend = 0;
    changed = true;
    return;
  }
  for (int i = 0; i < count && gapend < static_cast<int>(text.size()); i++) {
    auto rest = std::string_view(text.data() + gapend, text.size() - static_cast<size_t>(gapend));
    size_t n = static_cast<unsigned char>(rest[0]) < 0x80 ? 1 : base::utf8::Decode(rest).second;
    gapend += static_cast<int>(n);
    if (n > 0) changed = true;
  }
}

void editBuffer::prepend(int caret, std::string_view s) {
  std::string fixed;
  if (!base::utf8::Valid(s)) {
    fixed = base::utf8::Sanitize(s);
    s = fixed;
  }
  moveGap(caret, static_cast<int>(s.size()));
  if (s.empty()) return;
  std::memcpy(text.data() + gapstart, s.data(), s.size());
  gapstart += static_cast<int>(s.size());
  changed = true;
}

void editBuffer::ReplaceRunes(int64_t byteOff, int64_t runeCount, std::string_view s) {
  deleteRunes(static_cast<int>(byteOff), static_cast<int>(runeCount));
  prepend(static_cast<int>(byteOff), s);
}

void maskReader::Reset(Reader& r, char32_t m) {
  src_ = &r;
  if (buf_.size() < 4096) buf_.resize(4096);
  bufPos_ = bufLen_ = 0;
  srcDone_ = false;
  std::string enc = base::utf8::Encode(m);
  std::memcpy(maskBuf, enc.data(), enc.size());
  mask = std::string_view(maskBuf, enc.size());
}

bool maskReader::nextRune(char32_t& r) {
  // Keep at least one whole sequence buffered before decoding.
  if (bufLen_ - bufPos_ < 4 && !srcDone_) {
    std::memmove(buf_.data(), buf_.data() + bufPos_, bufLen_ - bufPos_);
    bufLen_ -= bufPos_;
    bufPos_ = 0;
    while (bufLen_ < 4 && !srcDone_) {
      size_t n = src_->Read(buf_.data() + bufLen_, buf_.size() - bufLen_);
      if (n == 0) srcDone_ = true;
      bufLen_ += n;
    }
  }
  if (bufPos_ >= bufLen_) return false;
  auto [rr, n] = base::utf8::Decode(std::string_view(buf_.data() + bufPos_, bufLen_ - bufPos_));
  bufPos_ += n;
  r = rr;
  return true;
}

size_t maskReader::Read(char* p, size_t n) {
  static constexpr char kNewline[] = "\n";
  size_t done = 0;
  while (done < n) {
    std::string_view rep = overflow;
    if (rep.empty()) {
      char32_t r;
      if (src_ == nullptr || !nextRune(r)) return done;
      rep = r == U'\n' ? std::string_view(kNewline, 1) : mask;
    }
    size_t c = std::min(n - done, rep.size());
    std::memcpy(p + done, rep.data(), c);
    done += c;
    overflow = rep.substr(c);
  }
  return done;
}

}  // namespace vetra::text::detail
