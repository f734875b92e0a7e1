#version 450

// One material times the clip coverage read from the red channel of the coverage atlas.
// Built three times: MAT_COLOR, MAT_GRADIENT, MAT_TEXTURE.

layout(location = 0) in vec2 vCoverUV;
layout(location = 1) in vec2 vUV;

layout(location = 0) out vec4 fragColor;

#if defined(MAT_COLOR)
layout(push_constant) uniform Color {
  layout(offset = 112) vec4 color;
} _color;
#elif defined(MAT_GRADIENT)
layout(push_constant) uniform Gradient {
  layout(offset = 96) vec4 color1;
  vec4 color2;
} _gradient;
#elif defined(MAT_TEXTURE)
layout(binding = 0) uniform sampler2D tex;
#endif

layout(binding = 1) uniform sampler2D cover;

vec4 material() {
#if defined(MAT_COLOR)
  return _color.color;
#elif defined(MAT_GRADIENT)
  return mix(_gradient.color1, _gradient.color2, clamp(vUV.x, 0.0, 1.0));
#elif defined(MAT_TEXTURE)
  return texture(tex, vUV);
#endif
}

void main() {
  float c = min(abs(texture(cover, vCoverUV).r), 1.0);
  fragColor = material() * c;
}
