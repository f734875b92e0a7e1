// Texture formats of the OpenGL back end, chosen from the context's version and extensions:
// the sRGB triple and the float render-target probe.
//
//   auto exts = splitExtensions(f.GetString(GL_EXTENSIONS));
//   std::optional<textureTriple> srgb = srgbTripleFor(3, exts);   // SRGB8_ALPHA8, RGBA, bytes
//   base::Result<textureTriple> flt = floatTripleFor(f, 3, exts);  // first renderable candidate
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "toolkit/internal/gl/gl.h"

namespace vetra::gpu::opengl {

namespace gl = vetra::internal::gl;

// The arguments of a texture allocation.
struct textureTriple {
  gl::Enum internalFormat = 0;
  gl::Enum format = 0;
  gl::Enum typ = 0;
  friend bool operator==(const textureTriple&, const textureTriple&) = default;
};

// The extension text split at single spaces.
std::vector<std::string> splitExtensions(std::string_view exts);

bool hasExtension(const std::vector<std::string>& exts, std::string_view name);

// The sRGB texture format: core from OpenGL ES 3 on, "GL_EXT_sRGB" below; none without.
std::optional<textureTriple> srgbTripleFor(int major, const std::vector<std::string>& exts);

// The float render-target formats to try, in order.
std::vector<textureTriple> floatCandidates(int major, const std::vector<std::string>& exts);

// The first candidate that a framebuffer accepts as colour attachment, or "floating point
// fbos not supported (attempted [...])". Leaves the texture and framebuffer bindings as found.
base::Result<textureTriple> floatTripleFor(gl::Functions& f, int major, const std::vector<std::string>& exts);

}  // namespace vetra::gpu::opengl
