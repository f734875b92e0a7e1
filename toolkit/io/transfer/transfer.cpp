#include "toolkit/io/transfer/transfer.h"

#include <algorithm>
#include <cstring>

namespace vetra::io::transfer {

namespace {

class stringReader final : public ReadCloser {
 public:
  explicit stringReader(std::string text) : text_(std::move(text)) {}
  base::Result<size_t> Read(std::span<std::byte> buf) override {
    size_t n = std::min(buf.size(), text_.size() - pos_);
    std::memcpy(buf.data(), text_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::string text_;
  size_t pos_ = 0;
};

}  // namespace

Stream StringReader(std::string text) { return std::make_shared<stringReader>(std::move(text)); }

base::Result<std::string> ReadAll(ReadCloser& r) {
  std::string out;
  std::byte buf[4096];
  for (;;) {
    TRY_ASSIGN(size_t n, r.Read(buf));
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), n);
  }
}

}  // namespace vetra::io::transfer
