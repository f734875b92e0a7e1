// An xkb keymap as a Wayland compositor hands it over: text in a descriptor, the size beside
// it. The input is the keymap text; the descriptor holds it and a NUL, and the stated size
// covers both (a last input byte of 0xFF states one byte more than the file holds). A keymap
// that compiles then takes every key code down and up, with the modifiers and layouts the last
// bytes ask for.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/app/internal/xkb/xkb.h"

namespace {

vetra::app::xkb::Context& context() {
  static std::unique_ptr<vetra::app::xkb::Context> c = [] {
    auto made = vetra::app::xkb::Context::New();
    if (!made) __builtin_trap();
    return std::move(*made);
  }();
  return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace key = vetra::io::key;
  auto& ctx = context();
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0) __builtin_trap();
  std::string file(reinterpret_cast<const char*>(data), size);
  file += '\0';
  size_t done = 0;
  while (done < file.size()) {
    ssize_t n = write(fd, file.data() + done, file.size() - done);
    if (n <= 0) __builtin_trap();
    done += size_t(n);
  }
  const uint32_t stated = uint32_t(file.size()) + (size > 0 && data[size - 1] == 0xFF);
  auto loaded = ctx.LoadKeymap(XKB_KEYMAP_FORMAT_TEXT_V1, fd, stated);
  close(fd);
  if (!loaded) return 0;
  uint32_t m[6] = {};
  for (size_t i = 0; i < 6 && i < size; ++i) m[i] = data[size - 1 - i];
  ctx.UpdateMask(m[0], m[1], m[2], m[3], m[4], m[5]);
  (void)ctx.Modifiers();
  for (uint32_t code = 8; code < 256; ++code) {
    (void)ctx.IsRepeatKey(code);
    (void)ctx.DispatchKey(code, key::Press);
    (void)ctx.DispatchKey(code, key::Release);
  }
  return 0;
}
