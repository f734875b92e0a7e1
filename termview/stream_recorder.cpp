#include "termview/stream_recorder.h"

#include <atomic>
#include <exception>
#include <utility>

#include "termview/recorder/recorder.h"

namespace korvel::termview::detail {

namespace {

// The command recorder behind the seam. A recorder that fails (it could not allocate) records
// nothing more for this socket, while the stream itself goes on: no exception leaves the
// socket's tasks, where it would end the whole program.
class paneRecorder final : public streamRecorder {
 public:
  std::vector<Command> Input(std::string_view typed) override {
    return guarded([&] { return rec_.Input(typed); });
  }
  std::vector<Command> Output(std::string_view chunk) override {
    return guarded([&] { return std::move(rec_.Output(chunk).Commands); });
  }
  std::vector<Echo> TakeEchoes() override {
    return guarded([&] { return rec_.TakeEchoes(); });
  }
  void SetSize(int rows, int cols) override {
    guarded([&] {
      rec_.SetSize(rows, cols);
      return 0;
    });
  }
  std::vector<Command> Close() override {
    return guarded([&] { return rec_.Close(); });
  }

 private:
  template <class F>
  auto guarded(F f) -> decltype(f()) {
    if (broken_) return {};
    try {
      return f();
    } catch (const std::exception&) {
      broken_ = true;
      return {};
    }
  }

  recorder rec_;
  std::atomic<bool> broken_ = false;
};

}  // namespace

std::unique_ptr<streamRecorder> newStreamRecorder() { return std::make_unique<paneRecorder>(); }

}  // namespace korvel::termview::detail
