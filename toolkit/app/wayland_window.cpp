#include "toolkit/app/wayland_window.h"

#include <wayland-cursor.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/panic.h"

namespace vetra::app::detail {
namespace {

namespace pointer = io::pointer;

// The cursor size of the theme: XCURSOR_SIZE when it is a decimal integer, else 32.
int cursorSize() {
  const char* v = std::getenv("XCURSOR_SIZE");
  if (v == nullptr || *v == '\0') return 32;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n <= 0 || n > 1024) return 32;
  return int(n);
}

// The cursor values of window::cursor.cursors, in its order.
constexpr uint8_t systemCursorValues[9] = {0, 22, 23, 20, 21, 14, 15, 16, 17};

// By hitResize's edge code: the index into cursor.cursors and the xdg-shell resize edge.
struct edgeRow {
  int cursor;
  uint32_t edge;
};
constexpr edgeRow edgeRows[9] = {
    {-1, 0},                                            // none
    {5, XDG_TOPLEVEL_RESIZE_EDGE_TOP_LEFT},             // north-west
    {1, XDG_TOPLEVEL_RESIZE_EDGE_TOP},                  // north
    {6, XDG_TOPLEVEL_RESIZE_EDGE_TOP_RIGHT},            // north-east
    {4, XDG_TOPLEVEL_RESIZE_EDGE_RIGHT},                // east
    {8, XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM_RIGHT},         // south-east
    {2, XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM},               // south
    {7, XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM_LEFT},          // south-west
    {3, XDG_TOPLEVEL_RESIZE_EDGE_LEFT},                 // west
};

image::Point div(image::Point p, int s) { return {p.X / s, p.Y / s}; }
image::Point mul(image::Point p, int s) { return {p.X * s, p.Y * s}; }

}  // namespace

base::Status newWLWindow(callbacks& cb, const std::vector<app::Option>& options) {
  TRY_ASSIGN(std::unique_ptr<wlDisplay> d, wlDisplay::New());
  if (d->compositor == nullptr) return base::Fail("wayland: no compositor available");
  if (d->wm == nullptr) return base::Fail("wayland: no xdg_wm_base available");
  if (d->shm == nullptr) return base::Fail("wayland: no wl_shm available");
  if (d->outputMap.empty()) return base::Fail("wayland: no outputs available");

  auto win = std::make_unique<window>(cb);
  win->scale_ = d->maxOutputScale();
  win->ppdp = win->ppsp = detectUIScale();
  win->disp = std::move(d);
  if (base::Status s = win->create(); !s) return s;  // win's destructor releases what was made
  window* self = win.get();
  {
    std::lock_guard l(self->wakeMu);
    self->displayOpen = true;
  }
  cb.SetDriver(std::move(win));
  self->Configure(options);
  // No buffer yet: this asks the compositor for the first configure.
  wl_surface_commit(self->surf);
  self->ProcessEvent(WaylandViewEvent{.Display = self->disp->disp, .Surface = self->surf, .Toplevel = self->topLvl});
  return base::Ok();
}

base::Status window::create() {
  wlDisplay& d = *disp;
  surf = wl_compositor_create_surface(d.compositor);
  if (surf == nullptr) return base::Fail("wayland: wl_compositor_create_surface failed");
  wl_surface_set_buffer_scale(surf, scale_);
  callbackStore(surf, this);
  wmSurf = xdg_wm_base_get_xdg_surface(d.wm, surf);
  if (wmSurf == nullptr) return base::Fail("wayland: xdg_wm_base_get_xdg_surface failed");
  topLvl = xdg_surface_get_toplevel(wmSurf);
  if (topLvl == nullptr) return base::Fail("wayland: xdg_surface_get_toplevel failed");
  {
    const std::string id = app::AppID;
    xdg_toplevel_set_app_id(topLvl, id.c_str());
  }

  // An unset or empty XCURSOR_THEME loads the library's default theme.
  const char* themeName = std::getenv("XCURSOR_THEME");
  const std::string name = themeName != nullptr ? themeName : "";
  cursor.theme = wl_cursor_theme_load(name.empty() ? nullptr : name.c_str(), cursorSize() * scale_, d.shm);
  if (cursor.theme == nullptr) return base::Fail("wayland: wl_cursor_theme_load failed");
  const std::string arrow(cursorName(pointer::Cursor{systemCursorValues[0]}));
  cursor.cursors[0] = wl_cursor_theme_get_cursor(cursor.theme, arrow.c_str());
  if (cursor.cursors[0] == nullptr) return base::Fail("wayland: wl_cursor_theme_get_cursor failed");
  for (int i = 1; i < 9; i++) cursor.cursors[i] = loadCursor(pointer::Cursor{systemCursorValues[i]});
  cursor.cursor = cursor.cursors[0];
  cursor.surf = wl_compositor_create_surface(d.compositor);
  if (cursor.surf == nullptr) return base::Fail("wayland: wl_compositor_create_surface failed");
  wl_surface_set_buffer_scale(cursor.surf, scale_);

  xdg_wm_base_add_listener(d.wm, &wmBaseListener, surf);
  wl_surface_add_listener(surf, &surfaceListener, surf);
  xdg_surface_add_listener(wmSurf, &xdgSurfaceListener, surf);
  xdg_toplevel_add_listener(topLvl, &toplevelListener, surf);
  if (d.decor != nullptr) {
    decor = zxdg_decoration_manager_v1_get_toplevel_decoration(d.decor, topLvl);
    zxdg_toplevel_decoration_v1_add_listener(decor, &toplevelDecorationListener, surf);
  }
  updateOpaqueRegion();
  return base::Ok();
}

window::~window() {
  destroy();
  {
    std::lock_guard l(wakeMu);
    displayOpen = false;
  }
  disp.reset();
}

int window::decoHeight() const { return config.Decorated ? 0 : int(config.decoHeight.V); }

void window::Configure(const std::vector<app::Option>& options) {
  if (!disp) return;
  const app::Config prev = config;
  app::Config cnf = config;
  for (const app::Option& o : options) o(metric(), cnf);
  config.decoHeight = cnf.decoHeight;
  if (decor != nullptr && cnf.Decorated != prev.Decorated) {
    zxdg_toplevel_decoration_v1_set_mode(decor, cnf.Decorated ? ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE
                                                              : ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
  }
  // The mode changes when the compositor reports it (onXdgSurfaceConfigure): a request it ignores
  // (a minimise, which no state confirms, or a maximise it refuses) leaves the mode as it is, so
  // the next request is still sent.
  if (cnf.Mode == Windowed) {
    if (prev.Mode == Fullscreen) {
      xdg_toplevel_unset_fullscreen(topLvl);
    } else if (prev.Mode == Maximized) {
      xdg_toplevel_unset_maximized(topLvl);
    }
    setTitle(prev, cnf);
    if (cnf.Size != prev.Size) {
      config.Size = cnf.Size;
      config.Size.Y += decoHeight() * scale_;
      size_ = div(config.Size, scale_);
    }
    config.MinSize = cnf.MinSize;
    config.MaxSize = cnf.MaxSize;
    setWindowConstraints();
  } else if (cnf.Mode == Maximized) {
    xdg_toplevel_set_maximized(topLvl);
    setTitle(prev, cnf);
  } else if (prev.Mode == Windowed || prev.Mode == Maximized) {
    if (cnf.Mode == Fullscreen) {
      xdg_toplevel_set_fullscreen(topLvl, nullptr);
    } else if (cnf.Mode == Minimized) {
      xdg_toplevel_set_minimized(topLvl);
    }
  }
  w.ProcessEvent(ConfigEvent{config});
}

void window::setTitle(const app::Config& prev, const app::Config& cnf) {
  if (prev.Title == cnf.Title) return;
  config.Title = cnf.Title;
  xdg_toplevel_set_title(topLvl, config.Title.c_str());
}

void window::setWindowConstraints() {
  const int bar = decoHeight();
  if (image::Point min = div(config.MinSize, scale_); min != image::Point{0, 0}) {
    xdg_toplevel_set_min_size(topLvl, min.X, min.Y + bar);
  }
  if (image::Point max = div(config.MaxSize, scale_); max != image::Point{0, 0}) {
    xdg_toplevel_set_max_size(topLvl, max.X, max.Y + bar);
  }
}

void window::updateOpaqueRegion() {
  wl_region* r = wl_compositor_create_region(disp->compositor);
  wl_region_add(r, 0, 0, size_.X, size_.Y);
  wl_surface_set_opaque_region(surf, r);
  wl_region_destroy(r);
}

void window::onToplevelConfigure(int32_t width, int32_t height, bool maximized, bool fullscreen) {
  pending = toplevelConfigure{.size = {width, height}, .maximized = maximized, .fullscreen = fullscreen};
}

void window::onXdgSurfaceConfigure(uint32_t s) {
  serial = s;
  if (pending) {
    const toplevelConfigure c = *pending;
    pending.reset();
    const WindowMode mode = c.fullscreen ? Fullscreen : c.maximized ? Maximized : Windowed;
    const bool sized = c.size.X != 0 && c.size.Y != 0;
    const bool modeChanged = mode != config.Mode;
    if (modeChanged) {
      if (config.Mode == Windowed || config.Mode == Minimized) {
        wsize = mul(size_, scale_);  // the windowed size, for the way back
      } else if (mode == Windowed && !sized) {
        size_ = div(wsize, scale_);  // the compositor leaves the size to the window
        updateOpaqueRegion();
      }
      config.Mode = mode;
    }
    if (sized) {
      image::Point size = c.size;
      // A maximised or full-screen window takes the size it is given; otherwise the window keeps
      // at least its minimum size, as a window manager keeps it on X11.
      if (mode == Windowed) {
        const image::Point min = div(config.MinSize, scale_);
        if (min != image::Point{0, 0}) {
          size.X = std::max(size.X, min.X);
          size.Y = std::max(size.Y, min.Y + decoHeight());
        }
      }
      size_ = size;
      updateOpaqueRegion();
    }
    if (modeChanged) {
      // One ConfigEvent with the new mode and its size; the draw below then has nothing to add.
      config.Size = mul(size_, scale_);
      w.ProcessEvent(ConfigEvent{config});
    }
  }
  xdg_surface_ack_configure(wmSurf, s);
  configured = true;
  draw(true);
}

void window::onDecorationConfigure(uint32_t mode) {
  bool decorated;
  if (mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE) {
    decorated = false;
  } else if (mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE) {
    decorated = true;
  } else {
    return;
  }
  if (decorated == config.Decorated) return;
  config.Decorated = decorated;
  setWindowConstraints();
  const int bar = int(config.decoHeight.V);
  size_.Y += decorated ? -bar : bar;
  w.ProcessEvent(ConfigEvent{config});
  draw(true);
}

void window::draw(bool sync) {
  if (!configured) return;
  flushScroll();
  const unit::Metric m = metric();
  if (m.PxPerDp == 0 && m.PxPerSp == 0) return;
  if (mul(size_, scale_) != config.Size) {
    config.Size = mul(size_, scale_);
    w.ProcessEvent(ConfigEvent{config});
  }
  // A running fling draws frames of its own: each delivers its distance.
  const bool anim = animating || input.flinging();
  if (!sync && !(anim && lastFrameCallback == nullptr)) return;
  if (anim) {
    // A newer request supersedes the pending one; the old one is kept until its done (or
    // the window's end) so that it can be destroyed.
    if (lastFrameCallback != nullptr) olderFrameCallbacks.push_back(lastFrameCallback);
    lastFrameCallback = wl_surface_frame(surf);
    wl_callback_add_listener(lastFrameCallback, &frameCallbackListener, surf);
  }
  w.ProcessEvent(frameEvent{
      .FrameEvent = app::FrameEvent{.Now = std::chrono::steady_clock::now(), .Metric = m, .Size = config.Size},
      .Sync = sync});
}

void window::onFrameDone(wl_callback* cb, uint32_t) {
  wl_callback_destroy(cb);
  if (cb != lastFrameCallback) {
    std::erase(olderFrameCallbacks, cb);
    return;
  }
  lastFrameCallback = nullptr;
  draw(false);
}

void window::SetAnimating(bool on) {
  animating = on;
  if (on) draw(false);
}

void window::onSurfaceEnter(wl_output* out) {
  auto it = disp->outputConfig.find(out);
  if (it == disp->outputConfig.end()) return;
  std::vector<window*>& ws = it->second.windows;
  if (std::find(ws.begin(), ws.end(), this) == ws.end()) ws.push_back(this);
  updateOutputs();
  if (config.Mode == Minimized) {
    config.Mode = Windowed;
    w.ProcessEvent(ConfigEvent{config});
  }
}

void window::onSurfaceLeave(wl_output* out) {
  auto it = disp->outputConfig.find(out);
  if (it == disp->outputConfig.end()) return;
  std::vector<window*>& ws = it->second.windows;
  if (auto pos = std::find(ws.begin(), ws.end(), this); pos != ws.end()) ws.erase(pos);
  updateOutputs();
}

void window::updateOutputs() {
  int s = 1;
  bool found = false;
  for (const auto& [_, o] : disp->outputConfig) {
    if (std::find(o.windows.begin(), o.windows.end(), this) == o.windows.end()) continue;
    found = true;
    s = std::max(s, o.scale);
  }
  if (!found) return;
  if (s != scale_) {
    scale_ = s;
    wl_surface_set_buffer_scale(surf, s);
  }
  draw(true);
}

wl_cursor* window::loadCursor(pointer::Cursor c) const {
  if (c == pointer::CursorNone) return nullptr;
  const std::string name(cursorName(c));
  wl_cursor* cur = wl_cursor_theme_get_cursor(cursor.theme, name.c_str());
  return cur != nullptr ? cur : cursor.cursors[0];
}

void window::SetCursor(pointer::Cursor c) {
  if (!disp) return;
  cursor.cursor = loadCursor(c);
  updateCursor();
}

void window::updateCursor() {
  wlSeat* seat = disp ? disp->seat.get() : nullptr;
  if (seat == nullptr || seat->pointer == nullptr || seat->pointerFocus != this) return;
  setCursor(seat->pointer, seat->pointerSerial);
}

void window::setCursor(wl_pointer* p, uint32_t ser) {
  wl_cursor* c = cursor.system != nullptr ? cursor.system : cursor.cursor;
  if (c == nullptr) {
    wl_pointer_set_cursor(p, ser, nullptr, 0, 0);
    return;
  }
  // Only the first image of an animated cursor.
  wl_cursor_image* img = c->images[0];
  wl_buffer* buf = wl_cursor_image_get_buffer(img);
  if (buf == nullptr) return;
  wl_pointer_set_cursor(p, ser, cursor.surf, int32_t(img->hotspot_x) / scale_, int32_t(img->hotspot_y) / scale_);
  wl_surface_attach(cursor.surf, buf, 0, 0);
  wl_surface_damage(cursor.surf, 0, 0, int32_t(img->width), int32_t(img->height));
  wl_surface_commit(cursor.surf);
}

std::pair<wl_cursor*, uint32_t> window::systemGesture() const {
  if (config.Mode != Windowed || config.Decorated) return {nullptr, 0};
  const int border = metric().Dp(unit::Dp(8));
  const int hit = hitResize(int(lastPos.X), int(lastPos.Y), config.Size.X, config.Size.Y, border);
  if (hit <= edgeNone || hit > edgeW) return {nullptr, 0};
  return {cursor.cursors[edgeRows[hit].cursor], edgeRows[hit].edge};
}

void window::move(uint32_t ser) {
  wlSeat* seat = disp ? disp->seat.get() : nullptr;
  if (inCompositor || seat == nullptr || seat->pointerFocus != this) return;
  inCompositor = true;
  xdg_toplevel_move(topLvl, seat->seat, ser);
}

void window::resize(uint32_t ser, uint32_t edge) {
  wlSeat* seat = disp ? disp->seat.get() : nullptr;
  if (inCompositor || seat == nullptr || seat->pointerFocus != this) return;
  inCompositor = true;
  xdg_toplevel_resize(topLvl, seat->seat, ser, edge);
}

// The text input follows the editor; until it exists there is nothing to tell.

base::Result<std::unique_ptr<context>> window::NewContext() {
  const std::pair<const char*, contextFactory<wlView>*> ways[] = {{"EGL", &waylandEGLFactory},
                                                                  {"Vulkan", &waylandVulkanFactory}};
  std::vector<std::pair<const char*, base::Error>> failed;
  for (auto [name, f] : ways) {
    if (!*f) continue;
    auto c = (*f)(*this);
    if (c) return c;
    failed.emplace_back(name, c.error());
  }
  if (failed.empty()) return base::Fail("wayland: no available GPU backends");
  if (failed.size() == 1) return base::Fail(failed[0].second);
  // Every way to draw failed: each one's error, in the order tried, tells what is missing. The
  // last one stays the cause, so that it is still recognised as itself.
  std::string msg = "wayland: no GPU backend could start";
  for (size_t i = 0; i < failed.size(); i++) {
    msg += fmt::format("{} {}: {}", i == 0 ? ":" : ";", failed[i].first, failed[i].second.Message());
  }
  return base::Fail(base::Wrapf(std::move(msg), failed.back().second));
}

void window::Perform(io::system::Action actions) {
  if (actions.Contain(io::system::ActionClose)) requestClose();
}

void window::requestClose() {
  if (closeEvent) return;
  closeEvent = std::make_shared<ClosingEvent>();
  w.ProcessEvent(closeEvent);
}

app::Event window::Event() {
  for (;;) {
    if (delivered) {
      const bool aborted = delivered->abort;
      delivered = nullptr;
      if (!aborted) {
        closing = true;
        std::lock_guard l(wakeMu);
        if (displayOpen) disp->wakeup();
      }
    }
    auto [e, ok] = w.nextEvent();
    if (!ok) {
      dispatch();
      continue;
    }
    if (auto* c = std::get_if<std::shared_ptr<ClosingEvent>>(&e); c && closeEvent && *c == closeEvent) {
      delivered = std::exchange(closeEvent, nullptr);
    }
    return e;
  }
}

void window::dispatch() {
  if (!disp) {
    std::unique_lock l(wakeMu);
    wakeCv.wait(l, [&] { return wakeup; });
    wakeup = false;
    l.unlock();
    w.Invalidate();
    return;
  }
  base::Status s = disp->dispatch();
  if (!s || closing) {
    close(s ? std::nullopt : std::optional<base::Error>(s.error()));
    return;
  }
  takeClipboard();
  bool took;
  {
    std::lock_guard l(wakeMu);
    took = std::exchange(wakeup, false);
  }
  if (took) w.Invalidate();
}

void window::Invalidate() {
  std::lock_guard l(wakeMu);
  if (wakeup) return;
  wakeup = true;
  wakeCv.notify_all();
  if (displayOpen) disp->wakeup();
}

void window::close(std::optional<base::Error> err) {
  // The window core releases its GPU objects while the surface still exists.
  w.ProcessEvent(WaylandViewEvent{});
  w.ProcessEvent(DestroyEvent{std::move(err)});
  destroy();
  {
    std::lock_guard l(wakeMu);
    displayOpen = false;
  }
  disp.reset();
}

void window::destroy() {
  if (disp) {
    for (auto& [_, o] : disp->outputConfig) std::erase(o.windows, this);
  }
  // The Window has had its DestroyEvent: the pre-edit is forgotten, not edited out.
  if (wlSeat* s = disp ? disp->seat.get() : nullptr; s != nullptr && s->imFocus == this) {
    s->dropTextInputFocus(false);
  }
  if (lastFrameCallback != nullptr) wl_callback_destroy(lastFrameCallback);
  lastFrameCallback = nullptr;
  for (wl_callback* cb : olderFrameCallbacks) wl_callback_destroy(cb);
  olderFrameCallbacks.clear();
  if (cursor.surf != nullptr) wl_surface_destroy(cursor.surf);
  cursor.surf = nullptr;
  if (cursor.theme != nullptr) wl_cursor_theme_destroy(cursor.theme);
  cursor.theme = nullptr;
  cursor.cursor = cursor.system = nullptr;
  std::fill(std::begin(cursor.cursors), std::end(cursor.cursors), nullptr);
  // Role objects before their surface: a surface destroyed before its role is a protocol error.
  if (decor != nullptr) zxdg_toplevel_decoration_v1_destroy(decor);
  if (topLvl != nullptr) xdg_toplevel_destroy(topLvl);
  if (wmSurf != nullptr) xdg_surface_destroy(wmSurf);
  if (surf != nullptr) {
    wl_surface_destroy(surf);
    callbackDelete(surf);
  }
  decor = nullptr;
  topLvl = nullptr;
  wmSurf = nullptr;
  surf = nullptr;
}

void wlDisplay::onOutputDone(wl_output* out) {
  auto it = outputConfig.find(out);
  if (it == outputConfig.end()) return;
  // A copy: a window's redraw must not see the list change under it.
  const std::vector<window*> ws = it->second.windows;
  for (window* win : ws) win->updateOutputs();
}

}  // namespace vetra::app::detail
