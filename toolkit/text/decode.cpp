#include "toolkit/text/decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace vetra::text::detail {
namespace {

// What the decoders themselves may allocate at once beyond the image (strips, tables).
constexpr tmsize_t kMaxDecoderAlloc = tmsize_t(64) << 20;

bool fits(uint64_t w, uint64_t h, int maxSide) { return w > 0 && h > 0 && w <= uint64_t(maxSide) && h <= uint64_t(maxSide); }

// The image to decode into, or nullptr when there is no memory for it.
std::shared_ptr<image::NRGBA> newImage(uint32_t w, uint32_t h) {
  try {
    return std::make_shared<image::NRGBA>(image::Rect(0, 0, int(w), int(h)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::shared_ptr<image::NRGBA> decodePNG(std::span<const uint8_t> data, int maxSide) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return nullptr;
  if (!fits(img.width, img.height, maxSide)) {
    png_image_free(&img);
    return nullptr;
  }
  img.format = PNG_FORMAT_RGBA;
  auto out = newImage(img.width, img.height);
  if (!out || !png_image_finish_read(&img, nullptr, out->Pix.data(), out->Stride, nullptr)) {
    png_image_free(&img);
    return nullptr;
  }
  return out;
}

struct jpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

std::shared_ptr<image::NRGBA> decodeJPEG(std::span<const uint8_t> data, int maxSide) {
  jpeg_decompress_struct info;
  jpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<jpegError*>(c->err)->jump, 1); };
  err.mgr.output_message = [](j_common_ptr) {};
  // Everything with a destructor lives before the jump target, so an error skips none.
  std::shared_ptr<image::NRGBA> out;
  std::vector<uint8_t> row;
  bool noMemory = false;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  info.mem->max_memory_to_use = long(kMaxDecoderAlloc);
  jpeg_read_header(&info, TRUE);
  if (!fits(info.image_width, info.image_height, maxSide)) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out = newImage(info.output_width, info.output_height);
  try {
    row.resize(size_t(info.output_width) * 3);
  } catch (const std::bad_alloc&) {
    noMemory = true;
  }
  if (!out || noMemory) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    const unsigned y = info.output_scanline;
    jpeg_read_scanlines(&info, rows, 1);
    uint8_t* dst = out->Pix.data() + size_t(y) * out->Stride;
    for (unsigned x = 0; x < info.output_width; ++x) {
      dst[4 * x] = row[3 * x];
      dst[4 * x + 1] = row[3 * x + 1];
      dst[4 * x + 2] = row[3 * x + 2];
      dst[4 * x + 3] = 0xff;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

struct memFile {
  std::span<const uint8_t> data;
  toff_t pos = 0;
};

std::shared_ptr<image::NRGBA> decodeTIFF(std::span<const uint8_t> data, int maxSide) {
  memFile f{data};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxDecoderAlloc);
  // Silent: a broken glyph image is left out, not reported.
  TIFFOpenOptionsSetErrorHandlerExtR(opts, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
  TIFF* tif = TIFFClientOpenExt(
      "glyph", "rm", &f,
      [](thandle_t h, tdata_t buf, tmsize_t n) -> tmsize_t {
        auto* m = static_cast<memFile*>(h);
        tmsize_t left = tmsize_t(m->data.size()) - tmsize_t(m->pos);
        n = std::max<tmsize_t>(0, std::min(n, left));
        if (n > 0) std::memcpy(buf, m->data.data() + m->pos, size_t(n));
        m->pos += toff_t(n);
        return n;
      },
      [](thandle_t, tdata_t, tmsize_t) -> tmsize_t { return 0; },
      [](thandle_t h, toff_t off, int whence) -> toff_t {
        auto* m = static_cast<memFile*>(h);
        if (whence == SEEK_SET) m->pos = off;
        else if (whence == SEEK_CUR) m->pos += off;
        else m->pos = m->data.size() + off;
        return m->pos;
      },
      [](thandle_t) { return 0; }, [](thandle_t h) -> toff_t { return static_cast<memFile*>(h)->data.size(); },
      [](thandle_t, tdata_t*, toff_t*) { return 0; }, [](thandle_t, tdata_t, toff_t) {}, opts);
  TIFFOpenOptionsFree(opts);
  if (tif == nullptr) return nullptr;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  if (!fits(w, h, maxSide)) {
    TIFFClose(tif);
    return nullptr;
  }
  std::shared_ptr<image::NRGBA> out = newImage(w, h);
  std::vector<uint32_t> raster;
  try {
    if (out) raster.resize(size_t(w) * h);
  } catch (const std::bad_alloc&) {
    out = nullptr;
  }
  if (out && TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    for (size_t i = 0; i < raster.size(); ++i) {
      uint32_t p = raster[i];
      uint8_t* d = out->Pix.data() + 4 * i;
      d[0] = uint8_t(TIFFGetR(p));
      d[1] = uint8_t(TIFFGetG(p));
      d[2] = uint8_t(TIFFGetB(p));
      d[3] = uint8_t(TIFFGetA(p));
    }
  }
  TIFFClose(tif);
  return out;
}

}  // namespace

std::shared_ptr<image::NRGBA> DecodeImage(std::span<const uint8_t> data, int maxSide) {
  maxSide = std::min(maxSide, kMaxBitmapSide);
  try {
    if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return decodePNG(data, maxSide);
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return decodeJPEG(data, maxSide);
    if (data.size() >= 4 && (std::memcmp(data.data(), "II*\0", 4) == 0 || std::memcmp(data.data(), "MM\0*", 4) == 0)) return decodeTIFF(data, maxSide);
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

}  // namespace vetra::text::detail
