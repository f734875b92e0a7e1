// The add and edit host form: a modal card of five fields over the home screen. It only
// collects and checks the input; the request runs on a task in createTerm or updateTerm, with
// the busy flag claimed here. The form stays open, its button busy, until the service answered:
// a success closes it, a refusal keeps what was typed and shows the service's text in the form.
// "取消", the scrim and Escape close it at any time; a save still running then reports to the
// banner.
#include <charconv>
#include <future>

#include "base/strings.h"
#include "desktop/app.h"
#include "desktop/home/hosts.h"
#include "desktop/kit/field.h"
#include "desktop/kit/modal.h"
#include "desktop/kit/theme.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

base::Result<int64_t> parsePort(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.empty()) return 22;
  if (t.front() == '+') t.remove_prefix(1);  // from_chars takes a minus sign only
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || t.front() == '+' || ec != std::errc() || end != t.data() + t.size() || v < 1 || v > 65535) {
    return base::Fail(base::Error("端口不正确"));
  }
  return v;
}

base::Result<service::TermInput> App::termInput() {
  TRY_ASSIGN(int64_t port, parsePort(portEd.Text()));
  // An untouched field sends the host's value as received, never the start the field shows of
  // a longer one; an edit of that start, or a text up to the field's limit, is refused.
  service::TermInput in{.Port = port, .Password = secretEd.Text()};
  const struct {
    Editor& ed;
    const fieldFill& fill;
    std::string& out;
    const char* tooLong;
  } fields[] = {{markEd, markFill, in.Mark, "主机名称过长"},
                {ipEd, ipFill, in.IP, "主机地址过长"},
                {userEd, userFill, in.User, "用户名过长"}};
  for (const auto& f : fields) {
    const std::optional<std::string> text = fieldText(f.ed, f.fill);
    if (!text) return base::Fail(base::Error(f.tooLong));
    f.out = std::string(base::TrimSpace(*text));
  }
  return in;
}

void App::showHostForm(std::optional<service::Term> host) {
  accountOpen = splitOn = hostConfirmOn = false;
  {
    std::lock_guard lock(mu);
    formTeam = page == pageTeamHosts ? hostTeamID : teamID;
  }
  editID = host ? host->ID : 0;
  fillField(markEd, markFill, host ? host->Mark : "");
  fillField(ipEd, ipFill, host ? host->IP : "");
  portEd.SetText(host && host->Port > 0 ? std::to_string(host->Port) : "22");
  fillField(userEd, userFill, host ? host->User : "");
  secretEd.SetText("");
  secretVisible = false;
  hostFormGen++;
  hostFormErr.clear();
  addOn = true;
  bannerMsg(std::nullopt, "");
}

void App::finishHostSave() {
  using namespace std::chrono_literals;
  if (!hostSave.valid() || hostSave.wait_for(0s) != std::future_status::ready) return;
  base::Status saved = hostSave.get();  // leaves no save awaited
  if (!addOn || hostSaveGen != hostFormGen) {
    // The form it came from has closed: the banner reports a refusal.
    if (!saved) bannerMsg(saved.error(), "");
    return;
  }
  if (saved) {
    addOn = false;
    secretEd.SetText("");
    secretVisible = false;
  } else {
    hostFormErr = saved.error().Message();
  }
  invalidate();
}

layout::Dimensions App::layoutAddModal(const material::Theme& th, layout::Context gtx, const snap&) {
  // Enter in a field sends nothing: the form submits on "保存" only.
  for (widget::Editor* e : {&markEd, &ipEd, &portEd, &userEd, &secretEd}) (void)editorSubmitted(*e, gtx);
  const bool saving = hostSave.valid() && hostSaveGen == hostFormGen;
  bool closes = false;
  if (addCancelBtn.Clicked(gtx)) {
    addOn = false;
    closes = true;
  }
  // Escape closes the form as "取消" does, and nothing behind it sees the key.
  if (escapePressed(gtx)) {
    addOn = false;
    closes = true;
  }
  // While its own save runs, the button is busy and a press on it does nothing.
  if (addBtn.Clicked(gtx) && !closes && !saving) {
    auto input = termInput();
    if (!input) {
      bannerMsg(input.error(), "");
    } else if (hostSave.valid()) {
      // The save of a form closed before it answered still runs.
      bannerMsg(base::Error(kBusyText), "");
    } else if (auto held = claimChange(true)) {
      hostFormErr.clear();
      auto done = std::make_shared<std::promise<base::Status>>();
      hostSave = done->get_future();
      hostSaveGen = hostFormGen;
      termAnswer answered = [this, done](base::Status st) {
        done->set_value(std::move(st));
        invalidate();
      };
      if (editID != 0) {
        go([this, c = std::move(*held), id = editID, in = std::move(*input), answered]() mutable {
          updateTerm(std::move(c), id, std::move(in), answered);
        });
      } else {
        go([this, c = std::move(*held), in = std::move(*input), answered]() mutable {
          createTerm(std::move(c), std::move(in), answered);
        });
      }
      invalidate();
    }
  }
  if (closes) {
    invalidate();
    return {};
  }
  const bool editing = editID != 0;
  auto card = [&](layout::Context gtx) {
    int w = gtx.Dp(unit::Dp(400));
    const int avail = gtx.Constraints.Max.X - gtx.Dp(unit::Dp(48));
    if (avail > 0 && avail < w) w = avail;
    gtx.Constraints.Min = {w, 0};
    gtx.Constraints.Max.X = w;
    return layoutSurface(
        [&](layout::Context gtx) {
          return layout::Flex{.Axis = layout::Vertical}.Layout(
              gtx,
              layout::Rigid([&](layout::Context gtx) {
                return layoutModalTitle(th, editing ? "编辑主机" : "添加主机", gtx);
              }),
              layout::Rigid([&](layout::Context gtx) {
                return layout::Inset{unit::Dp(16), unit::Dp(20), unit::Dp(22), unit::Dp(22)}.Layout(
                    gtx, [&](layout::Context gtx) {
                      gtx.Constraints.Min.X = gtx.Constraints.Max.X;
                      auto field = [&](widget::Editor& ed, int& hit, const char* hint) {
                        return layout::Rigid([&, hint](layout::Context gtx) {
                          return layoutRoundInput(th, ed, &hit, hint, gtx);
                        });
                      };
                      return layout::Flex{.Axis = layout::Vertical}.Layout(
                          gtx, field(markEd, markHit, "名称"), gap(10), field(ipEd, ipHit, "地址"), gap(10),
                          field(portEd, portHit, "端口"), gap(10), field(userEd, userHit, "用户"), gap(10),
                          layout::Rigid([&](layout::Context gtx) {
                            return layoutRoundPasswordInput(th, secretEd, &secretHit, secretReveal, secretVisible,
                                                            editing ? "密码，留空不修改" : "密码", gtx);
                          }),
                          layout::Rigid([&](layout::Context gtx) {
                            // The service's refusal of the last save, above the buttons.
                            if (hostFormErr.empty()) return layout::Dimensions{};
                            return layout::Inset{unit::Dp(10), unit::Dp(0), unit::Dp(0), unit::Dp(0)}.Layout(
                                gtx, [&](layout::Context gtx) {
                                  material::LabelStyle l = material::Label(th, unit::Sp(13), hostFormErr);
                                  l.Color = palette::kError;
                                  return l.Layout(gtx);
                                });
                          }),
                          gap(16), layout::Rigid([&](layout::Context gtx) {
                            return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
                                gtx,
                                layout::Flexed(1,
                                               [&](layout::Context gtx) {
                                                 return layoutCancelButton(th, addCancelBtn, "取消", gtx);
                                               }),
                                layout::Rigid(layout::Spacer{unit::Dp(8), unit::Dp(0)}),
                                layout::Flexed(1, [&](layout::Context gtx) {
                                  return layoutPrimaryButton(th, addBtn, saving ? "保存中" : "保存", gtx);
                                }));
                          }));
                    });
              }));
        },
        12, gtx);
  };
  return layoutOverlay(
      &addScrim,
      [this] {
        addOn = false;
        invalidate();
      },
      card, gtx);
}

}  // namespace korvel::desktop
