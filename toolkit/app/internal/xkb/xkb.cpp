#include "toolkit/app/internal/xkb/xkb.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/quote.h"

namespace vetra::app::xkb {

namespace key = io::key;

namespace detail {

std::optional<std::string> convertKeysym(xkb_keysym_t sym) {
  if (sym >= 0x61 && sym <= 0x7a) return std::string(1, char(sym - 0x20));
  if (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9) return std::string(1, char('0' + (sym - XKB_KEY_KP_0)));
  if (sym >= 0x21 && sym <= 0x7e) return std::string(1, char(sym));
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F12) return fmt::format("F{}", sym - XKB_KEY_F1 + 1);
  if (sym >= XKB_KEY_KP_F1 && sym <= XKB_KEY_KP_F4) return fmt::format("F{}", sym - XKB_KEY_KP_F1 + 1);
  std::string_view n;
  switch (sym) {
    case XKB_KEY_space: case XKB_KEY_KP_Space: n = key::NameSpace; break;
    case XKB_KEY_Tab: case XKB_KEY_KP_Tab: case XKB_KEY_ISO_Left_Tab: n = key::NameTab; break;
    case XKB_KEY_BackSpace: n = key::NameDeleteBackward; break;
    case XKB_KEY_Return: n = key::NameReturn; break;
    case XKB_KEY_KP_Enter: n = key::NameEnter; break;
    case XKB_KEY_Escape: n = key::NameEscape; break;
    case XKB_KEY_Home: case XKB_KEY_KP_Home: case XKB_KEY_KP_Begin: n = key::NameHome; break;
    case XKB_KEY_End: case XKB_KEY_KP_End: n = key::NameEnd; break;
    case XKB_KEY_Left: case XKB_KEY_KP_Left: n = key::NameLeftArrow; break;
    case XKB_KEY_Up: case XKB_KEY_KP_Up: n = key::NameUpArrow; break;
    case XKB_KEY_Right: case XKB_KEY_KP_Right: n = key::NameRightArrow; break;
    case XKB_KEY_Down: case XKB_KEY_KP_Down: n = key::NameDownArrow; break;
    case XKB_KEY_Prior: n = key::NamePageUp; break;
    case XKB_KEY_Next: n = key::NamePageDown; break;
    case XKB_KEY_Insert: case XKB_KEY_KP_Insert: n = key::NameInsert; break;
    case XKB_KEY_Delete: case XKB_KEY_KP_Delete: n = key::NameDeleteForward; break;
    case XKB_KEY_KP_Multiply: n = "*"; break;
    case XKB_KEY_KP_Add: n = "+"; break;
    case XKB_KEY_KP_Subtract: n = "-"; break;
    case XKB_KEY_KP_Decimal: n = "."; break;
    case XKB_KEY_KP_Divide: n = "/"; break;
    case XKB_KEY_KP_Equal: n = "="; break;
    case XKB_KEY_Shift_L: case XKB_KEY_Shift_R: n = key::NameShift; break;
    case XKB_KEY_Control_L: case XKB_KEY_Control_R: n = key::NameCtrl; break;
    case XKB_KEY_Alt_L: case XKB_KEY_Alt_R: n = key::NameAlt; break;
    case XKB_KEY_Super_L: case XKB_KEY_Super_R: n = key::NameSuper; break;
    default: return std::nullopt;
  }
  return std::string(n);
}

namespace {
bool printable(UChar32 c) {
  if (c == 0x20) return true;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER: case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION: case U_DASH_PUNCTUATION: case U_START_PUNCTUATION: case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION: case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string printableOnly(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = int32_t(text.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && printable(c)) out.append(text.substr(size_t(start), size_t(i - start)));
  }
  return out;
}

}  // namespace detail

base::Result<std::unique_ptr<Context>> Context::New() {
  std::unique_ptr<Context> c(new Context());
  c->Ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!c->Ctx) return std::unexpected(base::Error("newXKB: xkb_context_new failed"));
  std::string locale = "C";
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      locale = v;
      break;
    }
  }
  c->compTable = xkb_compose_table_new_from_locale(c->Ctx, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
  if (!c->compTable) {
    // Without a table dead keys and multi-key sequences do nothing; every other key still works.
    fmt::print(stderr, "newXKB: no compose table for locale {}; keys are not composed\n", base::Quote(locale));
    return c;
  }
  c->compState = xkb_compose_state_new(c->compTable, XKB_COMPOSE_STATE_NO_FLAGS);
  if (!c->compState) {
    c->Destroy();
    return std::unexpected(base::Error("newXKB: xkb_compose_state_new failed"));
  }
  return c;
}

void Context::Destroy() {
  if (compState) xkb_compose_state_unref(compState);
  compState = nullptr;
  if (compTable) xkb_compose_table_unref(compTable);
  compTable = nullptr;
  DestroyKeymapState();
  if (Ctx) xkb_context_unref(Ctx);
  Ctx = nullptr;
}

void Context::DestroyKeymapState() {
  if (state) xkb_state_unref(state);
  state = nullptr;
  if (keyMap) xkb_keymap_unref(keyMap);
  keyMap = nullptr;
}

void Context::SetKeymap(xkb_keymap* keymap, xkb_state* st) {
  DestroyKeymapState();
  keyMap = keymap;
  state = st;
}

base::Result<void> Context::LoadKeymap(uint32_t /*format*/, int fd, uint32_t size) {
  DestroyKeymapState();
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    return std::unexpected(base::Error(fmt::format("newXKB: fstat of keymap failed: {}", std::strerror(errno))));
  }
  // The size comes from the peer: it must lie inside the file (a mapping past its end faults on
  // access) and stay small.
  if (size == 0 || off_t(size) > st.st_size || size > MaxKeymapSize) {
    return std::unexpected(base::Error(
        fmt::format("newXKB: keymap size {} out of range (file {} bytes, at most {})", size, st.st_size, MaxKeymapSize)));
  }
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    return std::unexpected(base::Error(fmt::format("newXKB: mmap of keymap failed: {}", std::strerror(errno))));
  }
  struct Unmap {
    void* p;
    size_t n;
    ~Unmap() { munmap(p, n); }
  } unmap{p, size};
  const char* text = static_cast<const char*>(p);
  if (text[size - 1] != '\0') return std::unexpected(base::Error("newXKB: keymap text is not zero-terminated"));
  xkb_keymap* km =
      xkb_keymap_new_from_buffer(Ctx, text, size - 1, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!km) return std::unexpected(base::Error("newXKB: xkb_keymap_new_from_buffer failed"));
  xkb_state* s = xkb_state_new(km);
  if (!s) {
    xkb_keymap_unref(km);
    return std::unexpected(base::Error("newXKB: xkb_state_new failed"));
  }
  keyMap = km;
  state = s;
  return {};
}

void Context::UpdateMask(uint32_t depressedMods, uint32_t latchedMods, uint32_t lockedMods, uint32_t depressedLayout,
                         uint32_t latchedLayout, uint32_t lockedLayout) {
  if (!state) return;
  xkb_state_update_mask(state, depressedMods, latchedMods, lockedMods, depressedLayout, latchedLayout, lockedLayout);
}

key::Modifiers Context::Modifiers() const {
  key::Modifiers m{};
  if (!state) return m;
  auto active = [&](const char* name) {
    return xkb_state_mod_name_is_active(state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
  };
  if (active(XKB_MOD_NAME_CTRL)) m |= key::ModCtrl;
  if (active(XKB_MOD_NAME_SHIFT)) m |= key::ModShift;
  if (active(XKB_MOD_NAME_ALT)) m |= key::ModAlt;
  if (active(XKB_MOD_NAME_LOGO)) m |= key::ModSuper;
  return m;
}

std::string_view Context::charsForKeycode(uint32_t keyCode) {
  if (utf8Buf.empty()) utf8Buf.resize(1);
  int n = xkb_state_key_get_utf8(state, keyCode, utf8Buf.data(), utf8Buf.size());
  if (n < 0) return {};
  if (size_t(n) >= utf8Buf.size()) {
    utf8Buf.resize(size_t(n) + 1);
    n = xkb_state_key_get_utf8(state, keyCode, utf8Buf.data(), utf8Buf.size());
  }
  return {utf8Buf.data(), size_t(n)};
}

KeyResult Context::DispatchKey(uint32_t keyCode, key::State st) {
  KeyResult r;
  if (!state) return r;
  r.Sym = xkb_state_key_get_one_sym(state, keyCode);
  const key::Modifiers mods = Modifiers();
  if (auto name = detail::convertKeysym(r.Sym)) {
    key::Modifiers m = mods;
    // The back-tab key reads as Shift+Tab even when Shift is not held.
    if (r.Sym == XKB_KEY_ISO_Left_Tab) m |= key::ModShift;
    r.Events.emplace_back(key::Event{.Name = std::move(*name), .Modifiers = m, .State = st});
  }
  if (st == key::Release) return r;

  std::string_view text;
  auto status = XKB_COMPOSE_NOTHING;
  if (compState) {
    xkb_compose_state_feed(compState, r.Sym);
    status = xkb_compose_state_get_status(compState);
  }
  switch (status) {
    case XKB_COMPOSE_NOTHING:
      if (mods & (key::ModCtrl | key::ModAlt | key::ModSuper)) return r;
      text = charsForKeycode(keyCode);
      break;
    case XKB_COMPOSE_COMPOSING:
    case XKB_COMPOSE_CANCELLED:
      return r;
    case XKB_COMPOSE_COMPOSED: {
      if (utf8Buf.empty()) utf8Buf.resize(1);
      int n = xkb_compose_state_get_utf8(compState, utf8Buf.data(), utf8Buf.size());
      if (n >= 0 && size_t(n) >= utf8Buf.size()) {
        utf8Buf.resize(size_t(n) + 1);
        n = xkb_compose_state_get_utf8(compState, utf8Buf.data(), utf8Buf.size());
      }
      if (n > 0) text = {utf8Buf.data(), size_t(n)};
      xkb_compose_state_reset(compState);
      break;
    }
  }
  std::string t = detail::printableOnly(text);
  if (!t.empty()) r.Events.emplace_back(key::EditEvent{.Range = {}, .Text = std::move(t)});
  return r;
}

bool Context::IsRepeatKey(uint32_t keyCode) const {
  if (!state) return false;
  return xkb_keymap_key_repeats(keyMap, keyCode) != 0;
}

}  // namespace vetra::app::xkb
