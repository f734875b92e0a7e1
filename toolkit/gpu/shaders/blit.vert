#version 450

// A screen-aligned quad: pos in the quad's own -1..1 space mapped by transform, uv mapped by the
// two rows of an affine transform. The output target's y axis points up, an offscreen one's down.

layout(push_constant) uniform Block {
  vec4 transform;
  vec4 uvTransformR1;
  vec4 uvTransformR2;
  float opacity;
  float fbo;
} _block;

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;

layout(location = 0) out vec2 vUV;
layout(location = 1) out float vOpacity;

void main() {
  vec2 p = pos * _block.transform.xy + _block.transform.zw;
  if (_block.fbo != 0.0) {
    gl_Position = vec4(p, 0.0, 1.0);
  } else {
    gl_Position = vec4(p.x, -p.y, 0.0, 1.0);
  }
  vec3 u = vec3(uv, 1.0);
  vUV = vec2(dot(_block.uvTransformR1.xyz, u), dot(_block.uvTransformR2.xyz, u));
  vOpacity = _block.opacity;
}
