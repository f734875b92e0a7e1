#version 450

// The quads of a batch, two triangles each: positions already in clip space (flipped where the
// target needs it), the colour with its opacity applied, and the coverage coordinate.

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 coverUV;
layout(location = 2) in vec4 color;

layout(location = 0) out vec2 vCoverUV;
layout(location = 1) out vec4 vColor;

void main() {
  gl_Position = vec4(pos, 0.0, 1.0);
  vCoverUV = coverUV;
  vColor = color;
}
