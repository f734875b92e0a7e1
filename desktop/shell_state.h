// The window's task state of the shell: the client title bar, the login form, the update
// offers, the header and the account menu (`shellUI`). The App inherits it, so a field reads
// `app.emailEd`. The shell's shared state, which every frame reads, is the App's core state
// (`shellShared`, desktop/app.h).
//
//   if (app.accountBtn.Clicked(gtx)) app.accountOpen = !app.accountOpen;
#pragma once

#include "desktop/kit/field.h"
#include "desktop/screens.h"
#include "toolkit/widget/clickable.h"
#include "toolkit/widget/editor.h"

namespace korvel::desktop {

namespace widget = vetra::widget;

struct shellUI {
  // The window: whether the platform decorates it, its mode, and the client title bar's
  // buttons.
  bool platformDecorated = false;
  int windowMode = 0;  // 0 windowed, 1 fullscreen, 2 minimized, 3 maximized
  widget::Clickable titleClose, titleMin, titleMax;
  // Login form.
  widget::Editor emailEd, passEd, nameEd;
  int loginEmailHit = 0, loginPassHit = 0, loginNameHit = 0;
  widget::Clickable loginPassReveal, loginBtn, switchBtn;
  bool loginPassVisible = false;
  bool registerOn = false;
  // The update offers under the login form and in the account menu.
  widget::Clickable updateBadge, updateBtn;
  int updateHold = 0;
  // The screen the last frame drew: the first home frame after a sign-in empties the password.
  screenID shownScreen = screenLogin;
  // Header, account menu and error toast buttons; their clicks are handled by layoutHome. The
  // account menu is closed by logout and page switches.
  widget::Clickable teamBtn, accountBtn, splitBtn, profileBtn, membersBtn, manageBtn, toastBtn;
  bool accountOpen = false;
  // The account menu's own button and the tag of its scrim.
  widget::Clickable logoutBtn;
  int menuScrim = 0;
};

}  // namespace korvel::desktop
