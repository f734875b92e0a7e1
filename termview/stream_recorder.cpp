#include "termview/stream_recorder.h"

#include <utility>

#include "termview/recorder.h"

namespace korvel::termview::detail {

namespace {

// The command recorder behind the seam.
class paneRecorder final : public streamRecorder {
 public:
  std::vector<Command> Input(std::string_view typed) override { return rec_.Input(typed); }
  std::vector<Command> Output(std::string_view chunk) override { return std::move(rec_.Output(chunk).Commands); }
  std::vector<Echo> TakeEchoes() override { return rec_.TakeEchoes(); }
  void SetSize(int rows, int cols) override { rec_.SetSize(rows, cols); }
  std::vector<Command> Close() override { return rec_.Close(); }

 private:
  recorder rec_;
};

}  // namespace

std::unique_ptr<streamRecorder> newStreamRecorder() { return std::make_unique<paneRecorder>(); }

}  // namespace korvel::termview::detail
