// The state of the server page, the host form, the split connect and the team hosts page, in
// the three parts the App holds it in (desktop/app.h):
//   hostShared  what a frame reads, under `mu` and copied whole by every snapshot: the team
//               hosts page's team and list and whether it loads (the current team's own list,
//               `terms`, is the App's core state);
//   hostLocked  under `mu`, read by no frame: the page load's generation and the team the host
//               form acts on;
//   hostUI      the widgets of the cards, the form, the split picker and the team hosts page,
//               on the window's task only (`connecting` excepted).
// The App and the snapshot inherit them, so a field reads `app.hostList` and `s.hostTerms`.
//
//   app.layoutServers(th, gtx, *filterTerms(s.terms, searchQuery(app.searchEd, gtx)), s);
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/cow.h"
#include "desktop/kit/field.h"
#include "service/records.h"
#include "toolkit/widget/clickable.h"
#include "toolkit/widget/editor.h"
#include "toolkit/widget/scrollbar.h"

namespace korvel::desktop {

namespace widget = vetra::widget;

// The three buttons of one host card: "终端", "文件", "编辑".
struct rowButtons {
  widget::Clickable term;
  widget::Clickable files;
  widget::Clickable edit;
};

struct hostShared {
  uint64_t hostTeamID = 0;
  cow<std::vector<service::Term>> hostTerms;
  bool hostLoading = false;
};

struct hostLocked {
  int64_t hostGen = 0;
  uint64_t formTeam = 0;
};

struct hostUI {
  // Server page and host cards; `connecting` is the host whose terminal is being opened (read
  // and set by the tasks too).
  widget::List list;
  std::map<uint64_t, rowButtons> rows;
  widget::Editor searchEd;
  int searchHit = 0;
  widget::Clickable addOpenBtn;  // "添加主机"
  std::atomic<uint64_t> connecting{0};
  // The host form, the split picker and the delete question, closed by logout and page
  // switches.
  bool addOn = false, splitOn = false, hostConfirmOn = false;
  // Host form.
  widget::Editor markEd, ipEd, portEd, userEd, secretEd;
  // The edited host's fields as received (empty while adding).
  fieldFill markFill, ipFill, userFill;
  bool secretVisible = false;
  uint64_t editID = 0;  // the host being edited; 0 while adding
  int markHit = 0, ipHit = 0, portHit = 0, userHit = 0, secretHit = 0, addScrim = 0;
  widget::Clickable secretReveal, addBtn, addCancelBtn;
  // The form stays open while its save runs: `hostSave` holds that save's outcome, made by the
  // form opened as number `hostSaveGen` (each opening counts `hostFormGen` up); a refusal is
  // shown in the form as `hostFormErr`. A save whose form has closed reports to the banner.
  std::future<base::Status> hostSave;
  uint64_t hostFormGen = 0, hostSaveGen = 0;
  std::string hostFormErr;
  // Split connect. `splitResult` is made for each connect and holds its one result; it is
  // invalid while none is awaited. `splitShown` lists the rows the last frame laid out: only
  // they can have been clicked. `splitSel` holds the picked hosts in the order they were picked.
  widget::List splitList;
  std::map<uint64_t, widget::Clickable> splitHits;
  bool splitBusy = false;
  std::future<base::Status> splitResult;
  widget::Clickable splitEnter, splitCancel;
  int splitScrim = 0;
  std::vector<uint64_t> splitShown;
  std::vector<uint64_t> splitSel;
  // Team hosts page.
  widget::List hostList;
  widget::Editor hostSearchEd;
  int hostSearchHit = 0;
  widget::Clickable hostBack, hostAddBtn;
  std::map<uint64_t, widget::Clickable> hostEditHits, hostPermHits, hostDelHits;
  // The delete question: the host, its team and the name it is asked by.
  uint64_t hostConfirmID = 0, hostConfirmTeam = 0;
  std::string hostConfirmName;
  widget::Clickable hostConfirmOK, hostConfirmCancel;
  int hostConfirmScrim = 0;
};

}  // namespace korvel::desktop
