// The uniform records of the renderer's eight programs. Their byte layout is shared with the
// shaders' push-constant blocks: the vertex stage's block comes first, the fragment stage's
// values sit at fixed offsets near the end. The generated shader tables check every field's
// offset and size against these records at compile time, so a mismatch fails the build.
#pragma once

#include <array>

namespace vetra::gpu::detail {

using vec2 = std::array<float, 2>;
using vec4 = std::array<float, 4>;

struct blitUniforms {
  vec4 transform;
  vec4 uvTransformR1;
  vec4 uvTransformR2;
  float opacity;
  float fbo;
  float _pad[2];
};

struct blitColUniforms {
  detail::blitUniforms blitUniforms;
  float _pad[12];
  vec4 color;
};

struct blitLinearGradientUniforms {
  detail::blitUniforms blitUniforms;
  float _pad[8];
  vec4 color1;
  vec4 color2;
};

struct blitTexUniforms {
  detail::blitUniforms blitUniforms;
};

struct coverUniforms {
  vec4 transform;
  vec4 uvCoverTransform;
  vec4 uvTransformR1;
  vec4 uvTransformR2;
  float fbo;
};

struct coverColUniforms {
  detail::coverUniforms coverUniforms;
  float _pad[11];
  vec4 color;
};

struct coverLinearGradientUniforms {
  detail::coverUniforms coverUniforms;
  float _pad[7];
  vec4 color1;
  vec4 color2;
};

struct coverTexUniforms {
  detail::coverUniforms coverUniforms;
  float _pad[3];
};

struct stencilUniforms {
  vec4 transform;
  vec2 pathOffset;
  vec2 fragOrigin;  // from the page's pixels to the path's coordinates, whole pixels
};

struct intersectUniforms {
  vec4 uvTransform;
  vec4 subUVTransform;
};

static_assert(sizeof(blitUniforms) == 64);
static_assert(sizeof(blitColUniforms) == 128);
static_assert(sizeof(blitLinearGradientUniforms) == 128);
static_assert(sizeof(blitTexUniforms) == 64);
static_assert(sizeof(coverUniforms) == 68);
static_assert(sizeof(coverColUniforms) == 128);
static_assert(sizeof(coverLinearGradientUniforms) == 128);
static_assert(sizeof(coverTexUniforms) == 80);
static_assert(sizeof(stencilUniforms) == 32);
static_assert(sizeof(intersectUniforms) == 32);

}  // namespace vetra::gpu::detail
