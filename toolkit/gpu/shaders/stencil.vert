#version 450

// One corner of the bounding quad of one quadratic segment. The corner code k picks the corner:
// bit 0.5 the bottom edge, bit 0.25 the right edge. The curve's points reach the fragment stage
// relative to the corner, so at a fragment they are relative to the pixel centre.

layout(push_constant) uniform Block {
  vec4 transform;
  vec2 pathOffset;
} _block;

layout(location = 0) in float corner;
layout(location = 1) in float maxy;
layout(location = 2) in vec2 from;
layout(location = 3) in vec2 ctrl;
layout(location = 4) in vec2 to;

layout(location = 0) out vec2 vFrom;
layout(location = 1) out vec2 vCtrl;
layout(location = 2) out vec2 vTo;

void main() {
  vec2 f = from + _block.pathOffset;
  vec2 c = ctrl + _block.pathOffset;
  vec2 t = to + _block.pathOffset;
  float my = maxy + _block.pathOffset.y;
  vec2 pos;
  float k = corner;
  if (k >= 0.375) {
    k -= 0.5;
    pos.y = my + 1.0;
  } else {
    pos.y = min(min(f.y, c.y), t.y) - 1.0;
  }
  if (k >= 0.125) {
    pos.x = max(max(f.x, c.x), t.x) + 1.0;
  } else {
    pos.x = min(min(f.x, c.x), t.x) - 1.0;
  }
  vFrom = f - pos;
  vCtrl = c - pos;
  vTo = t - pos;
  gl_Position = vec4(pos * _block.transform.xy + _block.transform.zw, 0.0, 1.0);
}
