#version 450

// A batch's colour, as it is (BLIT) or times the clip coverage read from the red channel of the
// coverage atlas (COVER), as blit.frag and cover.frag draw a colour; or (COPY) the signed
// coverage of a kept contour, added as it is into a path's area of the atlas.

layout(location = 0) in vec2 vCoverUV;
layout(location = 1) in vec4 vColor;

layout(location = 0) out vec4 fragColor;

#if defined(COVER) || defined(COPY)
layout(binding = 1) uniform sampler2D cover;
#endif

void main() {
#if defined(COVER)
  float c = min(abs(texture(cover, vCoverUV).r), 1.0);
  fragColor = vColor * c;
#elif defined(COPY)
  fragColor = vec4(texture(cover, vCoverUV).r, 0.0, 0.0, 0.0);
#else
  fragColor = vColor;
#endif
}
