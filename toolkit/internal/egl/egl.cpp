#include "toolkit/internal/egl/egl.h"

#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <utility>

namespace vetra::internal::egl {

namespace detail {

functions linked() {
  return functions{
      .GetDisplay = [](void* d) { return eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(d)); },
      .Initialize = eglInitialize,
      .QueryString = eglQueryString,
      .ChooseConfig = eglChooseConfig,
      .GetConfigAttrib = eglGetConfigAttrib,
      .CreateContext = eglCreateContext,
      .CreateWindowSurface =
          [](EGLDisplay d, EGLConfig c, uintptr_t w, const EGLint* a) {
            return eglCreateWindowSurface(d, c, reinterpret_cast<EGLNativeWindowType>(w), a);
          },
      .MakeCurrent = eglMakeCurrent,
      .SwapBuffers = eglSwapBuffers,
      .QuerySurface = eglQuerySurface,
      .SurfaceAttrib = eglSurfaceAttrib,
      .GetProcAddress = [](const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); },
      .SwapInterval = eglSwapInterval,
      .WaitClient = eglWaitClient,
      .DestroySurface = eglDestroySurface,
      .DestroyContext = eglDestroyContext,
      .Terminate = eglTerminate,
      .GetError = eglGetError,
  };
}

functions& calls() {
  static functions table = linked();
  return table;
}

namespace {

// The thin wrappers: values passed on, EGL_TRUE turned into true.

struct version {
  int major = 0, minor = 0;
  bool ok = false;
};

version initialize(EGLDisplay disp) {
  EGLint major = 0, minor = 0;
  bool ok = calls().Initialize(disp, &major, &minor) == EGL_TRUE;
  return {major, minor, ok};
}

std::string queryString(EGLDisplay disp, EGLint name) {
  const char* s = calls().QueryString(disp, name);
  return s != nullptr ? std::string(s) : std::string();
}

struct chosen {
  EGLConfig config = nullptr;  // none when nothing matched
  bool ok = false;
};

chosen chooseConfig(EGLDisplay disp, const std::vector<EGLint>& attribs) {
  EGLConfig config = nullptr;
  EGLint n = 0;
  bool ok = calls().ChooseConfig(disp, attribs.data(), &config, 1, &n) == EGL_TRUE;
  return {n > 0 ? config : nullptr, ok};
}

std::pair<int, bool> getConfigAttrib(EGLDisplay disp, EGLConfig config, EGLint attr) {
  EGLint v = 0;
  bool ok = calls().GetConfigAttrib(disp, config, attr, &v) == EGL_TRUE;
  return {v, ok};
}

bool makeCurrent(EGLDisplay disp, EGLSurface draw, EGLSurface read, EGLContext ctx) {
  return calls().MakeCurrent(disp, draw, read, ctx) == EGL_TRUE;
}

EGLint getError() { return calls().GetError(); }

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t sp = s.find(' ', start);
    out.push_back(s.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) return out;
    start = sp + 1;
  }
}

std::vector<EGLint> configAttribs(bool srgb) {
  std::vector<EGLint> a = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                           EGL_BLUE_SIZE,       8,                  EGL_GREEN_SIZE,   8,
                           EGL_RED_SIZE,        8,                  EGL_CONFIG_CAVEAT, EGL_NONE};
  if (srgb) a.insert(a.end(), {EGL_ALPHA_SIZE, 8});
  a.push_back(EGL_NONE);
  return a;
}

}  // namespace

bool hasExtension(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& e : list) {
    if (e == name) return true;
  }
  return false;
}

base::Result<std::unique_ptr<eglContext>> createContext(EGLDisplay disp) {
  version v = initialize(disp);
  if (!v.ok) return base::Fail(fmt::format("eglInitialize failed: {:#x}", getError()));
  const std::vector<std::string> exts = split(queryString(disp, EGL_EXTENSIONS));

  auto c = std::make_unique<eglContext>();
  c->srgb = v.major > 1 || v.minor >= 5 || hasExtension(exts, "EGL_KHR_gl_colorspace");
  chosen cfg = chooseConfig(disp, configAttribs(c->srgb));
  if (!cfg.ok) return base::Fail(fmt::format("eglChooseConfig failed: {:#x}", getError()));
  if (cfg.config == nullptr && !hasExtension(exts, "EGL_KHR_no_config_context")) {
    return base::Fail("eglChooseConfig returned no configs");
  }
  c->config = cfg.config;
  if (c->config != nullptr) {
    auto [id, ok] = getConfigAttrib(disp, c->config, EGL_NATIVE_VISUAL_ID);
    if (!ok) return base::Fail("newContext: eglGetConfigAttrib for _EGL_NATIVE_VISUAL_ID failed");
    c->visualID = id;
  }
  const EGLint v3[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  c->ctx = calls().CreateContext(disp, c->config, EGL_NO_CONTEXT, v3);
  if (c->ctx == EGL_NO_CONTEXT) {
    const EGLint v2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    c->ctx = calls().CreateContext(disp, c->config, EGL_NO_CONTEXT, v2);
  }
  if (c->ctx == EGL_NO_CONTEXT) return base::Fail(fmt::format("eglCreateContext failed: {:#x}", getError()));
  c->surfaceless = hasExtension(exts, "EGL_KHR_surfaceless_context");
  c->bufferAge = hasExtension(exts, "EGL_EXT_buffer_age");
  for (const char* name : {"eglSwapBuffersWithDamageKHR", "eglSwapBuffersWithDamageEXT"}) {
    const std::string_view ext = name == std::string_view("eglSwapBuffersWithDamageKHR")
                                     ? "EGL_KHR_swap_buffers_with_damage"
                                     : "EGL_EXT_swap_buffers_with_damage";
    if (c->swapWithDamage == nullptr && hasExtension(exts, ext) && calls().GetProcAddress) {
      c->swapWithDamage = reinterpret_cast<PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC>(calls().GetProcAddress(name));
    }
  }
  return c;
}

base::Result<EGLSurface> createSurface(EGLDisplay disp, eglContext& c, uintptr_t win) {
  const EGLint srgbAttribs[] = {EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR, EGL_NONE};
  const EGLint plain[] = {EGL_NONE};
  EGLSurface s = calls().CreateWindowSurface(disp, c.config, win, c.srgb ? srgbAttribs : plain);
  if (s == EGL_NO_SURFACE && c.srgb) {
    c.srgb = false;
    s = calls().CreateWindowSurface(disp, c.config, win, plain);
  }
  if (s == EGL_NO_SURFACE) {
    return base::Fail(fmt::format("newContext: eglCreateWindowSurface failed {:#x} (sRGB={})", getError(), c.srgb));
  }
  // Without buffer ages, a surface that keeps its pixels across swaps is as good as age 1.
  c.preserved = false;
  c.swapped = false;
  c.width = c.height = 0;
  c.sameSize = 0;
  EGLint types = 0;
  if (!c.bufferAge && c.config != nullptr && calls().SurfaceAttrib &&
      calls().GetConfigAttrib(disp, c.config, EGL_SURFACE_TYPE, &types) == EGL_TRUE &&
      (types & EGL_SWAP_BEHAVIOR_PRESERVED_BIT) != 0) {
    c.preserved = calls().SurfaceAttrib(disp, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED) == EGL_TRUE;
  }
  return s;
}

}  // namespace detail

namespace {

// Mesa's software rasteriser (llvmpipe) starts a thread per core and, at the end of every pass,
// hands the pass to all of them and waits for each. A toolkit frame is mostly a small partial
// one, a key's line or a caret, for which those hand-offs cost more than the drawing: on an
// idle 15-core machine a key's frame took half as long again as on four threads, and on a loaded
// one each hand-off waits for a core, so that a frame that draws one line of text took as long
// as a whole one. Four threads draw a whole frame as fast as one a core on an idle machine;
// below eight cores there are too few to spare, and the rasteriser draws on the calling
// thread. Where other work keeps every core busy, even four hand-offs wait: there a key's frame
// on the calling thread took half the time, but an idle machine's whole frame 2.6 times as
// long, and the rasteriser reads the setting once, when the display loads it. Set before the
// display loads its driver, once, and never where the environment sets it; other drivers do
// not read it.
void tuneSoftwareRasterizer() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("LP_NUM_THREADS") != nullptr) return;
    // The cores this process may run on, as nproc counts them.
    cpu_set_t set;
    CPU_ZERO(&set);
    const long cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
    setenv("LP_NUM_THREADS", cores >= 8 ? "4" : "0", 0);
  });
}

}  // namespace

base::Result<Context> NewContext(void* native) {
  tuneSoftwareRasterizer();
  EGLDisplay disp = detail::calls().GetDisplay(native);
  if (disp == EGL_NO_DISPLAY) disp = detail::calls().GetDisplay(nullptr);
  if (disp == EGL_NO_DISPLAY) return base::Fail(fmt::format("eglGetDisplay failed: {:#x}", detail::getError()));
  TRY_ASSIGN(auto c, detail::createContext(disp));
  return Context(disp, std::move(c));
}

Context::Context(Context&& o) noexcept
    : disp(std::exchange(o.disp, EGL_NO_DISPLAY)),
      eglCtx(std::move(o.eglCtx)),
      eglSurf(std::exchange(o.eglSurf, EGL_NO_SURFACE)) {}

Context& Context::operator=(Context&& o) noexcept {
  if (this != &o) {
    Release();
    disp = std::exchange(o.disp, EGL_NO_DISPLAY);
    eglCtx = std::move(o.eglCtx);
    eglSurf = std::exchange(o.eglSurf, EGL_NO_SURFACE);
  }
  return *this;
}

Context::~Context() { Release(); }

void Context::Release() {
  if (disp == EGL_NO_DISPLAY) return;
  ReleaseSurface();
  if (eglCtx != nullptr) {
    detail::calls().DestroyContext(disp, eglCtx->ctx);
    eglCtx.reset();
  }
  detail::calls().Terminate(disp);
  disp = EGL_NO_DISPLAY;
}

namespace {

base::Status swapFailed() {
  const EGLint err = detail::getError();
  // A lost context (a power event, a reset) is mended only by making everything anew.
  if (err == EGL_CONTEXT_LOST) return base::Fail(base::Wrap("eglSwapBuffers", gpu::driver::ErrDeviceLost));
  return base::Fail(fmt::format("eglSwapBuffers failed ({:x})", err));
}

}  // namespace

base::Status Context::Present() { return Present(image::Rectangle{}); }

// A preserved surface keeps its pixels only while its window keeps its size. The driver finds
// the window's size at the first call after a swap that uses the surface (making it current is
// one) and, when the size changed, draws into a new buffer that holds nothing of ours; our own
// frame may not have seen the resize yet. The size is read back from the server after that
// point, once a frame: the buffer of this frame was sized after the read of the frame before,
// and the last frame's after the read of the frame before that, so the two buffers are alike
// only when the last three reads agree.
int Context::preservedAge() const {
  detail::eglContext& c = *eglCtx;
  EGLint w = 0, h = 0;
  if (!detail::calls().QuerySurface || detail::calls().QuerySurface(disp, eglSurf, EGL_WIDTH, &w) != EGL_TRUE ||
      detail::calls().QuerySurface(disp, eglSurf, EGL_HEIGHT, &h) != EGL_TRUE) {
    c.sameSize = 0;
    return 0;
  }
  if (w != c.width || h != c.height) {
    c.width = w;
    c.height = h;
    c.sameSize = 1;
  } else if (c.sameSize < 3) {
    c.sameSize++;
  }
  return c.swapped && c.sameSize >= 3 ? 1 : 0;
}

int Context::BufferAge() const {
  if (eglCtx == nullptr || eglSurf == EGL_NO_SURFACE) return 0;
  if (eglCtx->preserved) return preservedAge();
  if (!eglCtx->bufferAge || !detail::calls().QuerySurface) return 0;
  EGLint age = 0;
  if (detail::calls().QuerySurface(disp, eglSurf, EGL_BUFFER_AGE_EXT, &age) != EGL_TRUE) return 0;
  return age;
}

base::Status Context::Present(image::Rectangle damage) {
  bool swapped = false;
  EGLint height = 0;
  if (!damage.Empty() && eglCtx != nullptr && eglCtx->swapWithDamage != nullptr && detail::calls().QuerySurface &&
      detail::calls().QuerySurface(disp, eglSurf, EGL_HEIGHT, &height) == EGL_TRUE) {
    // EGL counts rows from the bottom.
    EGLint rect[4] = {damage.Min.X, height - damage.Max.Y, damage.Dx(), damage.Dy()};
    swapped = true;
    if (eglCtx->swapWithDamage(disp, eglSurf, rect, 1) != EGL_TRUE) return swapFailed();
  }
  if (!swapped && detail::calls().SwapBuffers(disp, eglSurf) != EGL_TRUE) return swapFailed();
  if (eglCtx != nullptr) eglCtx->swapped = true;
  return base::Ok();
}

void Context::ReleaseSurface() {
  if (eglSurf == EGL_NO_SURFACE) return;
  detail::calls().WaitClient();
  ReleaseCurrent();
  detail::calls().DestroySurface(disp, eglSurf);
  eglSurf = EGL_NO_SURFACE;
}

void Context::ReleaseCurrent() {
  if (disp != EGL_NO_DISPLAY) detail::makeCurrent(disp, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

base::Status Context::MakeCurrent() {
  if (eglSurf == EGL_NO_SURFACE && !eglCtx->surfaceless) {
    return base::Fail("no surface created yet EGL_KHR_surfaceless_context is not supported");
  }
  if (!detail::makeCurrent(disp, eglSurf, eglSurf, eglCtx->ctx)) {
    return base::Fail(fmt::format("eglMakeCurrent error {:#x}", detail::getError()));
  }
  return base::Ok();
}

void Context::EnableVSync(bool on) { detail::calls().SwapInterval(disp, on ? 1 : 0); }

base::Status Context::CreateSurface(uintptr_t win) {
  TRY_ASSIGN(eglSurf, detail::createSurface(disp, *eglCtx, win));
  return base::Ok();
}

}  // namespace vetra::internal::egl
