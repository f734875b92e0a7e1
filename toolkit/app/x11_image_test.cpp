#include "toolkit/app/x11_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tests/fixtures/display/xvfb.h"

namespace {

using namespace vetra;
using app::detail::x11Image;

struct xWindow {
  xcb_connection_t* c = nullptr;
  xcb_window_t w = 0;

  xWindow(const std::string& display, image::Point size) {
    c = xcb_connect(display.c_str(), nullptr);
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, uint16_t(size.X), uint16_t(size.Y), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, 0, nullptr);
    xcb_map_window(c, w);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  ~xWindow() { xcb_disconnect(c); }

  // The window's pixels of r as the server holds them, B, G, R and the unused byte.
  std::vector<uint8_t> read(image::Rectangle r) {
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, int16_t(r.Min.X), int16_t(r.Min.Y), uint16_t(r.Dx()),
                         uint16_t(r.Dy()), ~0u),
        nullptr);
    if (img == nullptr) return {};
    const uint8_t* p = xcb_get_image_data(img);
    std::vector<uint8_t> out(p, p + xcb_get_image_data_length(img));
    std::free(img);
    return out;
  }
};

// The picture's pixels of r, with the unused fourth byte left out of the comparison.
std::vector<uint8_t> colours(const uint8_t* pixels, int stride, image::Rectangle r) {
  std::vector<uint8_t> out;
  for (int y = r.Min.Y; y < r.Max.Y; y++) {
    for (int x = r.Min.X; x < r.Max.X; x++) {
      const uint8_t* p = pixels + size_t(y) * size_t(stride) + size_t(x) * 4;
      out.insert(out.end(), {p[0], p[1], p[2]});
    }
  }
  return out;
}
std::vector<uint8_t> colours(const std::vector<uint8_t>& server, image::Rectangle r) {
  return colours(server.data(), r.Dx() * 4, {{0, 0}, {r.Dx(), r.Dy()}});
}

// Puts of random rectangles into random pixels leave the window holding the picture, through
// shared memory and through requests, and a rectangle reaching out of the picture puts its
// inside only.
TEST(X11Image, PutRectanglesLeaveTheWindowHoldingThePicture) {
  korvel::fixtures::display::Xvfb x(640, 480);
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared memory" : "requests");
    const image::Point size{300, 200};
    xWindow win(x.Name(), size);
    auto img = x11Image::New(win.c, win.w, shared);
    ASSERT_TRUE(img) << img.error().Message();
    ASSERT_TRUE((*img)->Resize(size));
    EXPECT_EQ((*img)->Shared(), shared);
    std::mt19937 rng(7);
    const image::Rectangle full{{0, 0}, size};
    for (int frame = 0; frame < 12; frame++) {
      auto px = (*img)->Pixels();
      ASSERT_TRUE(px);
      const int x0 = int(rng() % 320) - 10, y0 = int(rng() % 220) - 10;
      image::Rectangle r{{x0, y0}, {x0 + 1 + int(rng() % 120), y0 + 1 + int(rng() % 90)}};
      if (frame == 0) r = full;
      // Random pixels everywhere: only r of them may reach the window.
      for (int i = 0; i < size.X * size.Y * 4; i++) (*px)[i] = uint8_t(rng());
      std::vector<uint8_t> want = colours(*px, (*img)->Stride(), full);
      std::vector<uint8_t> before = colours(win.read(full), full);
      const image::Rectangle in = r.Intersect(full);
      for (int y = 0; y < size.Y; y++) {
        for (int x = 0; x < size.X; x++) {
          if (in.Overlaps({{x, y}, {x + 1, y + 1}})) continue;
          const size_t i = (size_t(y) * size_t(size.X) + size_t(x)) * 3;
          std::memcpy(want.data() + i, before.data() + i, 3);
        }
      }
      ASSERT_TRUE((*img)->Put(r));
      ASSERT_EQ(colours(win.read(full), full), want) << "frame " << frame;
    }
  }
}

// A window larger than the server's largest request takes its whole picture in several
// requests where memory is not shared.
TEST(X11Image, APictureLargerThanARequestGoesInPieces) {
  // The window lies on the screen whole, since only the screen's pixels can be read back.
  constexpr int screen = 2304;
  korvel::fixtures::display::Xvfb x(screen, screen);
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  xWindow probe(x.Name(), {1, 1});
  const size_t most = size_t(xcb_get_maximum_request_length(probe.c)) * 4;
  int edge = 256;
  while (size_t(edge) * size_t(edge) * 4 <= most) edge *= 2;
  ASSERT_LE(edge, screen) << "the server takes requests of " << most << " bytes";
  const image::Point size{edge, edge};
  xWindow win(x.Name(), size);
  auto img = x11Image::New(win.c, win.w, /*shared=*/false);
  ASSERT_TRUE(img) << img.error().Message();
  ASSERT_TRUE((*img)->Resize(size));
  auto px = (*img)->Pixels();
  ASSERT_TRUE(px);
  for (int y = 0; y < size.Y; y++) {
    for (int x = 0; x < size.X; x++) {
      uint8_t* p = *px + size_t(y) * size_t((*img)->Stride()) + size_t(x) * 4;
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y), p[3] = 0;
    }
  }
  const image::Rectangle full{{0, 0}, size};
  ASSERT_TRUE((*img)->Put(full));
  // Rows read back a band at a time, each within one reply.
  for (int y = 0; y < size.Y; y += 64) {
    const image::Rectangle band{{0, y}, {size.X, std::min(size.Y, y + 64)}};
    ASSERT_EQ(colours(win.read(band), band), colours(*px, (*img)->Stride(), band)) << "rows from " << y;
  }
}

}  // namespace
