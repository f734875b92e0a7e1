#include "toolkit/gpu/internal/opengl/formats.h"

#include <algorithm>

#include <fmt/format.h>

namespace vetra::gpu::opengl {

std::vector<std::string> splitExtensions(std::string_view exts) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t sp = exts.find(' ', start);
    out.emplace_back(exts.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  return out;
}

bool hasExtension(const std::vector<std::string>& exts, std::string_view name) {
  return std::find(exts.begin(), exts.end(), name) != exts.end();
}

std::optional<textureTriple> srgbTripleFor(int major, const std::vector<std::string>& exts) {
  if (major >= 3) return textureTriple{GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
  if (hasExtension(exts, "GL_EXT_sRGB")) return textureTriple{GL_SRGB_ALPHA_EXT, GL_SRGB_ALPHA_EXT, GL_UNSIGNED_BYTE};
  return std::nullopt;
}

std::vector<textureTriple> floatCandidates(int major, const std::vector<std::string>& exts) {
  std::vector<textureTriple> c;
  if (major >= 3) c.push_back({GL_R16F, GL_RED, GL_HALF_FLOAT});
  if (hasExtension(exts, "GL_OES_texture_half_float") || hasExtension(exts, "GL_EXT_color_buffer_half_float")) {
    c.push_back({GL_LUMINANCE, GL_LUMINANCE, GL_HALF_FLOAT_OES});
    c.push_back({GL_RGBA, GL_RGBA, GL_HALF_FLOAT_OES});
  }
  if (hasExtension(exts, "GL_OES_texture_float") || hasExtension(exts, "GL_EXT_color_buffer_float")) {
    c.push_back({GL_RGBA, GL_RGBA, GL_FLOAT});
  }
  return c;
}

base::Result<textureTriple> floatTripleFor(gl::Functions& f, int major, const std::vector<std::string>& exts) {
  gl::Texture tex = f.CreateTexture();
  gl::Texture oldTex{f.GetBinding(GL_TEXTURE_BINDING_2D)};
  f.BindTexture(GL_TEXTURE_2D, tex);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl::Framebuffer fbo = f.CreateFramebuffer();
  gl::Framebuffer oldFBO{f.GetBinding(GL_FRAMEBUFFER_BINDING)};
  f.BindFramebuffer(GL_FRAMEBUFFER, fbo);

  std::optional<textureTriple> found;
  std::string attempts;
  for (const textureTriple& tt : floatCandidates(major, exts)) {
    f.TexImage2D(GL_TEXTURE_2D, 0, tt.internalFormat, 256, 256, tt.format, tt.typ);
    f.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    gl::Enum st = f.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (st == GL_FRAMEBUFFER_COMPLETE) {
      found = tt;
      break;
    }
    if (!attempts.empty()) attempts += ' ';
    attempts += fmt::format("(0x{:x}, 0x{:x}, 0x{:x}): 0x{:x}", tt.internalFormat, tt.format, tt.typ, st);
  }

  f.BindFramebuffer(GL_FRAMEBUFFER, oldFBO);
  f.DeleteFramebuffer(fbo);
  f.BindTexture(GL_TEXTURE_2D, oldTex);
  f.DeleteTexture(tex);
  if (!found) return base::Fail(fmt::format("floating point fbos not supported (attempted [{}])", attempts));
  return *found;
}

}  // namespace vetra::gpu::opengl
