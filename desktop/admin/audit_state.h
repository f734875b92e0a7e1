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
#include <string_view>
#include <vector>

#include "desktop/cow.h"
#include "desktop/kit/field.h"
#include "service/records.h"
#include "toolkit/gesture/gesture.h"
#include "toolkit/image/image.h"
#include "toolkit/widget/clickable.h"
#include "toolkit/widget/editor.h"
#include "toolkit/widget/scrollbar.h"
#include "toolkit/widget/selectable.h"
#include "toolkit/widget/text_view.h"

namespace korvel::desktop {

namespace widget = vetra::widget;

// A read-only text of any length in a view that takes exactly the constraints' maximum and
// scrolls it with the wheel and a bar at its right edge (the theme's bar drawn over the text,
// shown only while the text is taller than the view). It is the toolkit's text view over a
// string: the text is laid out once (in steps of a frame while it is long) and a frame paints
// only the lines in view, so a wheel notch costs what the view shows, whatever the length.
//
//   view.SetText(output);                       // the same text again keeps the position
//   view.Layout(th, color, unit::Sp(14), gtx);
class longTextView {
 public:
  longTextView();
  longTextView(const longTextView&) = delete;
  longTextView& operator=(const longTextView&) = delete;

  // Replaces the text (the same text is kept as it is laid out) and scrolls back to the top.
  void SetText(std::string_view s);
  layout::Dimensions Layout(const Theme& th, NRGBA color, unit::Sp size, layout::Context gtx);
  // Whether the first layout of a long text is still going on, a step a frame.
  bool LayingOut() const { return tv.Building(); }
  int64_t Size() const { return src.Size(); }
  // For tests: the scroll offset, the full text height, and the bounds in the view of the runes
  // [start, end) (view coordinates, the scroll applied).
  vetra::image::Point scrollOff() const { return tv.ScrollOff(); }
  int fullHeight() const { return tv.FullDimensions().Size.Y; }
  std::vector<vetra::text::Region> regions(int start, int end);
  int runes() { return tv.Len(); }

 private:
  widget::detail::stringSource src;
  widget::detail::textView tv;
  vetra::gesture::Scroll scroller;
  widget::Scrollbar bar;
  std::vector<vetra::text::Region> scratch;
  bool toTop = false;
};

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
  longTextView auditDetailCommandView, auditDetailOutputView;
  widget::Clickable auditDetailClose;
  int auditDetailScrim = 0;
  // The row measures of this frame, taken once by the sheet for all its rows.
  struct auditRowMetrics {
    int lineH = 0, pitch = 0, inner = 0;
  } auditMetrics;
};

}  // namespace korvel::desktop
