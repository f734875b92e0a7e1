// IBus texts in signal bodies. The first byte picks the form: 't' for GVariant's text form (how
// a test or a person writes a body), else D-Bus's serialised form, with the body's type first
// up to a NUL and the serialised value after it (what arrives on the bus). Whatever the body
// holds, the text read is the body's own and the selection lies within it, so the loop thread
// can add it to a position without overflow.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <gio/gio.h>

#include "base/utf8.h"
#include "toolkit/app/internal/ibus/ibus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  GVariant* v = nullptr;
  if (data[0] == 't') {
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    v = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, nullptr);
  } else {
    const auto* nul = static_cast<const uint8_t*>(memchr(data + 1, 0, size - 1));
    if (!nul) return 0;
    const std::string type(reinterpret_cast<const char*>(data) + 1, size_t(nul - (data + 1)));
    // What arrives on the bus always has a definite type.
    if (!g_variant_type_string_is_valid(type.c_str()) || !g_variant_type_is_definite(G_VARIANT_TYPE(type.c_str()))) {
      return 0;
    }
    const size_t n = size_t(data + size - (nul + 1));
    // GVariant reads serialised data in place: a copy of its own, aligned as it wants.
    GBytes* bytes = g_bytes_new(nul + 1, n);
    v = g_variant_new_from_bytes(G_VARIANT_TYPE(type.c_str()), bytes, FALSE);
    g_bytes_unref(bytes);
  }
  if (!v) return 0;
  g_variant_ref_sink(v);
  auto t = vetra::app::ibus::detail::readText(v);
  g_variant_unref(v);
  if (t.text) {
    const auto runes = int64_t(base::utf8::RuneCount(*t.text));
    for (int end : {t.selection.Start, t.selection.End}) {
      if (end < -1 || end > runes) __builtin_trap();
    }
  } else if (t.selection.Start != -1 || t.selection.End != -1) {
    __builtin_trap();
  }
  return 0;
}
