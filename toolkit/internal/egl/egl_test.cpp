#include "toolkit/internal/egl/egl.h"

#include <gtest/gtest.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/fixtures/display/weston.h"
#include "tests/fixtures/display/xvfb.h"
#include "toolkit/internal/gl/gl.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vetra::internal::egl {
namespace {

using detail::calls;

// A scripted EGL: fixed handles, answers the test chooses, and a log of what was asked.
struct scripted {
  int major = 1, minor = 4;
  std::string extensions;
  bool initOK = true, chooseOK = true, configFound = true, visualOK = true;
  bool version3 = true, version2 = true;
  bool srgbSurface = true, plainSurface = true;
  EGLint error = EGL_BAD_ALLOC;

  std::vector<EGLint> configAttribs;
  std::vector<int> contextVersions;
  std::vector<EGLConfig> contextConfigs;
  std::vector<std::vector<EGLint>> surfaceAttribs;
  std::vector<std::string> log;

  static inline EGLDisplay disp = reinterpret_cast<EGLDisplay>(0x10);
  static inline EGLConfig config = reinterpret_cast<EGLConfig>(0x20);
  static inline EGLContext ctx = reinterpret_cast<EGLContext>(0x30);
  static inline EGLSurface surf = reinterpret_cast<EGLSurface>(0x40);

  static std::vector<EGLint> list(const EGLint* a) {
    std::vector<EGLint> v;
    for (; *a != EGL_NONE; a += 2) v.insert(v.end(), {a[0], a[1]});
    v.push_back(EGL_NONE);
    return v;
  }

  void install() {
    detail::functions& f = calls();
    f.GetDisplay = [](void*) { return disp; };
    f.Initialize = [this](EGLDisplay, EGLint* ma, EGLint* mi) {
      *ma = major;
      *mi = minor;
      return initOK ? EGL_TRUE : EGL_FALSE;
    };
    f.QueryString = [this](EGLDisplay, EGLint) { return extensions.c_str(); };
    f.ChooseConfig = [this](EGLDisplay, const EGLint* a, EGLConfig* out, EGLint size, EGLint* n) {
      EXPECT_EQ(size, 1);
      configAttribs = list(a);
      *n = configFound ? 1 : 0;
      if (configFound) *out = config;
      return chooseOK ? EGL_TRUE : EGL_FALSE;
    };
    f.GetConfigAttrib = [this](EGLDisplay, EGLConfig, EGLint attr, EGLint* v) {
      if (attr == EGL_SURFACE_TYPE) {
        *v = EGL_WINDOW_BIT;  // keeps nothing across swaps
        return EGL_TRUE;
      }
      EXPECT_EQ(attr, EGL_NATIVE_VISUAL_ID);
      *v = 33;
      return visualOK ? EGL_TRUE : EGL_FALSE;
    };
    f.CreateContext = [this](EGLDisplay, EGLConfig c, EGLContext share, const EGLint* a) {
      EXPECT_EQ(share, EGL_NO_CONTEXT);
      auto v = list(a);
      EXPECT_EQ(v.size(), 3u);
      EXPECT_EQ(v[0], EGL_CONTEXT_CLIENT_VERSION);
      contextVersions.push_back(v[1]);
      contextConfigs.push_back(c);
      bool ok = v[1] == 3 ? version3 : version2;
      return ok ? ctx : EGL_NO_CONTEXT;
    };
    f.CreateWindowSurface = [this](EGLDisplay, EGLConfig, uintptr_t, const EGLint* a) {
      surfaceAttribs.push_back(list(a));
      bool srgb = a[0] == EGL_GL_COLORSPACE_KHR;
      return (srgb ? srgbSurface : plainSurface) ? surf : EGL_NO_SURFACE;
    };
    f.MakeCurrent = [this](EGLDisplay, EGLSurface d, EGLSurface r, EGLContext c) {
      log.push_back(c == EGL_NO_CONTEXT && d == EGL_NO_SURFACE && r == EGL_NO_SURFACE ? "release current"
                    : c == ctx && d == r                                             ? "make current"
                                                                                     : "bad make current");
      return EGL_TRUE;
    };
    f.SwapBuffers = [this](EGLDisplay, EGLSurface) {
      log.push_back("swap");
      return EGL_FALSE;
    };
    f.SwapInterval = [this](EGLDisplay, EGLint n) {
      log.push_back("interval " + std::to_string(n));
      return EGL_TRUE;
    };
    f.WaitClient = [this] {
      log.push_back("wait client");
      return EGL_TRUE;
    };
    f.DestroySurface = [this](EGLDisplay, EGLSurface) {
      log.push_back("destroy surface");
      return EGL_TRUE;
    };
    f.DestroyContext = [this](EGLDisplay, EGLContext) {
      log.push_back("destroy context");
      return EGL_TRUE;
    };
    f.Terminate = [this](EGLDisplay) {
      log.push_back("terminate");
      return EGL_TRUE;
    };
    f.GetError = [this] { return error; };
  }
};

class ScriptedEGL : public ::testing::Test {
 protected:
  void SetUp() override { egl.install(); }
  void TearDown() override { calls() = detail::linked(); }
  scripted egl;
};

TEST_F(ScriptedEGL, SRGBFollowsVersionAndWholeExtensionName) {
  struct {
    int major, minor;
    const char* extensions;
    bool srgb;
  } cases[] = {
      {1, 4, "", false},
      {1, 4, "EGL_KHR_surfaceless_context", false},
      {1, 4, "EGL_KHR_gl_colorspace_x EGL_KHR_surfaceless_context", false},
      {1, 4, "EGL_KHR_image EGL_KHR_gl_colorspace", true},
      {1, 5, "", true},
      {2, 0, "", true},
  };
  const std::vector<EGLint> base = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                                    EGL_BLUE_SIZE,       8,                  EGL_GREEN_SIZE,   8,
                                    EGL_RED_SIZE,        8,                  EGL_CONFIG_CAVEAT, EGL_NONE};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.major << "." << c.minor << " \"" << c.extensions << "\"");
    egl.major = c.major;
    egl.minor = c.minor;
    egl.extensions = c.extensions;
    auto ctx = NewContext(nullptr);
    ASSERT_TRUE(ctx) << ctx.error().Message();
    EXPECT_EQ(ctx->eglCtx->srgb, c.srgb);
    std::vector<EGLint> want = base;
    if (c.srgb) want.insert(want.end(), {EGL_ALPHA_SIZE, 8});
    want.push_back(EGL_NONE);
    EXPECT_EQ(egl.configAttribs, want);
    EXPECT_EQ(ctx->eglCtx->visualID, 33);
    EXPECT_EQ(ctx->eglCtx->surfaceless, std::strstr(c.extensions, "EGL_KHR_surfaceless_context") != nullptr);

    // The surface asks for the sRGB colour space exactly when the record does.
    egl.surfaceAttribs.clear();
    ASSERT_TRUE(ctx->CreateSurface(7));
    ASSERT_EQ(egl.surfaceAttribs.size(), 1u);
    std::vector<EGLint> surf = {EGL_NONE};
    if (c.srgb) surf = {EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR, EGL_NONE};
    EXPECT_EQ(egl.surfaceAttribs[0], surf);
  }
}

TEST_F(ScriptedEGL, ContextFallsBackToVersion2) {
  egl.version3 = false;
  auto ctx = NewContext(nullptr);
  ASSERT_TRUE(ctx) << ctx.error().Message();
  EXPECT_EQ(egl.contextVersions, (std::vector<int>{3, 2}));
  EXPECT_EQ(ctx->eglCtx->ctx, scripted::ctx);

  egl.version2 = false;
  egl.error = EGL_BAD_MATCH;
  auto none = NewContext(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "eglCreateContext failed: 0x3009");
}

TEST_F(ScriptedEGL, NoConfigurationNeedsNoConfigContext) {
  egl.configFound = false;
  auto refused = NewContext(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "eglChooseConfig returned no configs");

  egl.extensions = "EGL_KHR_no_config_context";
  egl.contextConfigs.clear();
  auto ctx = NewContext(nullptr);
  ASSERT_TRUE(ctx) << ctx.error().Message();
  EXPECT_EQ(ctx->eglCtx->config, nullptr);
  EXPECT_EQ(ctx->eglCtx->visualID, 0);
  EXPECT_EQ(egl.contextConfigs, (std::vector<EGLConfig>{nullptr}));
}

TEST_F(ScriptedEGL, StartUpErrorsCarryTheEGLError) {
  struct {
    const char* name;
    void (*set)(scripted&);
    const char* message;
  } cases[] = {
      {"initialize", [](scripted& s) { s.initOK = false; }, "eglInitialize failed: 0x3003"},
      {"choose", [](scripted& s) { s.chooseOK = false; }, "eglChooseConfig failed: 0x3003"},
      {"visual", [](scripted& s) { s.visualOK = false; },
       "newContext: eglGetConfigAttrib for _EGL_NATIVE_VISUAL_ID failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted s;
    s.install();
    c.set(s);
    auto ctx = NewContext(nullptr);
    ASSERT_FALSE(ctx);
    EXPECT_EQ(ctx.error().Message(), c.message);
  }
}

TEST_F(ScriptedEGL, DisplayFallsBackToTheDefaultOne) {
  std::vector<void*> asked;
  bool defaultWorks = true;
  calls().GetDisplay = [&](void* n) {
    asked.push_back(n);
    return n == nullptr && defaultWorks ? scripted::disp : EGL_NO_DISPLAY;
  };
  void* native = reinterpret_cast<void*>(0x99);
  auto ctx = NewContext(native);
  ASSERT_TRUE(ctx) << ctx.error().Message();
  EXPECT_EQ(ctx->disp, scripted::disp);
  EXPECT_EQ(asked, (std::vector<void*>{native, nullptr}));

  defaultWorks = false;
  egl.error = EGL_BAD_DISPLAY;
  auto none = NewContext(native);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "eglGetDisplay failed: 0x3008");
}

TEST_F(ScriptedEGL, RejectedSRGBSurfaceFallsBackToPlain) {
  egl.minor = 5;
  egl.srgbSurface = false;
  auto ctx = NewContext(nullptr);
  ASSERT_TRUE(ctx) << ctx.error().Message();
  ASSERT_TRUE(ctx->CreateSurface(7));
  EXPECT_FALSE(ctx->SRGB());
  EXPECT_EQ(ctx->eglSurf, scripted::surf);
  ASSERT_EQ(egl.surfaceAttribs.size(), 2u);
  EXPECT_EQ(egl.surfaceAttribs[1], (std::vector<EGLint>{EGL_NONE}));

  egl.plainSurface = false;
  egl.error = EGL_BAD_NATIVE_WINDOW;
  auto again = NewContext(nullptr);
  ASSERT_TRUE(again);
  auto s = again->CreateSurface(7);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "newContext: eglCreateWindowSurface failed 0x300b (sRGB=false)");
  EXPECT_EQ(again->eglSurf, EGL_NO_SURFACE);
}

TEST_F(ScriptedEGL, CurrentPresentAndRelease) {
  auto ctx = NewContext(nullptr);
  ASSERT_TRUE(ctx);
  auto s = ctx->MakeCurrent();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "no surface created yet EGL_KHR_surfaceless_context is not supported");
  ctx->eglCtx->surfaceless = true;
  EXPECT_TRUE(ctx->MakeCurrent());

  ASSERT_TRUE(ctx->CreateSurface(7));
  ctx->EnableVSync(true);
  ctx->EnableVSync(false);
  egl.error = EGL_BAD_SURFACE;
  auto p = ctx->Present();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "eglSwapBuffers failed (300d)");

  egl.log.clear();
  ctx->Release();
  EXPECT_EQ(egl.log, (std::vector<std::string>{"wait client", "release current", "destroy surface", "destroy context",
                                               "terminate"}));
  EXPECT_EQ(ctx->disp, EGL_NO_DISPLAY);
  EXPECT_EQ(ctx->eglCtx, nullptr);
  egl.log.clear();
  ctx->Release();
  ctx->ReleaseCurrent();
  EXPECT_TRUE(egl.log.empty());
}

// A mapped Xlib window of side × side px on an Xvfb of its own; gone with it.
struct xlibWindow {
  explicit xlibWindow(unsigned side) {
    if (!x.Ok() || (d = XOpenDisplay(x.Name().c_str())) == nullptr) return;
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, side, side, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
  }
  ~xlibWindow() {
    if (d == nullptr) return;
    XDestroyWindow(d, w);
    XCloseDisplay(d);
  }
  korvel::fixtures::display::Xvfb x{320, 240};
  Display* d = nullptr;
  ::Window w = 0;
};

// Real EGL on Mesa: an OpenGL ES context and an sRGB surface on an Xlib window under Xvfb.
TEST(EGLOnX11, ClearsAnXlibWindowThroughAnSRGBSurface) {
  xlibWindow xw(64);
  ASSERT_NE(xw.d, nullptr) << "Xvfb did not start";
  Display* d = xw.d;
  const ::Window w = xw.w;
  {
    auto ctx = NewContext(d);
    ASSERT_TRUE(ctx) << ctx.error().Message();
    EXPECT_NE(ctx->eglCtx->visualID, 0);
    EXPECT_TRUE(ctx->eglCtx->surfaceless);
    ASSERT_TRUE(ctx->CreateSurface(w));
    EXPECT_TRUE(ctx->SRGB());
    ASSERT_TRUE(ctx->MakeCurrent());
    ctx->EnableVSync(true);
    auto f = gl::NewFunctions(nullptr, true);
    ASSERT_TRUE(f) << f.error().Message();
    // Linear 0.5 encodes to sRGB 188 on the way into the window.
    (*f)->ClearColor(0.5f, 0.5f, 0.5f, 1);
    (*f)->Clear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ctx->BufferAge(), 0);  // a new surface's buffer holds nothing of ours
    ASSERT_TRUE(ctx->Present());
    // Kept pixels: a second swap that drew nothing shows the first frame still.
    if (ctx->BufferAge() == 1) {
      ASSERT_TRUE(ctx->Present(image::Rect(0, 0, 8, 8)));
    }
    // Mesa's X11 displays have no buffer ages but keep a surface's pixels on request.
    if (!ctx->eglCtx->bufferAge) {
      EXPECT_TRUE(ctx->eglCtx->preserved);
    }
    ctx->ReleaseCurrent();

    XImage* img = XGetImage(d, w, 0, 0, 64, 64, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    unsigned long px = XGetPixel(img, 32, 32);
    XDestroyImage(img);
    EXPECT_NEAR(static_cast<int>((px >> 16) & 0xff), 188, 1);
    EXPECT_NEAR(static_cast<int>(px & 0xff), 188, 1);
    ctx->Release();
  }
}

// Mesa's X11 displays keep a preserved surface's pixels from swap to swap, but a window resized
// behind the program's back (a window manager's maximise, before its ConfigureNotify is read)
// gets a new buffer when the surface is next made current: the frame after a resize, and the one
// after it, are drawn whole, then the pixels count as kept again.
TEST(EGLOnX11, APreservedSurfaceResizedKeepsNothing) {
  xlibWindow xw(96);
  ASSERT_NE(xw.d, nullptr) << "Xvfb did not start";
  Display* d = xw.d;
  const ::Window w = xw.w;
  {
    auto ctx = NewContext(d);
    ASSERT_TRUE(ctx) << ctx.error().Message();
    ASSERT_TRUE(ctx->CreateSurface(w));
    if (ctx->eglCtx->bufferAge) GTEST_SKIP() << "this display tells buffer ages itself";
    ASSERT_TRUE(ctx->eglCtx->preserved);
    ASSERT_TRUE(ctx->MakeCurrent());
    auto f = gl::NewFunctions(nullptr, true);
    ASSERT_TRUE(f) << f.error().Message();
    ctx->ReleaseCurrent();
    // The ages of frames drawn as the window path draws them: current, age, draw, swap, release.
    auto frames = [&](int n) {
      std::vector<int> ages;
      for (int i = 0; i < n; i++) {
        EXPECT_TRUE(ctx->MakeCurrent());
        ages.push_back(ctx->BufferAge());
        (*f)->ClearColor(0.5f, 0.5f, 0.5f, 1);
        (*f)->Clear(GL_COLOR_BUFFER_BIT);
        EXPECT_TRUE(ctx->Present());
        ctx->ReleaseCurrent();
      }
      return ages;
    };
    EXPECT_EQ(frames(4), (std::vector<int>{0, 0, 1, 1}));
    for (int side : {64, 128}) {
      XResizeWindow(d, w, unsigned(side), unsigned(side));
      XSync(d, False);
      EXPECT_EQ(frames(3), (std::vector<int>{0, 0, 1})) << "resized to " << side;
    }
    ctx->Release();
  }
}

// Real EGL on Mesa through wayland-egl, on weston's headless back end.
TEST(EGLOnWayland, PresentsToAWaylandEGLWindow) {
  korvel::fixtures::display::Weston weston;
  ASSERT_TRUE(weston.Ok()) << weston.Log();
  wl_display* d = wl_display_connect(weston.Socket().c_str());
  ASSERT_NE(d, nullptr);
  auto [reg, comp] = korvel::fixtures::display::BindCompositor(d);
  ASSERT_NE(comp, nullptr);
  wl_surface* surf = wl_compositor_create_surface(comp);
  wl_egl_window* ew = wl_egl_window_create(surf, 40, 30);
  ASSERT_NE(ew, nullptr);

  {
    auto ctx = NewContext(d);
    ASSERT_TRUE(ctx) << ctx.error().Message();
    ASSERT_TRUE(ctx->CreateSurface(reinterpret_cast<uintptr_t>(ew)));
    // The surface has no role and gets no frame callbacks: a swap must not wait for one.
    ctx->EnableVSync(false);
    ASSERT_TRUE(ctx->MakeCurrent());
    ASSERT_TRUE(ctx->Present());
    int w = 0, h = 0;
    wl_egl_window_get_attached_size(ew, &w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    ctx->Release();
  }
  wl_egl_window_destroy(ew);
  wl_surface_destroy(surf);
  wl_compositor_destroy(comp);
  wl_registry_destroy(reg);
  wl_display_disconnect(d);
}

}  // namespace
}  // namespace vetra::internal::egl
