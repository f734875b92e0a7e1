#include "toolkit/internal/gl/gl.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "base/quote.h"
#include "base/strings.h"
#include "tests/fixtures/gl/egl.h"

namespace vetra::internal::gl {
namespace {

const bool noDisplay = [] {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  return true;
}();

TEST(ParseGLVersion, Forms) {
  struct Case {
    const char* text;
    Version want;
  };
  const Case cases[] = {
      {"OpenGL ES 3.2 Mesa 22.3.6", {3, 2, true}},
      {"OpenGL ES 2.0", {2, 0, true}},
      {"WebGL 2.0 (OpenGL ES 3.0 Chromium)", {3, 0, true}},
      {"WebGL 1.0", {2, 0, true}},
      {"4.6.0 Vendor 1.2", {4, 6, false}},
      {"  3.3 Core", {3, 3, false}},
  };
  for (const Case& c : cases) {
    auto v = ParseGLVersion(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().Message();
    EXPECT_EQ(*v, c.want) << c.text;
  }
}

TEST(ParseGLVersion, Unreadable) {
  for (const char* text : {"OpenGL ES-CM 1.1", "", "OpenGL ES 3", "OpenGL ES 3 .2", "Mesa"}) {
    auto v = ParseGLVersion(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().Message(), std::string("failed to parse OpenGL ES version (") + text + ")");
  }
}

TEST(SoftwareRenderer, NamesOfTheCPURasterisers) {
  struct Case {
    const char* renderer;
    bool software;
  };
  for (const Case& c : {Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, Case{"Gallium 0.4 on softpipe", true},
                        Case{"Software Rasterizer (SWRast)", true}, Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                        Case{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", false}, Case{"", false}}) {
    EXPECT_EQ(SoftwareRenderer(c.renderer), c.software) << c.renderer;
  }
}

// Entry points the table does not hold, for checking what the table did.
struct Extra {
  PFNGLGETATTRIBLOCATIONPROC getAttribLocation;
  PFNGLISSHADERPROC isShader;

  Extra() {
    void* lib = dlopen("libGLESv2.so.2", RTLD_NOW);
    getAttribLocation = reinterpret_cast<PFNGLGETATTRIBLOCATIONPROC>(dlsym(lib, "glGetAttribLocation"));
    isShader = reinterpret_cast<PFNGLISSHADERPROC>(dlsym(lib, "glIsShader"));
  }
};

class GLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = korvel::fixtures::gl::Pbuffer::Make(16, 16);
    ASSERT_TRUE(ctx) << ctx.error().Message();
    ctx_ = std::move(*ctx);
    auto f = NewFunctions(nullptr, true);
    ASSERT_TRUE(f) << f.error().Message();
    f_ = std::move(*f);
  }

  std::unique_ptr<korvel::fixtures::gl::Pbuffer> ctx_;
  std::unique_ptr<Functions> f_;
  Extra extra_;
};

constexpr const char* kVertex = R"(#version 100
attribute vec2 uv;
attribute vec2 pos;
varying vec2 vUV;
void main() { vUV = uv; gl_Position = vec4(pos, 0.0, 1.0); }
)";
constexpr const char* kFragment = R"(#version 100
precision mediump float;
varying vec2 vUV;
uniform vec4 color;
void main() { gl_FragColor = color * vUV.x; }
)";

TEST_F(GLTest, ProgramBindsAttributesInListOrder) {
  auto p = CreateProgram(*f_, kVertex, kFragment, {"pos", "uv"});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(extra_.getAttribLocation(p->V, "pos"), 0);
  EXPECT_EQ(extra_.getAttribLocation(p->V, "uv"), 1);
  EXPECT_TRUE(f_->GetUniformLocation(*p, "color").Valid());
  EXPECT_EQ(f_->GetUniformLocation(*p, "nothing").V, -1);
  f_->DeleteProgram(*p);
  EXPECT_EQ(f_->GetError(), unsigned(GL_NO_ERROR));
}

// Records the names passed to glDeleteShader before deleting for real.
std::vector<GLuint> deletedShaders;
PFNGLDELETESHADERPROC realDeleteShader;
void recordDeleteShader(GLuint s) {
  deletedShaders.push_back(s);
  realDeleteShader(s);
}

TEST_F(GLTest, FailingShaderReportsItsCompileErrorAndDeletesTheOther) {
  deletedShaders.clear();
  realDeleteShader = f_->glDeleteShader;
  f_->glDeleteShader = recordDeleteShader;

  auto p = CreateProgram(*f_, kVertex, "#version 100\nvoid main() { gl_FragColor = nope; }\n", {"pos", "uv"});
  ASSERT_FALSE(p);
  const std::string& msg = p.error().Message();
  const std::string prefix = "shader compilation failed: ";
  ASSERT_EQ(msg.rfind(prefix, 0), 0u) << msg;
  std::string log = msg.substr(prefix.size());
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(base::TrimSpace(log), log) << "log not trimmed: " << base::Quote(log);
  // Both shaders went: the failed one inside CreateShader, then the vertex shader.
  ASSERT_EQ(deletedShaders.size(), 2u);
  EXPECT_FALSE(extra_.isShader(deletedShaders[1]));

  deletedShaders.clear();
  auto v = CreateProgram(*f_, "#version 100\nvoid main() { gl_Position = nope; }\n", kFragment, {});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Message().rfind(prefix, 0), 0u) << v.error().Message();
  EXPECT_EQ(deletedShaders.size(), 1u);
  f_->glDeleteShader = realDeleteShader;
}

TEST_F(GLTest, LinkFailureReportsTheTrimmedLog) {
  // The fragment stage reads a varying that the vertex stage does not have.
  const char* vs = "#version 100\nattribute vec2 pos;\nvoid main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
  auto p = CreateProgram(*f_, vs, kFragment, {"pos"});
  ASSERT_FALSE(p);
  const std::string& msg = p.error().Message();
  ASSERT_EQ(msg.rfind("program link failed: ", 0), 0u) << msg;
  EXPECT_EQ(base::TrimSpace(msg), msg);
}

TEST_F(GLTest, QueriesWithoutAnAnswer) {
  auto p = CreateProgram(*f_, kVertex, kFragment, {});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(f_->GetProgrami(*p, GL_INFO_LOG_LENGTH), 0);
  EXPECT_EQ(f_->GetProgramInfoLog(*p), "");
  f_->DeleteProgram(*p);

  EXPECT_EQ(f_->GetString(0x1234), "");  // GL answers an unknown name with null
  EXPECT_EQ(f_->GetError(), unsigned(GL_INVALID_ENUM));
}

GLboolean answerTwo(GLenum) { return 2; }

TEST_F(GLTest, IsEnabledOnlyForOne) {
  f_->Enable(GL_BLEND);
  EXPECT_TRUE(f_->IsEnabled(GL_BLEND));
  f_->glIsEnabled = answerTwo;
  EXPECT_FALSE(f_->IsEnabled(GL_BLEND));
}

TEST_F(GLTest, InvalidateWithoutEntryPointDoesNothing) {
  Framebuffer fb = f_->CreateFramebuffer();
  f_->BindFramebuffer(GL_FRAMEBUFFER, fb);
  f_->InvalidateFramebuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  EXPECT_EQ(f_->GetError(), unsigned(GL_NO_ERROR));
  f_->glInvalidateFramebuffer = nullptr;
  f_->InvalidateFramebuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  EXPECT_EQ(f_->GetError(), unsigned(GL_NO_ERROR));
  f_->DeleteFramebuffer(fb);
}

TEST(NewFunctions, ContextMustBeAbsent) {
  int native = 0;
  EXPECT_DEATH((void)NewFunctions(&native, true), "non-nil context");
}

}  // namespace
}  // namespace vetra::internal::gl
