#version 450

// The coverage of one clip path, multiplied into the target by (destination colour, zero) blending.

layout(location = 0) in vec2 vUV;

layout(binding = 0) uniform sampler2D cover;

layout(location = 0) out vec4 fragColor;

void main() {
  fragColor.r = abs(texture(cover, vUV).r);
}
