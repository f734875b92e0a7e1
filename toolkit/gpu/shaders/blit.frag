#version 450

// One material, times the opacity. Built three times: MAT_COLOR, MAT_GRADIENT, MAT_TEXTURE.

layout(location = 0) in vec2 vUV;
layout(location = 1) in float vOpacity;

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
  fragColor = material() * vOpacity;
}
