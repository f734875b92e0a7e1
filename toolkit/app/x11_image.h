// A window's picture kept in the client's memory and put into the window a rectangle at a time.
//
// A software rasteriser's swap sends the whole window to the X server on every frame (3.75 MB at
// 1200 × 782), which costs more than the frame itself when only a line of text changed. With
// `x11Image` the client puts only what the frame changed:
//
//   auto img = x11Image::New(conn, window);             // Result<std::unique_ptr<x11Image>>
//   TRY(img->Resize({w, h}));                            // the pixels are undefined after a change
//   uint8_t* row = img->Pixels() + y * img->Stride();    // B, G, R, A bytes, rows from the top
//   ... write the pixels of r ...
//   TRY(img->Put(r));                                    // r into the window at the same place
//
// The pixels are shared with the server (MIT-SHM, its segment passed as a file descriptor)
// where the connection is a local socket and the server shares memory; elsewhere (a forwarded
// display) each rectangle is sent in PutImage requests no larger than the server takes. A
// shared put is read by the server after Put returns: the next Pixels waits for that read, so
// the server copies one frame while the client draws the next.
//
// Only the common true-colour layout is taken: a window 24 or 32 bits deep with 32 bits per
// pixel, red, green and blue in the bytes 2, 1 and 0 of a pixel in the server's LSBFirst order.
// New fails for any other, and the caller presents some other way.
//
// Everything runs on the thread that owns the window's event loop; errors of the shared put
// requests come back here, never to Xlib's handler. A put into a window destroyed meanwhile is
// no error: the window's end reaches its owner as a DestroyNotify.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "toolkit/image/image.h"

namespace vetra::app::detail {

class x11Image {
 public:
  // shared: try MIT-SHM at all (tests turn it off to take the request path).
  [[nodiscard]] static base::Result<std::unique_ptr<x11Image>> New(xcb_connection_t* conn, xcb_window_t window,
                                                                   bool shared = true);
  ~x11Image();
  x11Image(const x11Image&) = delete;
  x11Image& operator=(const x11Image&) = delete;

  // Makes room for a picture of size; its pixels are undefined after a change of size.
  [[nodiscard]] base::Status Resize(image::Point size);
  image::Point Size() const { return size_; }
  // The picture's first row, after any put the server is still reading from it.
  [[nodiscard]] base::Result<uint8_t*> Pixels();
  int Stride() const { return size_.X * 4; }
  // Puts r (clipped to the picture) into the window at the same place.
  [[nodiscard]] base::Status Put(image::Rectangle r);
  // Whether the pixels are shared with the server.
  bool Shared() const { return shm_.seg != 0; }

 private:
  x11Image(xcb_connection_t* conn, xcb_window_t window, uint8_t depth);
  base::Status share(size_t bytes);
  void unshare();
  base::Status waitPut();

  xcb_connection_t* conn_;
  xcb_window_t window_;
  uint8_t depth_;
  xcb_gcontext_t gc_ = 0;
  image::Point size_;
  bool tryShared_ = false;
  struct {
    uint32_t seg = 0;  // the server's name for the segment; 0 when not shared
    uint8_t* map = nullptr;
    size_t bytes = 0;
  } shm_;
  std::vector<uint8_t> own_;    // the pixels where they are not shared
  std::vector<uint8_t> chunk_;  // the rows of one PutImage request, kept from put to put
  // The last shared put, while the server may still read the segment.
  bool putPending_ = false;
  xcb_void_cookie_t put_{};
};

}  // namespace vetra::app::detail
