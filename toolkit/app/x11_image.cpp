#include "toolkit/app/x11_image.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vetra::app::detail {

namespace {

template <typename T>
struct freed {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using reply = std::unique_ptr<T, freed<T>>;

base::Error xError(const char* what, xcb_generic_error_t* e) {
  const int code = e != nullptr ? e->error_code : 0;
  std::free(e);
  return base::Error(fmt::format("x11: {} failed (error {})", what, code));
}

// Whether the window's visual and depth lay pixels out as B, G, R, A bytes.
bool bgraLayout(xcb_connection_t* c, xcb_visualid_t visual, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  bool format = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == depth) format = it.data->bits_per_pixel == 32;
  }
  if (!format) return false;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id != visual) continue;
        return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xff0000 &&
               v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
      }
    }
  }
  return false;
}

// A segment passed as a file descriptor needs a local socket (a descriptor cannot cross TCP,
// and trying would break the connection) and MIT-SHM 1.2.
bool canShare(xcb_connection_t* c) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(xcb_get_file_descriptor(c), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      addr.ss_family != AF_UNIX) {
    return false;
  }
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
  if (ext == nullptr || !ext->present) return false;
  reply<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  return v != nullptr && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 2));
}

}  // namespace

x11Image::x11Image(xcb_connection_t* conn, xcb_window_t window, uint8_t depth)
    : conn_(conn), window_(window), depth_(depth) {}

base::Result<std::unique_ptr<x11Image>> x11Image::New(xcb_connection_t* conn, xcb_window_t window, bool shared) {
  auto geo = xcb_get_geometry(conn, window);
  auto attrs = xcb_get_window_attributes(conn, window);
  xcb_generic_error_t* err = nullptr;
  reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn, geo, &err));
  if (g == nullptr) return base::Fail(xError("GetGeometry", err));
  reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(conn, attrs, &err));
  if (a == nullptr) return base::Fail(xError("GetWindowAttributes", err));
  if ((g->depth != 24 && g->depth != 32) || !bgraLayout(conn, a->visual, g->depth)) {
    return base::Fail(fmt::format("x11: the window's pixels ({} bits deep) are not 8-bit B, G, R bytes", g->depth));
  }
  std::unique_ptr<x11Image> img(new x11Image(conn, window, g->depth));
  img->tryShared_ = shared && canShare(conn);
  img->gc_ = xcb_generate_id(conn);
  const uint32_t noExposures = 0;
  if (xcb_generic_error_t* e =
          xcb_request_check(conn, xcb_create_gc_checked(conn, img->gc_, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures))) {
    img->gc_ = 0;
    return base::Fail(xError("CreateGC", e));
  }
  return img;
}

x11Image::~x11Image() {
  (void)waitPut();
  unshare();
  if (gc_ != 0) xcb_free_gc(conn_, gc_);
  xcb_flush(conn_);
}

base::Status x11Image::share(size_t bytes) {
  const int fd = memfd_create("vetra-window-picture", MFD_CLOEXEC);
  if (fd < 0) return base::Fail(fmt::format("x11: memfd_create failed: {}", std::strerror(errno)));
  if (ftruncate(fd, off_t(bytes)) != 0) {
    const int e = errno;
    ::close(fd);
    return base::Fail(fmt::format("x11: ftruncate failed: {}", std::strerror(e)));
  }
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    const int e = errno;
    ::close(fd);
    return base::Fail(fmt::format("x11: mmap failed: {}", std::strerror(e)));
  }
  // The request carries the descriptor and closes it; the mapping stays.
  const uint32_t seg = xcb_generate_id(conn_);
  if (xcb_generic_error_t* e = xcb_request_check(conn_, xcb_shm_attach_fd_checked(conn_, seg, fd, 1))) {
    munmap(map, bytes);
    return base::Fail(xError("ShmAttachFd", e));
  }
  shm_ = {seg, static_cast<uint8_t*>(map), bytes};
  return base::Ok();
}

void x11Image::unshare() {
  if (shm_.seg == 0) return;
  xcb_shm_detach(conn_, shm_.seg);
  munmap(shm_.map, shm_.bytes);
  shm_ = {};
}

base::Status x11Image::Resize(image::Point size) {
  if (size.X < 0 || size.Y < 0 || size.X > 32767 || size.Y > 32767) {
    return base::Fail(fmt::format("x11: a window picture of {}x{} px", size.X, size.Y));
  }
  if (size == size_) return base::Ok();
  TRY(waitPut());
  size_ = size;
  const size_t bytes = std::max<size_t>(size_t(size.X) * size_t(size.Y) * 4, 4);
  if (tryShared_ && bytes != shm_.bytes) {
    unshare();
    // A server that refuses the segment gets the pixels by request from then on.
    if (!share(bytes)) tryShared_ = false;
  }
  if (Shared()) {
    own_ = {};
  } else {
    own_.resize(bytes);
  }
  return base::Ok();
}

base::Status x11Image::waitPut() {
  if (!putPending_) return base::Ok();
  putPending_ = false;
  xcb_generic_error_t* e = xcb_request_check(conn_, put_);
  if (e == nullptr) return base::Ok();
  // A window destroyed meanwhile has nothing left to show; its end reaches the window's owner
  // as its DestroyNotify.
  if (e->error_code == XCB_WINDOW || e->error_code == XCB_DRAWABLE) {
    std::free(e);
    return base::Ok();
  }
  return base::Fail(xError("ShmPutImage", e));
}

base::Result<uint8_t*> x11Image::Pixels() {
  TRY(waitPut());
  return Shared() ? shm_.map : own_.data();
}

base::Status x11Image::Put(image::Rectangle r) {
  r = r.Intersect({{0, 0}, size_});
  if (r.Empty()) return base::Ok();
  if (Shared()) {
    TRY(waitPut());
    put_ = xcb_shm_put_image_checked(conn_, window_, gc_, uint16_t(size_.X), uint16_t(size_.Y), uint16_t(r.Min.X),
                                     uint16_t(r.Min.Y), uint16_t(r.Dx()), uint16_t(r.Dy()), int16_t(r.Min.X),
                                     int16_t(r.Min.Y), depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shm_.seg, 0);
    putPending_ = true;
    xcb_flush(conn_);
    return base::Ok();
  }
  // PutImage takes whole rows of the rectangle, as many a request as the server's largest
  // request holds after the request's own 24 bytes.
  const size_t row = size_t(r.Dx()) * 4;
  const size_t most = size_t(xcb_get_maximum_request_length(conn_)) * 4 - 24;
  const int rows = int(std::clamp<size_t>(most / row, 1, size_t(r.Dy())));
  chunk_.resize(row * size_t(rows));
  for (int y = r.Min.Y; y < r.Max.Y; y += rows) {
    const int n = std::min(rows, r.Max.Y - y);
    for (int i = 0; i < n; i++) {
      const uint8_t* src = own_.data() + size_t(y + i) * size_t(Stride()) + size_t(r.Min.X) * 4;
      std::memcpy(chunk_.data() + size_t(i) * row, src, row);
    }
    xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, uint16_t(r.Dx()), uint16_t(n), int16_t(r.Min.X),
                  int16_t(y), 0, depth_, uint32_t(row * size_t(n)), chunk_.data());
  }
  xcb_flush(conn_);
  return base::Ok();
}

}  // namespace vetra::app::detail
