#include "toolkit/text/decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace vetra::text::detail {
namespace {

std::shared_ptr<image::NRGBA> decodePNG(std::span<const uint8_t> data) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return nullptr;
  img.format = PNG_FORMAT_RGBA;
  auto out = std::make_shared<image::NRGBA>(image::Rect(0, 0, int(img.width), int(img.height)));
  if (!png_image_finish_read(&img, nullptr, out->Pix.data(), out->Stride, nullptr)) {
    png_image_free(&img);
    return nullptr;
  }
  return out;
}

struct jpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

std::shared_ptr<image::NRGBA> decodeJPEG(std::span<const uint8_t> data) {
  jpeg_decompress_struct info;
  jpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<jpegError*>(c->err)->jump, 1); };
  err.mgr.output_message = [](j_common_ptr) {};
  // Everything with a destructor lives before the jump target, so an error skips none.
  std::shared_ptr<image::NRGBA> out;
  std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out = std::make_shared<image::NRGBA>(image::Rect(0, 0, int(info.output_width), int(info.output_height)));
  row.resize(size_t(info.output_width) * 3);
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

std::shared_ptr<image::NRGBA> decodeTIFF(std::span<const uint8_t> data) {
  memFile f{data};
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFClientOpen(
      "glyph", "rm", &f,
      [](thandle_t h, tdata_t buf, tmsize_t n) -> tmsize_t {
        auto* m = static_cast<memFile*>(h);
        tmsize_t left = tmsize_t(m->data.size()) - tmsize_t(m->pos);
        n = std::max<tmsize_t>(0, std::min(n, left));
        std::memcpy(buf, m->data.data() + m->pos, size_t(n));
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
      [](thandle_t, tdata_t*, toff_t*) { return 0; }, [](thandle_t, tdata_t, toff_t) {});
  if (tif == nullptr) return nullptr;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::shared_ptr<image::NRGBA> out;
  std::vector<uint32_t> raster(size_t(w) * h);
  if (w > 0 && h > 0 && TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    out = std::make_shared<image::NRGBA>(image::Rect(0, 0, int(w), int(h)));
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

std::shared_ptr<image::NRGBA> DecodeImage(std::span<const uint8_t> data) {
  if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return decodePNG(data);
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return decodeJPEG(data);
  if (data.size() >= 4 && (std::memcmp(data.data(), "II*\0", 4) == 0 || std::memcmp(data.data(), "MM\0*", 4) == 0)) return decodeTIFF(data);
  return nullptr;
}

}  // namespace vetra::text::detail
