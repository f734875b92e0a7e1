#include "toolkit/widget/icon.h"

#include "toolkit/widget/iconvg.h"

namespace vetra::widget {

base::Result<std::shared_ptr<Icon>> NewIcon(std::span<const uint8_t> data) {
  TRY(DecodeIconVGMetadata(data));
  auto icon = std::make_shared<Icon>();
  icon->src.assign(data.begin(), data.end());
  return icon;
}

}  // namespace vetra::widget
