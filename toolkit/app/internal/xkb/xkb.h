// The keyboard of one window: an xkbcommon keymap and keyboard state, the compose table of the
// user's locale (dead keys, multi-key sequences), the key-symbol-to-name table and the held
// modifiers. Both window back ends use it; it is called only on the window's event-loop thread.
//
//   auto ctx = xkb::Context::New();                 // compose table of LC_ALL/LC_CTYPE/LANG
//   if (!ctx) return ctx.error();
//   (*ctx)->SetKeymap(keymap, state);               // X11: the server's keyboard
//   (*ctx)->LoadKeymap(format, fd, size);           // Wayland: the compositor's keymap text
//   auto r = (*ctx)->DispatchKey(code, key::Press); // r.Events: a key::Event, then an EditEvent
//
// A locale without a compose table does not fail New: it logs one line and the keyboard runs
// without compose, so a user of an unusual locale still gets a window.
#pragma once

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "toolkit/io/input/event.h"
#include "toolkit/io/key/modifiers.h"

namespace vetra::app::xkb {

// The largest keymap text LoadKeymap accepts; real keymaps are well under 100 KiB.
inline constexpr size_t MaxKeymapSize = 1 << 20;

struct KeyResult {
  xkb_keysym_t Sym = XKB_KEY_NoSymbol;
  // A key::Event when the symbol has a name, then a key::EditEvent when the key gives text.
  std::vector<io::input::Event> Events;
};

class Context {
 public:
  // A context with the locale's compose table and no keymap. Errors start with "newXKB: ".
  [[nodiscard]] static base::Result<std::unique_ptr<Context>> New();
  ~Context() { Destroy(); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Releases every object; safe to call again.
  void Destroy();
  // Releases the state, then the keymap.
  void DestroyKeymapState();
  // Takes ownership of the pair (either may be null only together with the other).
  void SetKeymap(xkb_keymap* keymap, xkb_state* state);
  // Replaces the keymap and state with one compiled from the zero-terminated keymap text of
  // size bytes in fd. The format is not looked at; the caller keeps and closes fd. After an
  // error the context has no keymap.
  [[nodiscard]] base::Result<void> LoadKeymap(uint32_t format, int fd, uint32_t size);
  void UpdateMask(uint32_t depressedMods, uint32_t latchedMods, uint32_t lockedMods, uint32_t depressedLayout,
                  uint32_t latchedLayout, uint32_t lockedLayout);
  // Ctrl, Shift, Alt (Mod1) and Super (Mod4) in effect; 0 without a state.
  io::key::Modifiers Modifiers() const;
  // The events of one key code (xkb numbering) going down or up.
  KeyResult DispatchKey(uint32_t keyCode, io::key::State st);
  bool IsRepeatKey(uint32_t keyCode) const;

  // The xkbcommon context; null after Destroy.
  xkb_context* Ctx = nullptr;

 private:
  Context() = default;
  std::string_view charsForKeycode(uint32_t keyCode);

  xkb_keymap* keyMap = nullptr;
  xkb_state* state = nullptr;
  xkb_compose_table* compTable = nullptr;  // null when the locale has none
  xkb_compose_state* compState = nullptr;
  std::vector<char> utf8Buf;
};

namespace detail {
// The key name of a key symbol, or nothing for symbols without one.
std::optional<std::string> convertKeysym(xkb_keysym_t sym);
// text without the code points that are neither letters, marks, numbers, punctuation,
// symbols nor U+0020.
std::string printableOnly(std::string_view text);
}  // namespace detail

}  // namespace vetra::app::xkb
