#include "termview/stream_recorder.h"

namespace korvel::termview::detail {

namespace {

// Records nothing. It stands in until the command recorder is wired in here.
class nullRecorder final : public streamRecorder {
 public:
  std::vector<Command> Input(std::string_view) override { return {}; }
  std::vector<Command> Output(std::string_view) override { return {}; }
  std::vector<Echo> TakeEchoes() override { return {}; }
  void SetSize(int, int) override {}
  std::vector<Command> Close() override { return {}; }
};

}  // namespace

std::unique_ptr<streamRecorder> newStreamRecorder() { return std::make_unique<nullRecorder>(); }

}  // namespace korvel::termview::detail
