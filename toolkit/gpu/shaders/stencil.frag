#version 450

// The signed area of the pixel (-0.5..0.5 on both axes) under one monotonic quadratic piece.
// Summed by additive blending over a path's segments, the red channel is the path's coverage.

// The piece's points in the path's coordinates, and the offset from the page's pixels to them;
// each the same at every corner of the quad, so read unchanged at every fragment.
layout(location = 0) in vec2 vFromAt;
layout(location = 1) in vec2 vCtrlAt;
layout(location = 2) in vec2 vToAt;
layout(location = 3) in vec2 vOrigin;

layout(location = 0) out vec4 fragCover;

void main() {
  // The pixel centre in the path's coordinates, exactly: half-pixel centres plus whole pixels.
  vec2 at = gl_FragCoord.xy + vOrigin;
  vec2 vFrom = vFromAt - at;
  vec2 vCtrl = vCtrlAt - at;
  vec2 vTo = vToAt - at;
  bool increasing = vTo.x >= vFrom.x;
  vec2 left = increasing ? vFrom : vTo;
  vec2 right = increasing ? vTo : vFrom;

  vec2 extent = clamp(vec2(vFrom.x, vTo.x), -0.5, 0.5);
  float midx = mix(extent.x, extent.y, 0.5);
  float x0 = midx - left.x;
  vec2 p1 = vCtrl - left;
  vec2 v = right - vCtrl;
  float t = x0 / (p1.x + sqrt(p1.x * p1.x + (v.x - p1.x) * x0));
  float y = mix(mix(left.y, vCtrl.y, t), mix(vCtrl.y, right.y, t), t);

  vec2 d_half = mix(p1, v, t);
  float dy = d_half.y / d_half.x;
  float width = extent.y - extent.x;
  dy = abs(dy * width);

  vec4 sides = vec4(dy * +0.5 + y, dy * -0.5 + y, (+0.5 - y) / dy, (-0.5 - y) / dy);
  sides = clamp(sides + 0.5, 0.0, 1.0);

  float area = 0.5 * (sides.z - sides.z * sides.y + 1.0 - sides.x + sides.x * sides.w);
  area *= width;
  if (width == 0.0) {
    area = 0.0;
  }
  fragCover.r = area;
}
