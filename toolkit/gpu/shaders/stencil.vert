#version 450

// One corner of the bounding quad of one quadratic segment. The corner code k picks the corner:
// bit 0.5 the bottom edge, bit 0.25 the right edge. The curve's points reach the fragment stage
// unchanged, with the offset from the page to the path's own coordinates: the fragment stage
// takes them relative to the pixel centre there, so coverage does not depend on where on the
// page its area lies (interpolated values would, in their last bits).

layout(push_constant) uniform Block {
  vec4 transform;
  vec2 pathOffset;
  vec2 fragOrigin;
} _block;

layout(location = 0) in float corner;
layout(location = 1) in float maxy;
layout(location = 2) in vec2 from;
layout(location = 3) in vec2 ctrl;
layout(location = 4) in vec2 to;

layout(location = 0) out vec2 vFromAt;
layout(location = 1) out vec2 vCtrlAt;
layout(location = 2) out vec2 vToAt;
layout(location = 3) out vec2 vOrigin;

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
  vFromAt = f;
  vCtrlAt = c;
  vToAt = t;
  vOrigin = _block.fragOrigin;
  gl_Position = vec4(pos * _block.transform.xy + _block.transform.zw, 0.0, 1.0);
}
