#include "desktop/login.h"

#include <vector>

#include "desktop/app.h"
#include "desktop/kit/theme.h"
#include "toolkit/font/builtin/builtin.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

namespace pointer = vetra::io::pointer;
namespace semantic = vetra::io::semantic;

namespace {

constexpr NRGBA kText = palette::kBodyText;
constexpr NRGBA kSecondary = palette::kSecondaryText;

constexpr const char* kRegisterHint = "注册后会收到激活邮件，验证成功后即可登录。";
// The most lines of the message above the fields.
constexpr int kMessageLines = 3;

std::string trimmed(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

std::string loginAuthMessage(bool registering, const std::string& info, const std::string& note) {
  if (std::string n = trimmed(note); !n.empty()) return n;
  if (std::string i = trimmed(info); !i.empty()) return i;
  return registering ? kRegisterHint : "";
}

layout::Dimensions layoutWordmarkText(const Theme& th, std::string text, NRGBA color, font::Weight weight, float sizeSp,
                                      layout::Context gtx) {
  vetra::widget::material::LabelStyle l = vetra::widget::material::Label(th, unit::Sp(sizeSp), std::move(text));
  l.Color = color;
  l.Font.Typeface = loadDisplay().empty() ? vetra::font::builtin::Collection().front().Font.Typeface : kDisplayFamily;
  l.Font.Style = font::Regular;
  l.Font.Weight = weight;
  l.MaxLines = 1;
  l.LineHeightScale = 1.0f;
  return l.Layout(gtx);
}

layout::Dimensions layoutWordmark(const Theme& th, layout::Context gtx) {
  gtx.Constraints.Min.X = gtx.Constraints.Max.X;
  return layout::Center.Layout(gtx, [&](layout::Context gtx) {
    return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Baseline}.Layout(
        gtx, layout::Rigid([&](layout::Context gtx) {
          return layoutWordmarkText(th, "K", palette::kAccent, font::Bold, 34, gtx);
        }),
        layout::Rigid([&](layout::Context gtx) { return layoutWordmarkText(th, "orvel", kText, font::Bold, 32, gtx); }));
  });
}

layout::Dimensions layoutTextLink(layout::Context gtx, const Theme& th, Clickable& btn, std::string label) {
  // Center lays the link out at its own width (N would hand it the full minimum width) and
  // places it in the middle of the row.
  gtx.Constraints.Min = {gtx.Constraints.Max.X, 0};
  return layout::Center.Layout(gtx, [&](layout::Context gtx) {
    return btn.Layout(gtx, [&](layout::Context gtx) {
      semantic::Button.Add(*gtx.Ops);
      pointer::CursorPointer.Add(*gtx.Ops);
      return layout::Inset{.Top = unit::Dp(6), .Bottom = unit::Dp(6), .Left = unit::Dp(8), .Right = unit::Dp(8)}.Layout(
          gtx, [&](layout::Context gtx) {
            vetra::widget::material::LabelStyle l = vetra::widget::material::Label(th, unit::Sp(14), label);
            l.Color = hoveredOrFocused(btn, gtx) ? palette::kAccentHover : palette::kAccent;
            l.LineHeightScale = 1.0f;
            return l.Layout(gtx);
          });
    });
  });
}

layout::Dimensions App::layoutLogin(const material::Theme& th, layout::Context gtx, const snap& snapshot) {
  snap s = snapshot;  // this frame's copy, edited below so that the frame shows its own changes
  if (s.pendingLogin) {
    registerOn = false;
    std::lock_guard lock(mu);
    pendingLogin = false;
  }
  const bool submitted = editorSubmitted(passEd, gtx) || editorSubmitted(emailEd, gtx) ||
                         (registerOn && editorSubmitted(nameEd, gtx)) || loginBtn.Clicked(gtx);
  if (submitted && submitAuth(registerOn)) {
    s.busy = true;
    s.authNote.clear();
  }
  if (switchBtn.Clicked(gtx)) {
    registerOn = !registerOn;
    if (!s.authNote.empty() || !s.authInfo.empty()) {
      s.authNote.clear();
      s.authInfo.clear();
      std::lock_guard lock(mu);
      authNote.clear();
      authInfo.clear();
    }
  }
  gtx.Constraints.Min = gtx.Constraints.Max;
  layout::Center.Layout(gtx, [&](layout::Context gtx) {
    return layoutLoginCard([&](layout::Context gtx) { return loginForm(gtx, th, s); }, gtx);
  });
  return {.Size = gtx.Constraints.Max};
}

layout::Dimensions App::loginForm(layout::Context gtx, const material::Theme& th, const snap& s) {
  const char* button = registerOn ? (s.busy ? "正在注册" : "注册") : (s.busy ? "正在登录" : "登录");
  const char* link = registerOn ? "返回登录" : "注册账号";
  const std::string message = loginAuthMessage(registerOn, s.authInfo, s.authNote);
  const NRGBA messageColor = !trimmed(s.authNote).empty()   ? palette::kError
                             : !trimmed(s.authInfo).empty() ? palette::kSuccess
                                                            : kSecondary;
  return layout::Inset{.Top = unit::Dp(36), .Bottom = unit::Dp(28), .Left = unit::Dp(28), .Right = unit::Dp(28)}.Layout(
      gtx, [&](layout::Context gtx) {
        gtx.Constraints.Min.X = gtx.Constraints.Max.X;
        std::vector<layout::FlexChild> rows{
            layout::Rigid([&](layout::Context gtx) { return layoutWordmark(th, gtx); }),
            gap(10),
            layout::Rigid([&](layout::Context gtx) {
              return layoutCenteredText(th, "主机由本机直接连接", kSecondary, font::Normal, unit::Sp(14), gtx);
            }),
            gap(24),
        };
        if (!message.empty()) {
          rows.push_back(layout::Rigid([&](layout::Context gtx) {
            // Three lines at most: a long text from the service must not push the fields and
            // the button out of the card.
            return layoutCenteredText(th, message, messageColor, font::Normal, unit::Sp(14), gtx, kMessageLines);
          }));
          rows.push_back(gap(16));
        }
        rows.push_back(
            layout::Rigid([&](layout::Context gtx) { return layoutRoundInput(th, emailEd, &loginEmailHit, "邮箱", gtx); }));
        rows.push_back(gap(10));
        rows.push_back(layout::Rigid([&](layout::Context gtx) {
          return layoutRoundPasswordInput(th, passEd, &loginPassHit, loginPassReveal, loginPassVisible, "密码", gtx);
        }));
        if (registerOn) {
          rows.push_back(gap(10));
          rows.push_back(
              layout::Rigid([&](layout::Context gtx) { return layoutRoundInput(th, nameEd, &loginNameHit, "名称", gtx); }));
        }
        rows.push_back(gap(18));
        rows.push_back(layout::Rigid([&](layout::Context gtx) { return layoutPrimaryButton(th, loginBtn, button, gtx); }));
        rows.push_back(gap(8));
        rows.push_back(layout::Rigid([&](layout::Context gtx) { return layoutTextLink(gtx, th, switchBtn, link); }));
        rows.push_back(gap(4));
        rows.push_back(
            layout::Rigid([&](layout::Context gtx) { return layoutLoginVersion(th, s.updateAvailable, gtx); }));
        return layout::Flex{.Axis = layout::Vertical}.Layout(gtx, std::span<const layout::FlexChild>(rows));
      });
}

}  // namespace korvel::desktop
