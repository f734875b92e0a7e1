// The second half of a frame: image textures, opacity layers and the draws of image ops.
#include "toolkit/gpu/renderer.h"

namespace vetra::gpu::detail {

void renderer::uploadImages(textureCache& cache, std::span<imageOp> ops) { (void)cache, (void)ops; }

void renderer::prepareDrawOps(std::span<const imageOp> ops) { (void)ops; }

void renderer::packLayers(std::vector<opacityLayer>& layers) { (void)layers; }

void renderer::drawLayers(std::span<opacityLayer> layers, std::span<imageOp> ops) { (void)layers, (void)ops; }

void renderer::drawOps(bool offscreen, image::Point off, image::Point viewport, std::span<const imageOp> ops) {
  (void)offscreen, (void)off, (void)viewport, (void)ops;
}

}  // namespace vetra::gpu::detail
