// The compiled shader tables of the renderer's programs.
//
// The programs are written once in GLSL 450 beside this header. The build compiles each stage to
// SPIR-V, translates it to GLSL ES 1.00 and GLSL 1.50, checks both texts with the reference
// compiler, reads the uniform offsets from the SPIR-V reflection (the GL texts turn each stage's
// push-constant block into a plain struct uniform, named "instance.member", and lose the
// offsets), and generates the records declared here. Each stage's block has its own instance
// name, because GLSL ES links a uniform named in both stages only when both types match.
//
// The material variants of blit.frag and cover.frag are indexed by material kind:
// 0 colour, 1 linear gradient, 2 texture. Those of batch.frag, which draws the colour ops of a
// pass batched into one vertex stream, are 0 without a clip (as blit) and 1 through the coverage;
// 2 copies kept contour coverage into the coverage atlas.
//
//   const driver::ShaderSource& vs = shaders::shader_blit_vert;
//   const driver::ShaderSource& fs = shaders::shader_blit_frag[2];   // the texture variant
#pragma once

#include "toolkit/gpu/internal/driver/driver.h"

namespace vetra::gpu::shaders {

extern const driver::ShaderSource shader_blit_vert;
extern const driver::ShaderSource shader_blit_frag[3];
extern const driver::ShaderSource shader_cover_vert;
extern const driver::ShaderSource shader_cover_frag[3];
extern const driver::ShaderSource shader_stencil_vert;
extern const driver::ShaderSource shader_stencil_frag;
extern const driver::ShaderSource shader_intersect_vert;
extern const driver::ShaderSource shader_intersect_frag;
extern const driver::ShaderSource shader_batch_vert;
extern const driver::ShaderSource shader_batch_frag[3];

}  // namespace vetra::gpu::shaders
