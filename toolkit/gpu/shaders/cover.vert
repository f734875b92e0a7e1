#version 450

// The blit quad, plus the coordinate at which the paint reads its clip coverage.

layout(push_constant) uniform Block {
  vec4 transform;
  vec4 uvCoverTransform;
  vec4 uvTransformR1;
  vec4 uvTransformR2;
  float fbo;
} _block;

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;

layout(location = 0) out vec2 vCoverUV;
layout(location = 1) out vec2 vUV;

void main() {
  vec2 p = pos * _block.transform.xy + _block.transform.zw;
  if (_block.fbo != 0.0) {
    gl_Position = vec4(p, 0.0, 1.0);
  } else {
    gl_Position = vec4(p.x, -p.y, 0.0, 1.0);
  }
  vec3 u = vec3(uv, 1.0);
  vUV = vec2(dot(_block.uvTransformR1.xyz, u), dot(_block.uvTransformR2.xyz, u));
  vCoverUV = uv * _block.uvCoverTransform.xy + _block.uvCoverTransform.zw;
}
