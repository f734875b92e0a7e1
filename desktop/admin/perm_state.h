// The permissions pages' state, in the three parts the App holds it in (desktop/app.h):
//   permShared   what a frame reads, under `mu` and copied whole by every snapshot: the loaded
//                view (sections and members) and whether a load runs;
//   permLocked   under `mu`, read by no frame: the team and host of the page and the load's
//                generation;
//   permUI       the page's widgets and what the candidates menu keeps, on the window's task
//                only.
// The App and the snapshot inherit them, so a field reads `app.permOpen` and
// `s.permSections`.
//
//   for (const service::PermSection& sec : *s.permSections) ...
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desktop/admin/perm.h"
#include "desktop/cow.h"
#include "desktop/kit/field.h"
#include "service/records.h"
#include "toolkit/image/image.h"
#include "toolkit/widget/clickable.h"
#include "toolkit/widget/editor.h"
#include "toolkit/widget/scrollbar.h"

namespace korvel::desktop {

namespace widget = vetra::widget;

struct permShared {
  bool permLoading = false;
  cow<std::vector<service::PermSection>> permSections;
  cow<std::vector<service::Member>> permMembers;
};

struct permLocked {
  uint64_t permTeamID = 0;
  uint64_t permTermID = 0;
  int64_t permGen = 0;
};

struct permUI {
  std::array<widget::Editor, 3> permEd;
  widget::List permList, permMenu;
  int permOpen = -1;  // the open permission picker; -1 none
  // The page's title, set when it opens.
  std::string permTitle;
  // The back link, the press tags of the three search fields, the remove buttons by grant and
  // the menu's rows by permAddKey (both made on first use and kept), where each search field
  // was drawn this frame (body-content pixels), the tags of the menu's dismiss layer and card,
  // and the band of body-content y in which this frame draws holder rows (the others only take
  // their 40 dp).
  widget::Clickable permBack;
  std::array<int, 3> permHit{};
  std::map<uint64_t, widget::Clickable> permDel;
  std::map<std::string, widget::Clickable> permAdd;
  std::array<vetra::image::Rectangle, 3> permFieldAt{};
  int permPopScrim = 0, permMenuHit = 0;
  int permDrawTop = 0, permDrawBottom = 0;
  // What the open candidates menu keeps from frame to frame, so that a frame re-derives only
  // what changed: the lower-cased texts of the member list they were made from (once per loaded
  // view), and the candidates of the section list, section and search text they were made from
  // (their texts point into that member list, which permLowerFrom keeps).
  cow<std::vector<service::Member>> permLowerFrom;
  permLowered permLower;
  cow<std::vector<service::PermSection>> permShownFrom;
  int permShownSection = -1;
  std::string permShownFor;
  std::pair<std::vector<permChoice>, std::vector<permChoice>> permShown;
};

}  // namespace korvel::desktop
