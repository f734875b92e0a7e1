// An IconVG vector icon held as its bytes. `NewIcon` accepts the bytes only when their metadata
// decode without error, so an icon that exists is known to be well formed.
//
//   auto icon = widget::NewIcon(kCheckBoxBytes);
//   if (!icon) base::panic(icon.error().Message());
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "toolkit/image/color/color.h"
#include "toolkit/op/paint/paint.h"

namespace vetra::widget {

struct Icon {
  std::vector<uint8_t> src;  // the IconVG data
  // The cache of a drawn image: the image op, the size and colour it was drawn at.
  op::paint::ImageOp op;
  int imgSize = 0;
  image::color::NRGBA imgColor;
};

// An icon over a copy of data, or the IconVG decoder's error.
[[nodiscard]] base::Result<std::shared_ptr<Icon>> NewIcon(std::span<const uint8_t> data);

}  // namespace vetra::widget
