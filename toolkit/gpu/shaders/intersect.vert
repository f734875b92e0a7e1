#version 450

// A quad over one intersection-atlas rectangle that reads the matching place of a coverage page.

layout(push_constant) uniform Block {
  vec4 uvTransform;
  vec4 subUVTransform;
} _block;

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;

layout(location = 0) out vec2 vUV;

void main() {
  vec2 p = pos;
  gl_Position = vec4(p, 1.0, 1.0);
  vUV = (uv * _block.subUVTransform.xy + _block.subUVTransform.zw) * _block.uvTransform.xy + _block.uvTransform.zw;
}
