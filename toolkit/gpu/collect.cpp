// Op collection: the reading of one frame's op list into image ops, path ops and layers.
#include "toolkit/gpu/renderer.h"

namespace vetra::gpu::detail {

void drawOps::collectOps(f32::Rectangle viewport) { (void)viewport; }

}  // namespace vetra::gpu::detail
