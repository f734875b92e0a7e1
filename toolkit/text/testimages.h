// Test helpers: small encoded images of one grey, and copies whose headers claim another size,
// as hostile font files carry them; and, under AddressSanitizer, the largest allocation made
// since a reset, to show that a claimed size was never allocated.
//
//   auto png = testimages::WithPNGSize(testimages::PNG(2, 2), 30000, 30000);
//   testimages::LargestAllocation() = 0;  decode(png);  EXPECT_LT(LargestAllocation(), 1 << 24);
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's hook interface (its header ships with clang, not with gcc).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace vetra::text::testimages {

using Bytes = std::vector<uint8_t>;

inline void put32be(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

inline void put16be(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

inline void put16le(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

inline void put32le(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A w x h PNG of opaque mid grey.
inline Bytes PNG(int w, int h) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = uint32_t(w);
  img.height = uint32_t(h);
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 0x80, px[i + 3] = 0xff;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// The PNG with its header claiming another size (its checksum mended, so only the size lies).
inline Bytes WithPNGSize(Bytes png, uint32_t w, uint32_t h) {
  // Signature (8), IHDR's length (4) and type (4), then width and height; the checksum covers
  // the type and the 13 bytes of data.
  put32be(png, 16, w);
  put32be(png, 20, h);
  put32be(png, 29, uint32_t(crc32(0, png.data() + 12, 17)));
  return png;
}

// A w x h baseline JPEG of mid grey.
inline Bytes JPEG(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3, 0x80);
  while (c.next_scanline < c.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// The JPEG with its frame header claiming another size.
inline Bytes WithJPEGSize(Bytes jpeg, uint16_t w, uint16_t h) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // Marker (2), length (2), precision (1), then height and width.
      put16be(jpeg, i + 5, h);
      put16be(jpeg, i + 7, w);
      break;
    }
  }
  return jpeg;
}

// An uncompressed 8-bit grey TIFF whose header claims w x h and that holds dataW x dataH
// pixels of mid grey in one strip.
inline Bytes TIFF(uint32_t w, uint32_t h, uint32_t dataW, uint32_t dataH) {
  Bytes b = {'I', 'I', 42, 0};
  put32le(b, 8);  // the first directory
  const uint32_t entries = 9, dataAt = 8 + 2 + entries * 12 + 4;
  put16le(b, uint16_t(entries));
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    put16le(b, tag);
    put16le(b, type);
    put32le(b, 1);
    if (type == 3) {
      put16le(b, uint16_t(value));
      put16le(b, 0);
    } else {
      put32le(b, value);
    }
  };
  const uint16_t kShort = 3, kLong = 4;
  entry(256, kLong, w);               // width
  entry(257, kLong, h);               // length
  entry(258, kShort, 8);              // bits per sample
  entry(259, kShort, 1);              // no compression
  entry(262, kShort, 1);              // black is zero
  entry(273, kLong, dataAt);          // strip offset
  entry(277, kShort, 1);              // samples per pixel
  entry(278, kLong, h);               // rows per strip
  entry(279, kLong, dataW * dataH);   // strip bytes
  put32le(b, 0);                      // no next directory
  b.insert(b.end(), size_t(dataW) * dataH, 0x80);
  return b;
}

// The largest single allocation since it was last set to 0, counted under AddressSanitizer.
inline std::atomic<size_t>& LargestAllocation() {
  static std::atomic<size_t> largest{0};
  return largest;
}

inline bool CountsAllocations() {
#if defined(__SANITIZE_ADDRESS__)
  static const bool installed = [] {
    __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, size_t size) {
          size_t seen = LargestAllocation().load(std::memory_order_relaxed);
          while (size > seen && !LargestAllocation().compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
          }
        },
        [](const volatile void*) {});
    return true;
  }();
  return installed;
#else
  return false;
#endif
}

}  // namespace vetra::text::testimages
