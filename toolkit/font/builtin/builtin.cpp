#include "toolkit/font/builtin/builtin.h"

#include <cstddef>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "base/panic.h"
#include "toolkit/font/opentype/opentype.h"

namespace vetra::font::builtin {
namespace data {
#define VETRA_BUILTIN_FONT(name)            \
  extern const unsigned char name[];      \
  extern const size_t name##_size;
VETRA_BUILTIN_FONT(kRegular)
VETRA_BUILTIN_FONT(kItalic)
VETRA_BUILTIN_FONT(kBold)
VETRA_BUILTIN_FONT(kBoldItalic)
VETRA_BUILTIN_FONT(kMedium)
VETRA_BUILTIN_FONT(kMediumItalic)
VETRA_BUILTIN_FONT(kMonoRegular)
VETRA_BUILTIN_FONT(kMonoBold)
VETRA_BUILTIN_FONT(kMonoBoldItalic)
VETRA_BUILTIN_FONT(kMonoItalic)
VETRA_BUILTIN_FONT(kSmallCapsRegular)
VETRA_BUILTIN_FONT(kSmallCapsItalic)
#undef VETRA_BUILTIN_FONT
}  // namespace data
namespace {

std::span<const std::byte> Bytes(const unsigned char* p, size_t n) { return {reinterpret_cast<const std::byte*>(p), n}; }

// The bytes are the program's own and outlive every face: the faces view them in place (a copy
// would cost 3 MB of heap and fault in every page of them), described from their tables and
// parsed when text first uses them, as a mapped font file is.
std::vector<FontFace> ParseBuiltin(std::span<const std::byte> file) {
  const opentype::MappedFile view(hb_blob_create(reinterpret_cast<const char*>(file.data()), static_cast<unsigned>(file.size()),
                                                 HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  auto faces = opentype::ParseCollection(view);
  if (!faces) base::panic(fmt::format("failed to parse font: {}", faces.error().Message()));
  return std::move(*faces);
}

std::once_flag regularOnce, registerOnce;
std::vector<FontFace> regularList;
std::vector<FontFace> fullList;

void loadRegular() {
  regularList = ParseBuiltin(Bytes(data::kRegular, data::kRegular_size));
  fullList.push_back(regularList.front());
}

void registerOthers() {
  const std::span<const std::byte> files[] = {
      Bytes(data::kItalic, data::kItalic_size),
      Bytes(data::kBold, data::kBold_size),
      Bytes(data::kBoldItalic, data::kBoldItalic_size),
      Bytes(data::kMedium, data::kMedium_size),
      Bytes(data::kMediumItalic, data::kMediumItalic_size),
      Bytes(data::kMonoRegular, data::kMonoRegular_size),
      Bytes(data::kMonoBold, data::kMonoBold_size),
      Bytes(data::kMonoBoldItalic, data::kMonoBoldItalic_size),
      Bytes(data::kMonoItalic, data::kMonoItalic_size),
      Bytes(data::kSmallCapsRegular, data::kSmallCapsRegular_size),
      Bytes(data::kSmallCapsItalic, data::kSmallCapsItalic_size),
  };
  for (auto file : files) fullList.push_back(ParseBuiltin(file).front());
  fullList.shrink_to_fit();
}

}  // namespace

const std::vector<FontFace>& Regular() {
  std::call_once(regularOnce, loadRegular);
  return regularList;
}

const std::vector<FontFace>& Collection() {
  std::call_once(regularOnce, loadRegular);
  std::call_once(registerOnce, registerOthers);
  return fullList;
}

}  // namespace vetra::font::builtin
