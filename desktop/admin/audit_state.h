// The command audit page's state, in the three parts the App holds it in (desktop/app.h):
//   auditShared  what a frame reads, under `mu` and copied whole by every snapshot: the rows
//                of the last load and whether one runs;
//   auditLocked  under `mu`, read by no frame: the team loaded for and the load's generation;
//   auditUI      the page's widgets, its stored query, the time picker and the command detail,
//                on the window's task only.
// The App and the snapshot inherit them, so a field reads `app.auditRows` and `s.auditRows`.
//
//   for (const service::CommandRecord& r : *s.auditRows) ...
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop/cow.h"
#include "desktop/field.h"
#include "service/records.h"
#include "toolkit/image/image.h"
#include "toolkit/widget/clickable.h"
#include "toolkit/widget/editor.h"
#include "toolkit/widget/scrollbar.h"

namespace korvel::desktop {

namespace widget = vetra::widget;

struct auditShared {
  cow<std::vector<service::CommandRecord>> auditRows;
  bool auditLoading = false;
};

struct auditLocked {
  uint64_t auditTeamID = 0;
  int64_t auditGen = 0;
};

// Window's task only, unless said otherwise. The page lists auditRows of the snapshot; the three
// boxes and the two picked bounds make the stored query (syncAuditQuery).
struct auditUI {
  widget::Editor auditServerEd, auditUserEd, auditCommandEd, auditHourEd, auditMinEd;
  widget::List auditList, auditDetailList;
  // The command detail modal, closed by logout and page switches.
  bool auditDetailOn = false;
  // The stored query, passed to the page's load when it opens.
  std::string auditServerQ, auditUserQ, auditCommandQ;
  service::Time auditFromQ{}, auditToQ{};
  widget::Clickable auditBack, auditRefresh, auditFromBtn, auditToBtn;
  int auditServerHit = 0, auditUserHit = 0, auditCommandHit = 0;
  // One detail icon per record ID ever drawn; never shrunk, so hover states stay with records.
  std::map<uint64_t, widget::Clickable> auditDetailHits;
  // Where the filter bar sat in the last frame (page pixels) and its height; the time buttons'
  // rectangles in filter-bar pixels. The picker's card is placed by them.
  vetra::image::Point auditFilterOrigin{};
  int auditFilterH = 0;
  vetra::image::Rectangle auditFromBox{}, auditToBox{};
  // The picked bounds (zero: none) and the range note last reported ("" while valid).
  service::Time auditFrom{}, auditTo{};
  std::string auditTimeNote;
  // The picker: which card is open (0 none, 1 start, 2 end) and its working values.
  int auditPick = 0;
  int auditPickYear = 0, auditPickMonth = 0, auditPickDay = 0, auditPickHour = 0, auditPickMinute = 0;
  widget::Clickable auditPickPrev, auditPickNext, auditPickClear, auditPickOK;
  std::array<widget::Clickable, 42> auditDayBtn;
  int auditPickScrim = 0, auditPickCard = 0;
  int auditHourHit = 0, auditMinHit = 0;
  widget::Clickable auditHourDown, auditHourUp, auditMinDown, auditMinUp;
  // The present moment the picker opens an unset bound at and marks today by; tests pin it.
  std::function<std::chrono::system_clock::time_point()> auditClock = [] { return std::chrono::system_clock::now(); };
  // The command detail: its own copy of the record's texts.
  bool auditDetailSaved = false;
  std::string auditDetailCommand, auditDetailOutput;
  // Texts too long for one label are shown read-only in views of their own that lay out only
  // what they show.
  widget::Editor auditDetailCommandView, auditDetailOutputView;
  widget::Clickable auditDetailClose;
  int auditDetailScrim = 0;
  // The row measures of this frame, taken once by the sheet for all its rows.
  struct auditRowMetrics {
    int lineH = 0, pitch = 0, inner = 0;
  } auditMetrics;
};

}  // namespace korvel::desktop
