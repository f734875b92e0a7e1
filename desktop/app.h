// The desktop application object `App`: the one record that owns the service client, the
// terminal bridge, the window handle, every value that background tasks share with the window's
// task, and the widget state of every screen and page.
//
// The state is declared by area, beside the area's code, in up to three parts each:
//   <area>Shared  the fields a frame reads, guarded by mu; `snap` holds a copy of each;
//   <area>Locked  fields guarded by mu that no frame reads: generation numbers, the team a page
//                 loaded for, the file session's connection;
//   <area>UI      the window's task state: clickables, editors, lists, hit tags, scroll
//                 positions, what a page keeps from frame to frame.
// The areas: the shell and home (shellShared below, shellUI in shell_state.h), the server page
// and hosts (home/state.h), the file page (files/state.h), the members, my teams and the
// profile (admin/team_state.h), the permissions (admin/perm_state.h) and the audit
// (admin/audit_state.h). Token and account name are the App's own, here.
//
// `App` and `snap` inherit the parts rather than holding them as members, so every field keeps
// one name wherever it is read: `app.fileEntries` on the window's task, `s.fileEntries` in a
// frame, `fileEntries` inside a method, exactly as the pages name them. No method or test has
// to know which area a field lives in, and `snapshot` copies each shared part as a whole
// (`static_cast<fileShared&>(s) = *this`), so a new shared field is written once and copied
// with no further line. The field names stay unique across all the parts.
//
// One lock:
//   mu      guards the shared state (the Shared and Locked parts and group 2 below). Held only
//           to copy or store values, never across a call into the client, the bridge or the
//           file system, never across a task start or `invalidate`.
// The command reports are a unit of their own with its own locks (`reports`, reports.h), and so
// are the file session and the transfers (`files` and `transfers`, files/service.h). The team
// pages' calls to the service go through a unit too (`admin`, admin/service.h), one with no lock
// or state of its own.
//
// The frame reads the shared state only through `snapshot`, taken once per frame under `mu`.
// Lists are held as `cow` values: immutable lists that a task replaces as a whole, so that a
// snapshot shares them instead of copying (a frame keeps reading its lists while tasks store
// new ones, and the copy under `mu` costs a few reference counts).
//
// Every service action follows five conventions, each a small member here:
//   1. a task per call:        go([=, this] { ... });
//   2. the lock discipline:    inputs copied under mu, the call outside it, results under mu;
//   3. the generation rule:    kept = beginGenerationLocked(memberGen, memberLoading) ...
//                              applyGenerated(kept, memberGen, memberLoading, members, result);
//   4. the busy flag:          auto claim = claimBusy(); if (!claim) return;   (released on
//                              every way out by the claim's destructor, which redraws)
//   5. the redraw last:        invalidate();
// with the deadlines of `deadline` (kCallDeadline 20 s, kStartupDeadline 12 s for the visit
// report and the restore, kQuickDeadline 8 s for the logout and the version check).
//
//   auto app = newApp(client, bridge, url);
//   app->win = &windowHandle;                       // before the start-up tasks
//   auto claim = app->claimBusy();
//   if (!claim) return;                             // a change is running: drop the click
//   app->go([app = app.get(), claim = std::move(*claim)]() mutable {
//     auto r = app->client->SetDefaultTeam(app->deadline(kCallDeadline), token, id);
//     if (!r) app->bannerMsg(r.error(), "");
//   });                                             // claim released here: busy cleared, redraw
//
// The App owns its tasks: destroying it cancels their contexts and joins them, so nothing runs
// after it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <set>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/admin/audit_state.h"
#include "desktop/admin/perm.h"
#include "desktop/admin/perm_state.h"
#include "desktop/admin/service.h"
#include "desktop/admin/team_state.h"
#include "desktop/cow.h"
#include "desktop/files/drag.h"
#include "desktop/files/files.h"
#include "desktop/files/menu.h"
#include "desktop/files/service.h"
#include "desktop/files/state.h"
#include "desktop/files/transfer.h"
#include "desktop/files/views.h"
#include "desktop/home/state.h"
#include "desktop/reports.h"
#include "desktop/screens.h"
#include "desktop/session.h"
#include "desktop/shell_state.h"
#include "service/client/client.h"
#include "service/records.h"
#include "sshsess/conn.h"
#include "termview/bridge.h"
#include "toolkit/image/color/color.h"
#include "toolkit/io/system/action.h"
#include "toolkit/layout/layout.h"
#include "toolkit/widget/clickable.h"
#include "toolkit/widget/editor.h"
#include "toolkit/widget/material/theme.h"
#include "toolkit/widget/scrollbar.h"

namespace korvel::desktop {

namespace layout = vetra::layout;
namespace widget = vetra::widget;
namespace material = vetra::widget::material;

// Service deadlines: every call, the start-up visit report and session restore, the logout
// request and the version check.
inline constexpr std::chrono::seconds kCallDeadline{20};
inline constexpr std::chrono::seconds kStartupDeadline{12};
inline constexpr std::chrono::seconds kQuickDeadline{8};

namespace detail {
// The shortest deadline `App::deadline` gives a service call: zero, so that every call keeps its
// own (the constants above). A test on a loaded machine raises it while no App runs, so that a
// reply it holds back, or a list of many megabytes, is not cut off by a deadline the test is not
// about.
std::chrono::steady_clock::duration& minCallDeadline();
}  // namespace detail

// How long an error banner shows as a toast.
inline constexpr std::chrono::seconds kToastTime{4};

// The most bytes of an error or notice text kept for display. The service's texts have no bound
// of their own; a text of megabytes would freeze every frame that lays it out.
inline constexpr size_t kMaxShownText = 512;

// The text as stored for display: at most kMaxShownText bytes, cut at a character boundary and
// then marked with "…" when it was longer.
std::string shownText(std::string text);

// A window size in dp.
struct dpSize {
  float W = 0, H = 0;
  friend bool operator==(const dpSize&, const dpSize&) = default;
};

// Window options the App sets in one call; what is unset stays as it is.
struct windowOptions {
  std::optional<std::string> Title{};
  std::optional<dpSize> Size{}, MinSize{};
  // Whether the platform may decorate the window.
  std::optional<bool> Decorated{};
  friend bool operator==(const windowOptions&, const windowOptions&) = default;
};

// The window as the App reaches it. `Invalidate` asks for a new frame and may be called from
// any thread at any time; `Option` and `Perform` (window actions such as minimise or close) are
// called by the window's task only. The desktop's binding implements it over the toolkit's
// window; tests put a fake here.
class windowHandle {
 public:
  virtual ~windowHandle() = default;
  virtual void Invalidate() = 0;
  virtual void Option(const windowOptions& o) = 0;
  virtual void Perform(vetra::io::system::Action a) = 0;
};

// What a frame reads of the shell and home: the screen, the account, its teams, the current
// team's hosts, the banner, the busy flag, the login form's texts and one-shot flag, and the
// page. Every field is under `mu`; `snap` holds a copy.
struct shellShared {
  screenID screen = screenLogin;
  std::string email;
  uint64_t teamID = 0;
  cow<std::vector<service::Team>> teams;
  cow<std::vector<service::Term>> terms;
  // The outcome of the host loads: the team whose list `terms` holds (0: none loaded), and the
  // team and error text of the last load when it failed (0: it did not). The server page says
  // "还没有主机" only for a loaded, empty list, and shows the error where it has no list.
  uint64_t termsTeam = 0;
  uint64_t termsFailed = 0;
  std::string termsErr;
  std::string banner;
  bool bannerBad = false;
  layout::Time toastUntil{};
  bool busy = false;
  std::string authNote;
  std::string authInfo;
  bool pendingLogin = false;
  bool updateAvailable = false;
  pageID page = pageHosts;
};

// What a frame reads instead of the App: the areas' shared parts copied whole under `mu`, and
// values derived from them. It holds no token, no generation number, no connection and no
// widget.
struct snap : shellShared, hostShared, fileShared, teamShared, permShared, auditShared {
  int teamCount = 0;
  // The name of the current team in the snapshot's own list; empty when it is not listed. Read
  // from the shared list, not copied: a name comes from the service at any length, and every
  // frame takes a snapshot and copies it.
  std::string_view teamName() const;
};

struct App;
class termEndSink;

// The busy flag held by one user-started change. Releasing it (on destruction, or earlier with
// `release`) takes `mu`, clears `busy`, runs the optional step under the lock (sign-in sets its
// note there), releases `mu` and redraws. Movable, so a task can carry it.
class busyClaim {
 public:
  busyClaim(busyClaim&& o) noexcept : app_(std::exchange(o.app_, nullptr)) {}
  busyClaim& operator=(busyClaim&&) = delete;
  ~busyClaim() { release(); }

  void release(const std::function<void()>& alsoLocked = {});

 private:
  friend struct App;
  explicit busyClaim(App* a) : app_(a) {}
  App* app_;
};

// A change's hold on the busy flag with the account and the team it acts on, copied under mu
// when the window's task claimed the flag (`claimChange`). The task that runs the change
// carries it; the flag goes with it.
struct heldChange {
  busyClaim claim;
  std::string token;
  uint64_t team = 0;
};

// What a change refused while another holds the flag says.
inline constexpr const char* kBusyText = "正在处理，请稍候";

struct App : shellShared, shellUI, hostShared, hostLocked, hostUI, fileShared, fileLocked, fileUI, teamShared,
             teamLocked, teamUI, permShared, permLocked, permUI, auditShared, auditLocked, auditUI {
  App(std::shared_ptr<const client::Client> c, std::shared_ptr<termview::Bridge> b, std::string url);
  // Cancels the contexts of the running tasks and joins them.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- 1. Handles, set once ---
  // Set by the window's task before the start-up tasks start; read by any task.
  std::atomic<windowHandle*> win{nullptr};
  std::shared_ptr<const client::Client> client;
  std::shared_ptr<termview::Bridge> bridge;
  std::string serviceURL;

  // The clock that banner deadlines are taken from; the frame compares them with its own Now.
  // Tests set the frame driver's clock here.
  std::function<layout::Time()> now = [] { return std::chrono::steady_clock::now(); };

  // --- 2. Shared state, guarded by mu ---
  // The core (shellShared) and each area's shared and locked parts are inherited; here is what
  // belongs to no page.
  std::mutex mu;
  std::string token;
  std::string name;
  // Advanced by every sign-in and logout: a start-up restore applies only when it did not move
  // while its requests ran.
  uint64_t accountGen = 0;
  // The page URLs of the terminal windows this App opened: logout drops them, which closes their
  // shells.
  std::vector<std::string> termPages;
  // Where each window opened says why it closed on its own; ~App detaches them all.
  std::vector<std::shared_ptr<termEndSink>> termEnds;

  // The signed-in account's user ID when the service said it (0: not known).
  uint64_t userID = 0;

  // --- 3. Command reports: the queue of records waiting for the service (reports.h), made
  // by the constructor with this App's client, account and window ---
  std::unique_ptr<reportQueue> reports;

  // --- 4. The file page's services (files/service.h), made by the constructor
  // (makeFileServices) with this App's client, account and window: the session's dial, listings
  // and editor reads and writes, and the closing of the connections the page lets go; the
  // transfers with their progress record. The page's state and the generation rule stay here.
  std::unique_ptr<fileSession> files;
  std::unique_ptr<fileTransfers> transfers;

  // --- 5. The team pages' service (admin/service.h) on this App's client, each call with the
  // call deadline: members, teams, permissions, the audit and the profile. The pages' lists and
  // the generation rule stay here.
  teamAdmin admin{{.Client = [this] { return client; }, .Call = [this] { return deadline(kCallDeadline); }}};

  // --- Window task: what lies open over a page (a modal, a menu, a pop card) takes the keyboard
  // (home/homeframe.cpp). trapKeys runs each frame, before what lies outside it is laid out, with
  // whether it is open and the page it belongs to. It keeps the field that had the focus in the
  // last frame while nothing was open; when it opens, that field gives the focus up (unless it
  // has already moved on, to a field of what opened), and when it closes, the field gets it back
  // unless another has it by then.
  struct keyTrap {
    bool open = false;
    std::optional<pageID> page;
    widget::Editor* last = nullptr;
    widget::Editor* before = nullptr;
  };
  keyTrap homeTrap, teamPopTrap, auditPickTrap;
  void trapKeys(keyTrap& t, bool open, pageID page, const layout::Context& gtx);
  // The field that has the key focus, if any.
  widget::Editor* focusedField(const layout::Context& gtx);

  // --- Command audit page (admin/audit.cpp, admin/audit_detail.cpp, admin/audit_time.cpp) ---

  // Opens the audit page for a team the account owns or administers; anything else changes nothing.
  void openAudit(const service::Team& team);
  layout::Dimensions layoutAuditTitle(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutAuditSheet(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutAuditRow(const material::Theme& th, layout::Context gtx, const service::CommandRecord& r);
  layout::Dimensions layoutAuditCommand(const material::Theme& th, int inner, layout::Context gtx,
                                        const service::CommandRecord& r);
  // The filter bar: refresh, the three boxes and the two time buttons on one line from 1036 dp,
  // else the time buttons on a second line.
  layout::Dimensions layoutAuditFilters(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutAuditSearchLine(const material::Theme& th, layout::Context gtx, int y, bool refresh,
                                           std::span<const int> boxes, std::span<const int> times);
  // The boxes and bounds into the stored query; a change starts a load. Every frame.
  void syncAuditQuery();
  void noteAuditTime(const std::string& note);
  // A load of the stored query on a task of its own.
  void refreshAudit();
  // The refresh button and whether a load runs (under mu).
  layout::Dimensions layoutAuditRefresh(layout::Context gtx);
  bool auditBusy();
  // The time buttons and their picker (admin/audit_time.cpp).
  layout::Dimensions layoutAuditTimeButton(const material::Theme& th, int which, layout::Context gtx);
  void toggleAuditPick(int which, const service::Time& current);
  void applyAuditPick();
  void clearAuditPick();
  void shiftAuditMonth(int delta);
  layout::Dimensions layoutAuditPick(const material::Theme& th, int w, int h, layout::Context gtx);
  bool takeAuditScrim(int x0, int y0, int x1, int y1, layout::Context gtx);
  layout::Dimensions layoutAuditPickCard(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutAuditMonthHead(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutAuditWeekdays(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutAuditMonthGrid(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutAuditDay(const material::Theme& th, int cell, int day, bool selected, bool today,
                                    layout::Context gtx);
  layout::Dimensions layoutAuditClock(const material::Theme& th, layout::Context gtx);
  void pullAuditClock();
  int normalizeAuditClock(widget::Editor& ed, int max);
  layout::Dimensions layoutAuditClockField(const material::Theme& th, widget::Editor& ed, Tag tag,
                                           layout::Context gtx);
  layout::Dimensions layoutAuditPickActions(const material::Theme& th, layout::Context gtx);
  // The command detail modal (admin/audit_detail.cpp).
  void openAuditDetail(const service::CommandRecord& r);
  layout::Dimensions layoutAuditDetailCard(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutAuditDetailScroll(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutAuditDetailInset(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutAuditDetailText(const material::Theme& th, layout::Context gtx);

  // Administration pages and their modals: member.cpp, pages.cpp, perm.cpp, profile.cpp,
  // audit.cpp.
  layout::Dimensions layoutMembers(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutInviteModal(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutMemberConfirm(const material::Theme& th, layout::Context gtx);
  // The members page's parts (admin/member.cpp): one row of the filtered list; the member
  // editor opened on a member and closed; its tab row, basic tab, transfer and removal bodies;
  // the basic tab's checked save (with a held claim, on a task).
  layout::Dimensions layoutMemberRow(const material::Theme& th, layout::Context gtx, bool mayEdit,
                                     const service::Member& m);
  void openMemberEdit(const service::Member& m);
  void closeMemberEdit();
  layout::Dimensions layoutMemberEdit(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutMemberTabs(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutMemberBasic(const material::Theme& th, layout::Context gtx, const service::Member& m);
  layout::Dimensions layoutMemberAction(const material::Theme& th, layout::Context gtx, widget::Clickable& btn,
                                        std::string label, const service::Member& m);
  void submitMemberProfile(uint64_t member);
  layout::Dimensions layoutTeamPage(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutTeamCreateModal(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutTeamRenameModal(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutTeamConfirmModal(const material::Theme& th, layout::Context gtx, const snap& s);
  // The my-teams page's parts (admin/myteams.cpp): the sheet of the filtered teams, one team row,
  // the card's clicks of the last frame run for its team (before anything is drawn), the card
  // placed by its row, the card itself, and the name modal both the create and the rename
  // modals are (`submit` answers whether the modal may close).
  layout::Dimensions layoutTeamSheet(const material::Theme& th, layout::Context gtx,
                                     const std::vector<service::Team>& list, const std::string& query);
  layout::Dimensions layoutManageTeam(const material::Theme& th, layout::Context gtx, const service::Team& t);
  void takeTeamAction(const std::vector<service::Team>& list, layout::Context gtx);
  layout::Dimensions layoutTeamActionPop(const material::Theme& th, const std::vector<service::Team>& list,
                                         layout::Context gtx);
  layout::Dimensions layoutTeamActionCard(const material::Theme& th, layout::Context gtx, const service::Team& t);
  layout::Dimensions layoutTeamNameModal(const material::Theme& th, layout::Context gtx, bool& on,
                                         widget::Editor& ed, int& hit, widget::Clickable& save,
                                         widget::Clickable& cancel, int& scrim, const char* title, const char* label,
                                         const std::function<bool(std::string)>& submit);
  layout::Dimensions layoutPerm(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutProfile(const material::Theme& th, layout::Context gtx, const snap& s);
  // The profile page's parts (admin/profile.cpp): the tab row and the two forms; the checked
  // submits, which claim the busy flag and start the saves; the saves on their tasks, and the
  // confirmed name spread into the shared state and the session file.
  layout::Dimensions layoutProfileTabs(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutProfileName(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutProfilePassword(const material::Theme& th, layout::Context gtx, const snap& s);
  void submitProfileName();
  void submitProfilePassword();
  void saveProfileName(heldChange c, std::string newName);
  void applyProfileName(const std::string& tok, const service::User& u);
  void saveProfilePassword(heldChange c, std::string current, std::string next);
  layout::Dimensions layoutAudit(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutAuditDetail(const material::Theme& th, layout::Context gtx);
  // The permission load of the team (and of `permTermID` when set), on a task.
  void reloadPerm(uint64_t team);
  // The audit load for `auditTeamID` with the query's five values, on a task.
  void reloadAudit(std::string server, std::string user, std::string command, service::Time from, service::Time to);
  // The account menu (accountmenu.cpp), the host form (home/hostform.cpp) and the split picker
  // (home/split.cpp). finishSplitConnect and finishHostSave take a finished split connect and host
  // form save without waiting; the home frame calls both first in every frame.
  layout::Dimensions layoutAccountMenu(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutAddModal(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutSplitModal(const material::Theme& th, layout::Context gtx, const snap& s);
  void finishSplitConnect();
  void finishHostSave();
  // The split picker's parts: the card, this frame's row clicks, a row's clickable (made on
  // first use), the selection toggle, one host row, and the connect on its task.
  layout::Dimensions splitCard(layout::Context gtx, const material::Theme& th, const snap& s);
  void takeSplitClicks(const std::vector<service::Term>& hosts, layout::Context gtx);
  widget::Clickable& splitHit(uint64_t host);
  void toggleSplit(uint64_t host);
  layout::Dimensions layoutSplitRow(layout::Context gtx, const material::Theme& th, const service::Term& host);
  base::Status connectSplit(const std::vector<uint64_t>& hosts);
  // The host form's five values (the port checked), or the port's error.
  base::Result<service::TermInput> termInput();
  // The team hosts page (home/hosts.cpp): opened for a team (nothing for team 0), its title, its
  // sheet of the rows given, one row of team t, the row actions' clickables (made on first
  // use), its delete question and its load on a task (generation rule, kept only for the
  // account it loaded for).
  void openHosts(const service::Team& team);
  layout::Dimensions layoutHosts(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutHostTitle(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutHostSheet(const material::Theme& th, layout::Context gtx, const snap& s,
                                     const std::vector<service::Term>& rows);
  layout::Dimensions layoutHostRow(const material::Theme& th, uint64_t team, const service::Term& h,
                                   layout::Context gtx);
  widget::Clickable& hostEditHit(uint64_t host) { return hostEditHits[host]; }
  widget::Clickable& hostPermHit(uint64_t host) { return hostPermHits[host]; }
  widget::Clickable& hostDelHit(uint64_t host) { return hostDelHits[host]; }
  layout::Dimensions layoutHostConfirm(const material::Theme& th, layout::Context gtx);
  void reloadHosts();
  // Deletes a host of team t with a held claim (on a task), then reloads the page and, for the
  // current team, the home host list.
  void deleteHost(heldChange c, uint64_t team, uint64_t host);
  // The permissions page of one host of a team (perm.cpp); nothing for team or host 0.
  void openHostPerm(uint64_t team, const service::Term& host);
  // The permissions pages (admin/perm.cpp). openPerm opens a team's (nothing for team 0). The
  // page: its title text, title row, body, cards, one card at body-content y, the holders box
  // at body-content (x, y), one holder row, and the remove button of a grant. The candidates
  // menu: the search row at body-content (x, y), its field and press area, the menu over the
  // page (title height given), section i's candidates for its search text (remade only when the
  // view or the text changed), the rows of candidates, one candidate row, and a row's clickable.
  void openPerm(uint64_t team);
  std::string permTitleText() const;
  layout::Dimensions layoutPermTitle(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutPermBody(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutPermCards(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutPermCard(const material::Theme& th, int i, int y, layout::Context gtx, const snap& s);
  layout::Dimensions layoutPermBox(const material::Theme& th, int i, int x, int y, layout::Context gtx,
                                   const snap& s);
  layout::Dimensions layoutPermHolder(const material::Theme& th, const service::PermHolder& h,
                                      layout::Context gtx);
  widget::Clickable& permDelHit(uint64_t holder) { return permDel[holder]; }
  layout::Dimensions layoutPermSearch(const material::Theme& th, int i, int y, int x, layout::Context gtx);
  layout::Dimensions layoutPermField(const material::Theme& th, int i, layout::Context gtx);
  layout::Dimensions layoutPermPress(int i, layout::Context gtx);
  void layoutPermPop(const material::Theme& th, int titleH, layout::Context gtx, const snap& s);
  const std::pair<std::vector<permChoice>, std::vector<permChoice>>& permMenuCandidates(int i, const snap& s);
  layout::Dimensions layoutPermChoices(const material::Theme& th,
                                       const std::pair<std::vector<permChoice>, std::vector<permChoice>>& candidates,
                                       int i, const service::PermSection& section, layout::Context gtx);
  layout::Dimensions layoutPermChoice(const material::Theme& th, const std::string& key, int i,
                                      const permChoice& c, layout::Context gtx);
  widget::Clickable& permAddHit(const std::string& key) { return permAdd[key]; }
  // The candidates menu closed, its search text emptied and the key focus dropped.
  void closePermMenu(layout::Context gtx);
  // Grants and withdrawals (admin/perm.cpp), each on a task with the claim taken at the click
  // (c.team is the page's team): the request for the page's host or the team, then through
  // changePerm the view again and the team list or the current team's hosts.
  void addPerm(heldChange c, std::string key, std::string type, uint64_t param);
  void deletePerm(heldChange c, uint64_t holder);
  void changePerm(heldChange c, const std::function<base::Status(const std::string&)>& request);
  // The file page (files/page.cpp) and its dialogs (files/dialogs.cpp, files/move.cpp).
  layout::Dimensions layoutFilePage(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutFileNewTxt(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutFileMkdir(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutFileRename(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutFileDelete(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutFileProp(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutFileMove(const material::Theme& th, layout::Context gtx, const snap& s);
  // The move dialog's browser box, 200 dp high, and its content; one folder row of the browser.
  layout::Dimensions layoutMoveBrowser(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutMoveBrowserBody(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutMoveDirRow(const material::Theme& th, int index, const std::string& folder,
                                      layout::Context gtx, const std::string& name);
  // The page's frame, keys, bar and views (files/page.cpp, files/keys.cpp, files/bar.cpp,
  // files/views.cpp).
  void syncFileUI(const snap& s);
  bool editorOpen();
  void closeFileMenu();
  // Closes the menu, the dialogs and the drag and box selection opened on the listing shown.
  void closeFileListingUI();
  void clearFileBox();
  void clearFileClick();
  bool canSaveEditor(const snap& s) const;
  void setFileSel(std::vector<std::string> names);
  void clearFileSel();
  bool fileSelected(const std::string& name) const { return fileSelSet.contains(name); }
  void takeFileKeys(layout::Context gtx, const snap& s);
  fileKeys fileKeyState(const snap& s) const;
  void applyFileShortcut(int action, const snap& s);
  layout::Dimensions layoutFileBar(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutFileViewSwitch(layout::Context gtx);
  void setFileListMode(bool list);
  layout::Dimensions layoutFileViewBtn(widget::Clickable& btn, bool active, const iconFn& icon, layout::Context gtx);
  layout::Dimensions layoutFileCrumbs(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutFileCrumb(const material::Theme& th, int index, const std::string& label,
                                     const std::string& path, bool last, layout::Context gtx, const std::string& current);
  widget::Clickable& fileCrumbBtn(int index);
  layout::Dimensions layoutFileTable(const material::Theme& th, layout::Context gtx, const snap& s);
  // The head and rows, or the tiles, of the listing on hand.
  layout::Dimensions layoutFileListing(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutFileMessage(const material::Theme& th, const std::string& text, bool err, int pageY,
                                       layout::Context gtx);
  layout::Dimensions layoutFileHead(const material::Theme& th, int pageY, layout::Context gtx);
  layout::Dimensions layoutFileRows(const material::Theme& th, int top, int rowH, layout::Context gtx, const snap& s);
  layout::Dimensions layoutFileTiles(const material::Theme& th, int pageY, layout::Context gtx, const snap& s);
  layout::Dimensions layoutFileTileRow(const material::Theme& th, int row, const fileGrid& g, int pageY,
                                       layout::Context gtx, const snap& s);
  layout::Dimensions layoutFileTile(const material::Theme& th, const fileItem& e, int i, int col, int row,
                                    const fileGrid& g, int pageY, layout::Context gtx, const snap& s);
  layout::Dimensions layoutFileEntry(const material::Theme& th, int i, const fileItem& e, int top, int rowH,
                                     layout::Context gtx, const snap& s);
  // The input of a row or a tile, taken before the view draws any (files/views.cpp).
  void updateFileEntry(int i, const fileItem& e, int top, int rowH, layout::Context gtx, const snap& s);
  void updateFileTile(int i, const fileItem& e, const fileGrid& g, int pageY, layout::Context gtx, const snap& s);
  // The indices drawn in this frame, and those of the last frame below n (resetting this one's).
  void noteFileDrawn(int i);
  std::ranges::iota_view<int, int> takeFileDrawn(int n);
  layout::Dimensions paintFileRow(int h, NRGBA fill, const layout::Widget& content, NRGBA line, layout::Context gtx);
  layout::Dimensions layoutFileName(const material::Theme& th, widget::Clickable& name, const layout::Widget& icon,
                                    const std::string& text, layout::Context gtx);
  // The click rule of rows and tiles.
  void clickFileEntry(const std::string& name, vetra::io::key::Modifiers mods, const snap& s);
  // The secondary-press rule: selects an unselected entry alone, then opens the menu.
  void rightFileEntry(const std::string& name, int x, int y);
  void pressFileBackground(bool primary, bool secondary, int x, int y);
  int fileOpenClicks(const std::string& name, int clicks, vetra::io::key::Modifiers mods, layout::Time at);
  void openFileEntry(const std::string& name, bool dir, int64_t size, const snap& s);
  void ensureFileSel(const std::string& name);
  void openFileMenu(int x, int y, const std::string& name);
  void armPress(Tag tag, bool pass, layout::Context gtx);
  // The tag's area over a rectangle of the context's coordinates.
  void armPressIn(Tag tag, bool pass, vetra::image::Rectangle r, const layout::Context& gtx);
  // Either view's scrolling list with its overlay of the background and box press areas.
  layout::Dimensions layoutFileScroll(const material::Theme& th, int n, const layout::ListElement& element,
                                      layout::Context gtx);
  pressRead hitPress(Tag tag, bool pass, layout::Context gtx);
  void pressFileList(bool primary, bool secondary, bool hit, int x, int y);
  void updateFileBox(layout::Context gtx, const snap& s, const fileGrid& g);
  void applyFileBox(const snap& s, const fileGrid& g);
  // While an armed entry drag carries the name, an opacity layer of 42 % that the caller pops
  // after drawing the entry; none otherwise.
  std::optional<vetra::op::paint::OpacityStack> beginDragFade(const std::string& name, layout::Context gtx);
  // The progress panel (files/progress.cpp), the menu layer (files/menu.cpp), the drag's
  // stand-ins drawing nothing, and a file's download (files/transfer.cpp).
  layout::Dimensions layoutFileProgress(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutFileMenu(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutFileDragGhost(const material::Theme& th, layout::Context gtx, const snap& s);
  // The entry drag (files/drag.cpp): run by every row and tile with its page position before it
  // draws (updateFileDrag), its areas registered last in its drawing (paintFileDrag).
  void updateFileDrag(fileRow& row, const fileItem& e, const snap& s, layout::Context gtx, vetra::image::Point at);
  void updateFileDrop(fileRow& row, const std::string& name, const snap& s, layout::Context gtx);
  void armFileDrag(const snap& s, layout::Time now);
  void hoverFileDrag(const std::string& name, bool entering, const snap& s);
  void syncFileDragOver(const snap& s);
  void dropFileDrag(const std::string& target, const std::string& payload, const snap& s);
  void paintFileDrag(fileRow& row, bool folder, vetra::image::Point size, layout::Context gtx);
  // Around the page's layers: a drag whose pressed entry no row or tile drew in the frame ends.
  void beginFileDragFrame();
  void endFileDragFrame();
  // Downloads the file `name` of `folder` (that of the listing it was chosen on).
  void promptDownload(const std::string& folder, const std::string& name);
  // The context menu (files/menu.cpp).
  std::vector<fileMenuSpec> fileMenuBar(const snap& s);
  std::vector<fileMenuSpec> fileMenuSpecs(const snap& s);
  // The listed entry the menu was opened on; never found for the background menu.
  std::pair<fileItem, bool> menuDownloadTarget(const snap& s);
  // The snapshot's listed entry of that name through the listing's index, or null.
  const fileItem* listedEntry(const snap& s, std::string_view name);
  layout::Dimensions layoutFileMenuItems(const material::Theme& th, std::vector<fileMenuSpec>& bar,
                                         std::vector<fileMenuSpec>& list, layout::Context gtx);
  layout::Dimensions layoutFileMenuBar(const material::Theme& th, std::vector<fileMenuSpec>& bar, layout::Context gtx);
  layout::Dimensions layoutFileMenuCommand(const material::Theme& th, layout::Context gtx, fileMenuSpec& c);
  // Runs a command's clicks: an enabled one closes the menu, then acts.
  void clickFileMenuCommand(fileMenuSpec& c, layout::Context gtx);
  // The name, delete and properties dialogs (files/dialogs.cpp).
  layout::Dimensions layoutFileNameDialog(const material::Theme& th, layout::Context gtx, bool& on, Clickable& save,
                                          Clickable& cancel, int& scrim, const char* title, const char* hint,
                                          const char* label, const std::function<bool(const std::string&)>& confirm);
  // The entry operations (files/ops.cpp). Each returns whether its dialog may close: false when
  // the name was refused or the busy guard could not be claimed (the reason is in the banner).
  // Each acts in `folder`, the folder of the listing it was started on, never in the one the
  // page may have moved to since.
  bool createFolder(const std::string& folder, const std::string& name);
  bool createTextFile(const std::string& folder, const std::string& name);
  bool renameEntry(const std::string& folder, const std::string& oldName, const std::string& newName);
  bool deleteEntries(const std::string& folder, const std::vector<fileItem>& entries,
                     const std::vector<std::string>& names);
  void openMove(const std::vector<fileItem>& entries, const std::vector<std::string>& names, const std::string& folder);
  void loadMoveDir(const std::string& path);
  void confirmMove(const std::string& destText, const std::string& shownPath, const std::string& shownErr, bool latest);
  // True when the move was started.
  bool moveEntries(const std::string& src, const std::vector<fileItem>& items, const std::string& dest);
  // finishFileAction of a list operation, then a reload when it failed after doing part.
  void finishFileBatch(int64_t gen, const sshsess::EachResult& r, const base::Status& err);

  // --- File transfers (files/transfer.cpp) ---
  // The upload: the chooser, the claim, the plan and runUploads, on a task of its own.
  void promptUpload(const std::string& folder);
  // A folder download of `name` of `folder` into a folder picked in the dialog, on a task of its own.
  void promptDownloadDir(const std::string& folder, const std::string& name);
  // finishFileAction of a file download of session `gen` that arrived whole, with
  // "已下载「name」" as a toast.
  void finishDownload(int64_t gen, const std::string& name);
  // The transfer panel as a transfer of session `gen` writes it (under mu): the first record,
  // then each step's while the session is current and the panel shows.
  transferSink fileSink(int64_t gen);
  // Runs the planned jobs of session `gen` with the panel's progress and reports the outcome.
  // `note` is the panel's line for what the plan left out (uploadSkipNote), empty for nothing.
  void runUploads(std::shared_ptr<sshsess::Conn> conn, int64_t gen, std::vector<sshsess::UploadJob> jobs,
                  std::vector<std::string> lines, std::string note = "");
  // A detached file connection closed on the session's thread once no upload runs on it, so
  // that an upload stopped by the detach removes its temporary first; after 15 s it closes
  // anyway.
  void closeFileConn(std::shared_ptr<sshsess::Conn> conn);
  // The App's own context: it ends when the App goes, which stops transfers and ends the pick
  // children.
  base::Context life() const { return root_; }
  // The text editor (files/editor.cpp). openFileEditor opens a listed text file of at most
  // 2 MiB and starts loadFileEditor on a task; saveFileEditor writes the text through a
  // replacement on a task under the busy guard; editorDirty tells whether the widget's text
  // differs from the body given (not while closed or loading); dismissEditor closes a clean
  // editor or raises the unsaved-changes question; closeEditor closes without asking.
  void openFileEditor(const std::string& name);
  void loadFileEditor(std::shared_ptr<sshsess::Conn> conn, int64_t gen, const std::string& path);
  // A save first compares the server's file with the one the editor read or last wrote, and
  // writes nothing when someone changed it (the editor's banner says so); `overwrite` (the
  // banner's "仍然保存") writes without comparing.
  void saveFileEditor(const std::string& text, bool overwrite = false);
  bool editorDirty(const std::string& body);
  bool dismissEditor(const std::string& body);
  void closeEditor();
  // With unsaved text (window's task): raises the question, keeping `step` for its "关闭",
  // and returns true; otherwise false and the caller goes on. Crumb clicks, page and team
  // switches and logout go through it.
  bool askBeforeLeavingEditor(std::function<void()> step);
  // The remote path of the file whose text the editor holds unsaved (window's task), if any.
  std::optional<std::string> editorUnsavedPath();
  // A close request of the window (window's task): true holds the window open while the
  // editor has unsaved text and raises the question, whose "关闭" asks the window to close
  // again; false lets it close.
  bool holdWindowClose();
  layout::Dimensions layoutFileEditor(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutEditorBar(const material::Theme& th, layout::Context gtx, const snap& s);
  // The banner under the bar after a save found the file changed on the server.
  layout::Dimensions layoutEditorConflict(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutFileEditAsk(const material::Theme& th, layout::Context gtx);

  // --- Shared state and the frame ---

  // The frame's copy of the shared state.
  snap snapshot();
  // Asks the window for a new frame; nothing before the window exists. Never with mu held.
  void invalidate();
  // With mu held: an error becomes the banner with a toast until now + 4 s; without one, the
  // message becomes a plain banner (an empty message clears it). Either text is stored as
  // shownText makes it.
  void noteBannerLocked(const base::Error* err, const std::string& message);
  void noteBannerLocked(const std::optional<base::Error>& err, const std::string& message) {
    noteBannerLocked(err ? &*err : nullptr, message);
  }
  // With mu held: a notice shown only as a toast, for 4 s, in place of any banner; dismissError
  // and its end clear it.
  void noteToastLocked(const std::string& message);
  // noteBannerLocked under mu, then a redraw.
  void bannerMsg(const std::optional<base::Error>& err, const std::string& message);
  // Clears an error banner (a plain notice stays) and redraws in either case.
  void dismissError();
  // With mu held: a standing error banner is cleared, as every successful reload does.
  void clearErrorBannerLocked();

  // --- The conventions of every service action ---

  // A context for one service call, ended by the deadline (at least detail::minCallDeadline) or
  // by the App's destruction.
  base::Context deadline(std::chrono::steady_clock::duration d) const {
    return root_.WithTimeout(std::max(d, detail::minCallDeadline()));
  }
  // Runs work on a task of its own, which the App joins when it is destroyed.
  void go(std::move_only_function<void()> work);
  // Claims the busy flag for a change; nothing (and no message) when one is running. `copyLocked`
  // runs under mu after the flag is set, to copy the action's inputs.
  std::optional<busyClaim> claimBusy(const std::function<void()>& copyLocked = {});
  // With mu held: a new generation of a load; the loading flag is set. Returns the kept value.
  static int64_t beginGenerationLocked(int64_t& gen, bool& loading) {
    loading = true;
    return ++gen;
  }
  // Stores a load's result when its generation is still current: the loading flag cleared, a
  // failure to the banner with the list emptied, a success stored with a standing error banner
  // cleared, then a redraw. A stale result changes nothing and redraws nothing. Returns whether
  // it was applied. Takes mu itself.
  template <typename T>
  bool applyGenerated(int64_t kept, const int64_t& gen, bool& loading, cow<std::vector<T>>& list,
                      base::Result<std::vector<T>> result) {
    {
      std::lock_guard lock(mu);
      if (gen != kept) return false;
      loading = false;
      if (result) {
        list.set(std::move(*result));
        clearErrorBannerLocked();
      } else {
        list.set({});
        noteBannerLocked(&result.error(), "");
      }
    }
    invalidate();
    return true;
  }

  // The load of a management page's list for the team in `pageTeam` (read under mu): a new
  // generation, then `fetch(token, team)` outside mu, its result stored while the generation
  // and the account are unchanged (a load running at logout leaves nothing for the next
  // account), as applyGenerated stores it. Without a token or a team it only clears the loading
  // flag, and for team 0 reports "团队无效". Runs on the calling task.
  template <typename T, typename Fetch>
  void reloadPageList(int64_t& gen, bool& loading, const uint64_t& pageTeam, cow<std::vector<T>>& list,
                      Fetch fetch) {
    int64_t kept;
    std::string tok;
    uint64_t team;
    {
      std::lock_guard lock(mu);
      kept = beginGenerationLocked(gen, loading);
      tok = token;
      team = pageTeam;
    }
    invalidate();
    if (tok.empty() || team == 0) {
      {
        std::lock_guard lock(mu);
        if (gen != kept) return;
        loading = false;
        if (team == 0) {
          const base::Error invalid("团队无效");
          noteBannerLocked(&invalid, "");
        }
      }
      invalidate();
      return;
    }
    base::Result<std::vector<T>> r = fetch(tok, team);
    {
      std::lock_guard lock(mu);
      if (gen != kept || token != tok) return;
      loading = false;
      if (r) {
        list.set(std::move(*r));
        clearErrorBannerLocked();
      } else {
        list.set({});
        noteBannerLocked(&r.error(), "");
      }
    }
    invalidate();
  }

  // --- Layout (window's task) ---

  // The whole window: the client title bar over the content, or the content alone while the
  // platform decorates the window.
  layout::Dimensions Layout(const material::Theme& th, layout::Context gtx);
  // The client title bar (chrome_linux.cpp). The event loop reports every configuration's
  // decoration flag; the first change to platform decorations shrinks the window by the band.
  void notePlatformDecorated(bool decorated);
  bool showClientChrome() const { return !platformDecorated; }
  bool chromeMaximized() const { return windowMode == 3; }
  // The band's button actions, the band, and the content below it; the whole window's size.
  layout::Dimensions layoutClientChrome(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutTitleBar(const material::Theme& th, vetra::image::Rectangle band, layout::Context gtx);
  // The move area with the icon and the title.
  layout::Dimensions layoutTitleDrag(const material::Theme& th, layout::Context gtx);
  // One 46 dp button; glyph draws in the colour with the button's size as the minimum.
  layout::Dimensions layoutChromeButton(widget::Clickable& btn, bool close,
                                        void (*glyph)(vetra::image::color::NRGBA, const layout::Context&),
                                        layout::Context gtx);
  // Performs the one action this frame's button clicks ask for (close, then minimise, then
  // maximise or unmaximise); returns it, or 0 when there is none, no window yet, or a close
  // waits for the unsaved-changes question (holdWindowClose).
  vetra::io::system::Action applyChromeActions(layout::Context gtx);
  // The per-frame body: snapshot, one-shot flags, background, then the screen.
  layout::Dimensions layoutContent(const material::Theme& th, layout::Context gtx);
  layout::Dimensions layoutLogin(const material::Theme& th, layout::Context gtx, const snap& s);
  // The signed-in frame (home/homeframe.cpp): the header buttons' clicks, then the root stack of the
  // page body and its overlays, bottom to top.
  layout::Dimensions layoutHome(const material::Theme& th, layout::Context gtx, const snap& s);
  // Header, hairline, the grey banner line of a plain notice, then the current page.
  layout::Dimensions layoutHomeBody(const material::Theme& th, layout::Context gtx, const snap& s);
  // The not-allowed cursor over the whole window while a file drag is outside the file page;
  // presses pass through it.
  layout::Dimensions layoutDragOutsideCursor(layout::Context gtx);
  // The 72 dp band: team title or wordmark, the split tab on the hosts page, the avatar.
  layout::Dimensions layoutHeader(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutTeamTitle(const material::Theme& th, layout::Context gtx, const snap& s);
  layout::Dimensions layoutTeamButton(const material::Theme& th, std::string_view name, layout::Context gtx);
  layout::Dimensions layoutSplitTab(const material::Theme& th, layout::Context gtx);
  // The error banner as a red card in the bottom-right corner until its deadline; a click on
  // the card dismisses it. Asks for a frame at the deadline while it shows.
  layout::Dimensions layoutErrorToast(const material::Theme& th, layout::Context gtx, const snap& s);
  // The toast's card: an error in red, a notice in the body's ink.
  layout::Dimensions layoutErrorCard(const material::Theme& th, std::string message, bool bad, layout::Context gtx);
  // The server page (home/grid.cpp): the tool row over the grid of host cards for the hosts
  // given (filterTerms of the snapshot's hosts and the search text); s tells how they loaded.
  layout::Dimensions layoutServers(const material::Theme& th, layout::Context gtx,
                                   const std::vector<service::Term>& hosts, const snap& s);
  // The grid of cards, or hostsEmptyText when there is no card to show.
  layout::Dimensions layoutCards(const material::Theme& th, layout::Context gtx, const std::vector<service::Term>& hosts,
                                 const snap& s);
  // One card at the width the constraints fix; its three buttons' clicks handled first.
  layout::Dimensions layoutCard(const material::Theme& th, layout::Context gtx, const service::Term& host);
  // The host's card buttons, made on first use and kept for the App's life.
  rowButtons& row(uint64_t host);
  // Opens the host form, filled from the host when one is given.
  void showHostForm(std::optional<service::Term> host);

  // --- Terminal link (launch.cpp) and command reports (commands.cpp) ---

  // Opens a one-pane terminal window for a host of the current team (on a task of its own);
  // a failure goes to the banner, a success clears it.
  void connect(uint64_t host);
  // The pane title of a host of the current team: its mark, else its address, else "主机".
  std::string termTitle(uint64_t host);
  // Attaches the panes to the bridge, starts the window process on the page and arms the
  // 30-second expiry; the attach's or the start's failure (then nothing stays attached).
  base::Status openTermWindow(const std::vector<termview::Pane>& panes);
  // The bridge's directory: the team's hosts from the service, and a shell on one of them.
  base::Result<std::vector<termview::Host>> listTermHosts(uint64_t team);
  termview::Opened openShellIn(uint64_t team, uint64_t host);
  // The bridge's command hook: the command (or its late output) goes to the report queue for
  // the signed-in account; returns at once.
  void reportCommand(uint64_t team, uint64_t host, termview::Command c);
  // After a sign-in (on a task): the account's kept records join the queue, and go first.
  void resumeRecords();
  // When the account signs out or the desktop ends: the queue lets go of the account (its
  // records stay in its journal); `ending` also stops the queue for good.
  void keepRecords(bool ending);
  // The constructor's: the report queue on this App's client, account and banner.
  void makeReports();
  // The constructor's: the file services on this App's client, account and window.
  void makeFileServices();
  // `liveFileConn` for session `gen`, as the file services take it.
  liveFn liveFileFn(int64_t gen);

  layout::Dimensions loginForm(layout::Context gtx, const material::Theme& th, const snap& s);
  // The version line under the login form, with the "new" badge when an update exists.
  layout::Dimensions layoutLoginVersion(const material::Theme& th, bool update, layout::Context gtx);
  // The account menu's "检查更新" row: active with the badge when an update exists, else grey
  // and inert (its presses reach nothing beneath it).
  layout::Dimensions layoutUpdateCheck(const material::Theme& th, bool update, layout::Context gtx);

  // --- Sign-in, restore and logout (session.cpp) ---

  // The login form's submit, on the window's task: false when a change holds `busy`; else the
  // request runs on a task of its own and the result lands in authNote, authInfo or the home
  // screen.
  bool submitAuth(bool register_);
  // A successful login's account made current.
  void enter(const service::Session& s);
  void enterHome(std::string token_, std::string email_, std::string name_, std::vector<service::Team> teams_,
                 uint64_t userID_ = 0);
  // Start-up tasks: the visit report, and the resume of the stored session.
  void reportOpen();
  void restore();
  // Ends the session, on the window's task.
  void logout();
  // Writes the current account (token, e-mail, name, team, service address), read under mu at
  // this moment, to the session file; nothing while no token is held. Blocks on the disk, so a
  // caller on the window's task starts it as a task.
  base::Status saveSession();
  // Removes the session file; a failure is ignored.
  void clearSession();

  // --- Teams and pages ---

  // Makes a listed team current (window's task): the session saved, its hosts reloaded, and on
  // the members page its members; the current or an unknown team changes nothing.
  void selectTeam(uint64_t id);
  // selectTeam, then the hosts page when the team became current.
  void openTeamHome(uint64_t id);
  // Switches to the page (window's task), closing every pop-up and modal and starting the
  // page's load; the page already shown is reloaded.
  void openPage(pageID target);
  // A team operation under the busy flag (on a task): the operation's failure to the banner,
  // its success followed by reloadTeams. Nothing while a change holds the flag. The forms with a
  // heldChange run with the claim the window's task took at the click (claimChange), for the
  // account and current team copied then.
  void withTeam(const std::function<base::Status(const std::string&)>& op);
  void withTeam(heldChange c, const std::function<base::Status(const std::string&)>& op);
  void setDefaultTeam(uint64_t id);
  void setDefaultTeam(heldChange c, uint64_t id);
  void quitTeam(uint64_t id);
  void quitTeam(heldChange c, uint64_t id);
  void breakupTeam(uint64_t id);
  void breakupTeam(heldChange c, uint64_t id);
  void renameTeam(uint64_t id, std::string newName);
  void renameTeam(heldChange c, uint64_t id, std::string newName);
  // The team list again after an operation of the account `tok`, keeping `previous` current
  // while it is listed (on a task).
  void reloadTeams(const std::string& tok, uint64_t previous);
  // The team list alone (on a task).
  void reloadTeamList();
  // Creates a team and makes it current (on a task, under the busy flag; the second form with
  // the claim taken at the click).
  void addTeam(std::string teamName);
  void addTeam(heldChange c, std::string teamName);
  // The current team's members under the generation rule (on a task).
  void reloadMembers();

  // --- Member and host actions (admin/memberactions.cpp, home/hostactions.cpp) ---
  // Each runs on a task of its own with the claim its caller took on the window's task; a
  // failure goes to the banner with its toast and raises no one-shot flag.

  // Claims the busy flag for a change the user just asked for (window's task), copying `token`
  // and the team acted on: for the host form's actions `formTeam` when set, else `teamID`.
  // While another change holds the flag: "正在处理，请稍候" as an error banner with its toast,
  // and nothing, so the caller keeps its dialog and what was typed.
  std::optional<heldChange> claimChange(bool hostForm = false);
  void inviteMember(heldChange c, std::string email);
  void saveMember(heldChange c, uint64_t member, std::string memberName, std::string title);
  void transferMember(heldChange c, uint64_t member);
  void deleteMember(heldChange c, uint64_t member);
  // After a member change: the members and the team list again, the member's editor closed.
  void finishMember(uint64_t member);
  // The host form's save. The claim is released once the service answered; then `answered`
  // gets the outcome (without one a failure goes to the banner) and a success reloads the lists.
  using termAnswer = std::function<void(base::Status)>;
  void createTerm(heldChange c, service::TermInput in, const termAnswer& answered = {});
  void updateTerm(heldChange c, uint64_t host, service::TermInput in, const termAnswer& answered = {});
  // After a host change of the team: the home host list when it is the current team, and the
  // team hosts page when that shows it.
  void reloadChangedTerms(uint64_t team);

  // --- Loads ---

  // The current team's host list; stored only while the account and team it loaded for are
  // still current.
  void reloadTerms();
  // The start-up check of the published version.
  void fetchPublishedVersion();

  // --- The file page's session (files/session.cpp) ---
  // `fileGen` numbers the session and `fileSeq` the listing: every file task captures them
  // first and stores its result only while they are unchanged. Network calls run outside mu on
  // the calling task; a connection taken out of `fileConn` is closed once, outside mu, on the
  // file session's thread (closeFileConn).

  // Opens a session on a host of the current team and lists "/" (on a task of its own: it
  // fetches the host's login and dials). The host card calls resetFileUI first.
  void openFiles(uint64_t host);
  // An open failure of session `gen` becomes the page's error, while that session is current.
  void failFiles(int64_t gen, const base::Error& err);
  // Leaves the file page: the session detached, its connection closed on the session's thread,
  // the page's UI state reset, a redraw.
  void closeFiles();
  // With mu held: the file session detached and its state emptied; returns the connection for
  // the caller to close (outside mu).
  std::shared_ptr<sshsess::Conn> detachFilesLocked();
  // After a detach that left the page (window's task): the connection, if any, closed through
  // closeFileConn, and the page's UI state reset.
  void leaveDetachedFiles(std::shared_ptr<sshsess::Conn> conn);
  // The file page's UI state cleared (window's task).
  void resetFileUI();
  // Changes folder (the path cleaned, the editor hidden) and lists it; nothing without a
  // connection. Blocks on the listing: callers on the window's task start it as a task.
  void openFilePath(const std::string& path);
  // Lists the current folder again; nothing without a connection. Blocks like openFilePath.
  void reloadFiles();
  // The message view's retry (window's task): a listing again on the connection (a new one
  // for the same host when the server ended it), or a new session for the same host when
  // there is no connection.
  void retryFiles();
  // One listing for listing number `seq`, stored while the session and `seq` are current.
  void refreshFiles(int64_t seq);
  // For a task of session `gen` about to use `conn`: `conn` while it is up; once the server
  // ended it, a new connection to the session's host, dialled once (outside mu) and put in
  // `fileConn` in its place; the dial's error, or "连接已关闭" when the session moved on.
  base::Result<std::shared_ptr<sshsess::Conn>> liveFileConn(const std::shared_ptr<sshsess::Conn>& conn, int64_t gen);
  // The busy guard of changing file actions: the session's connection and generation, or
  // `ok` false (and nothing held) while an action runs or there is no connection.
  struct fileAction {
    std::shared_ptr<sshsess::Conn> conn;
    int64_t gen = 0;
    bool ok = false;
  };
  fileAction beginFileAction();
  // Ends the action of session `gen`: the guard released and a failure to the banner, then a
  // reload after a success when asked; an action of an older session changes nothing.
  void finishFileAction(int64_t gen, const base::Status& result, bool reload);
  // beginFileAction, with the refusal in the banner: "正在处理，请稍候" while an action runs,
  // else "连接已关闭".
  fileAction claimFileAction();
  // claimFileAction into `a` for a new entry `n` of the current folder, and its path; nothing
  // when the claim failed (a.ok false) or an entry of that name is listed (the guard released
  // again, "「n」已存在" in the banner).
  std::optional<std::string> claimNewEntry(const std::string& folder, const std::string& n, fileAction& a);
  // Forgets an armed or running entry drag (files/drag.cpp).
  void clearFileDrag();

  // Whether the editor reported an Enter this frame; drains its events.
  static bool editorSubmitted(widget::Editor& ed, const layout::Context& gtx);

  // Step 2 of layoutContent: the snapshot's one-shot flags applied to the widgets, each
  // lowered under mu afterwards.
  void applyOneShots(const snap& s);

 private:

  struct task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  base::Context root_ = base::Context::Background().WithCancel();
  std::mutex tasksMu_;
  // Held over each whole write or removal of the session file (taken before mu, never inside).
  std::mutex sessionMu_;
  std::list<task> tasks_;
};

// The team to make current: the requested one while listed, else the first default team, else
// the first team, else 0 (none).
uint64_t pickTeam(const std::vector<service::Team>& teams, uint64_t requested);

// Builds the App with the initial values of every field: the editors' settings, the lists' axes
// and the empty maps; the login screen, no token, no team.
std::unique_ptr<App> newApp(std::shared_ptr<const client::Client> c, std::shared_ptr<termview::Bridge> b,
                            std::string serviceURL);

}  // namespace korvel::desktop
