// Clip paths: vertex upload, coverage passes and clip intersections.
#include "toolkit/gpu/renderer.h"

namespace vetra::gpu::detail {

void drawOps::buildPaths(driver::Device* ctx) { (void)ctx; }

void expandPathOp(pathOp* p, image::Rectangle c) { (void)p, (void)c; }

void renderer::packStencils(std::vector<pathOp*>& ops) { (void)ops; }

void renderer::stencilClips(opCache& cache, std::span<pathOp* const> ops) { (void)cache, (void)ops; }

void renderer::packIntersections(std::span<imageOp> ops) { (void)ops; }

void renderer::prepareIntersections(std::span<const imageOp> ops) { (void)ops; }

void renderer::intersect(std::span<const imageOp> ops) { (void)ops; }

}  // namespace vetra::gpu::detail
