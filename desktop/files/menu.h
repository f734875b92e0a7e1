// The file page's context menu: one command of its icon bar or list (`fileMenuSpec`, built
// afresh every frame from the snapshot and the selection, so that enabled flags follow a
// listing or an action that starts while the menu is open), and the drawing pieces that are not
// the App's own. The App's side is in files/menu.cpp.
//
//   for (const fileMenuSpec& c : app.fileMenuSpecs(s)) ...   // "上传", …, rule, "刷新"
//   layoutFileMenuItem(app, th, app.fileMenuProp, "属性", false, true, gtx);
#pragma once

#include <functional>
#include <string>

#include "desktop/files/views.h"
#include "desktop/kit/field.h"

namespace korvel::desktop {

struct App;

struct fileMenuSpec {
  Clickable* btn = nullptr;  // none for a rule
  std::string label;
  bool danger = false;
  bool enabled = false;
  bool rule = false;
  std::function<void()> act;  // may be empty
  iconFn icon;                // bar commands only
  // Why a disabled command takes nothing; when set, a click on it shows this in the banner.
  std::string hint;
};

// A command's text and icon colour: #B0B0B0 disabled, #D32F2F enabled and dangerous, else
// #222222.
NRGBA fileMenuInk(bool enabled, bool danger);
// One list command: the label at 14 sp inset 6 × 14 dp over the full width, on #F4F7FB while
// an enabled command is hovered or focused. Its click is the caller's.
layout::Dimensions layoutFileMenuItem(App& app, const Theme& th, Clickable& btn, const std::string& label, bool danger,
                                      bool enabled, layout::Context gtx);
// The separating line (max(1 px, 1 dp), #D4D9E1) over the full width.
layout::Dimensions fileMenuRule(layout::Context gtx);
// The line with `top` and `bottom` dp of space above and below it.
layout::Widget fileMenuRuleGap(float top, float bottom);

}  // namespace korvel::desktop
