#include "desktop/app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "base/utf8.h"
#include "desktop/icon.h"
#include "desktop/kit/theme.h"
#include "desktop/launch.h"
#include "desktop/run.h"
#include "desktop/window.h"

#include "toolkit/image/image.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;

// The blue behind the login card; the home screen is white.
constexpr vetra::image::color::NRGBA kLoginBackground{0xdc, 0xeb, 0xff, 0xff};

void busyClaim::release(const std::function<void()>& alsoLocked) {
  App* a = std::exchange(app_, nullptr);
  if (a == nullptr) return;
  {
    std::lock_guard lock(a->mu);
    a->busy = false;
    if (alsoLocked) alsoLocked();
  }
  a->invalidate();
}

App::App(std::shared_ptr<const client::Client> c, std::shared_ptr<termview::Bridge> b, std::string url)
    : client(std::move(c)), bridge(std::move(b)), serviceURL(std::move(url)) {
  makeReports();
  makeFileServices();
}

App::~App() {
  // No terminal window's end reaches this App from here on (outside mu: a report under way
  // takes it).
  std::vector<std::shared_ptr<termEndSink>> sinks;
  {
    std::lock_guard lock(mu);
    sinks.swap(termEnds);
  }
  for (auto& sink : sinks) sink->Detach();
  root_.Cancel();
  // The bridge's tasks call into this App (directory, command hook): they end before it goes.
  if (bridge) bridge->Close();
  // The records still waiting for the service are kept for the account's next sign-in.
  keepRecords(true);
  // A task may start another while the App goes; join until none is left.
  for (;;) {
    std::list<task> running;
    {
      std::lock_guard lock(tasksMu_);
      running.swap(tasks_);
    }
    if (running.empty()) break;
    running.clear();  // jthread joins
  }
}

void App::go(std::move_only_function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::list<task> finished;
  std::lock_guard lock(tasksMu_);
  // Reap the tasks that ended, so the list holds only running ones.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  tasks_.push_back({std::jthread([work = std::move(work), done]() mutable {
                      work();
                      work = nullptr;  // what the work carried (a busy claim) goes before "done"
                      done->store(true);
                    }),
                    done});
  // `finished` joins its (ended) threads here, after the new task is in the list.
}

std::optional<busyClaim> App::claimBusy(const std::function<void()>& copyLocked) {
  std::lock_guard lock(mu);
  if (busy) return std::nullopt;
  busy = true;
  if (copyLocked) copyLocked();
  return busyClaim(this);
}

snap App::snapshot() {
  std::lock_guard lock(mu);
  snap s;
  // Each area's shared part is copied whole; its lists are shared, not copied.
  static_cast<shellShared&>(s) = *this;
  static_cast<hostShared&>(s) = *this;
  static_cast<fileShared&>(s) = *this;
  static_cast<teamShared&>(s) = *this;
  static_cast<permShared&>(s) = *this;
  static_cast<auditShared&>(s) = *this;
  s.teamCount = int(teams->size());
  return s;
}

std::string_view snap::teamName() const {
  auto it = std::ranges::find(*teams, teamID, &service::Team::ID);
  return it == teams->end() ? std::string_view() : std::string_view(it->Name);
}

void App::invalidate() {
  if (windowHandle* w = win.load()) w->Invalidate();
}

std::chrono::steady_clock::duration& detail::minCallDeadline() {
  static std::chrono::steady_clock::duration least{};
  return least;
}

std::string shownText(std::string text) {
  if (text.size() <= kMaxShownText) return text;
  size_t cut = kMaxShownText;
  while (cut > 0 && base::utf8::IsContinuation(static_cast<unsigned char>(text[cut]))) --cut;
  text.resize(cut);
  text += "…";
  return text;
}

void App::noteBannerLocked(const base::Error* err, const std::string& message) {
  if (err != nullptr) {
    banner = shownText(err->Message());
    bannerBad = true;
    toastUntil = now() + kToastTime;
  } else {
    banner = shownText(message);
    bannerBad = false;
    toastUntil = {};
  }
}

void App::noteToastLocked(const std::string& message) {
  banner = shownText(message);
  bannerBad = false;
  toastUntil = now() + kToastTime;
}

void App::bannerMsg(const std::optional<base::Error>& err, const std::string& message) {
  {
    std::lock_guard lock(mu);
    noteBannerLocked(err, message);
  }
  invalidate();
}

void App::clearErrorBannerLocked() {
  // A standing notice stays; one shown as a toast goes as an error does.
  if (!bannerBad && toastUntil == layout::Time{}) return;
  banner.clear();
  bannerBad = false;
  toastUntil = {};
}

void App::dismissError() {
  {
    std::lock_guard lock(mu);
    clearErrorBannerLocked();
  }
  invalidate();
}

layout::Dimensions App::Layout(const material::Theme& th, layout::Context gtx) {
  if (showClientChrome()) return layoutClientChrome(th, gtx);
  return layoutContent(th, gtx);
}

// Each flag is applied to the widgets first and lowered under mu afterwards; the two valued
// flags are lowered only while they still hold what was applied, so a newer value a task set in
// between is applied on the next frame.
void App::applyOneShots(const snap& s) {
  if (s.clearProfilePass) {
    profileOldEd.SetText("");
    profileNewEd.SetText("");
    profileAgainEd.SetText("");
    profileOldVisible = profileNewVisible = profileAgainVisible = false;
    std::lock_guard lock(mu);
    clearProfilePass = false;
  }
  if (!s.fillProfile.empty()) {
    profileNameEd.SetText(s.fillProfile);
    std::lock_guard lock(mu);
    if (fillProfile == s.fillProfile) fillProfile.clear();
  }
  if (s.clearInvite) {
    inviteEd.SetText("");
    std::lock_guard lock(mu);
    clearInvite = false;
  }
  if (s.clearTeamName) {
    teamNameEd.SetText("");
    std::lock_guard lock(mu);
    clearTeamName = false;
  }
  if (s.closeMember != 0) {
    if (memberEditID == s.closeMember) {
      memberEditID = 0;
      memberTab = 0;
      memberConfirmOn = false;
    }
    std::lock_guard lock(mu);
    if (closeMember == s.closeMember) closeMember = 0;
  }
}

layout::Dimensions App::layoutContent(const material::Theme& th, layout::Context gtx) {
  snap s = snapshot();
  applyOneShots(s);
  const vetra::image::Point max = gtx.Constraints.Max;
  const vetra::image::color::NRGBA bg =
      s.screen == screenHome ? palette::kWhite : kLoginBackground;
  paint::FillShape(*gtx.Ops, bg, clip::Rect(vetra::image::Rect(0, 0, max.X, max.Y)).Op());
  // The first home frame after a sign-in takes the password off the (now hidden) login form.
  if (s.screen == screenHome && shownScreen != screenHome) {
    passEd.SetText("");
    loginPassVisible = false;
  }
  shownScreen = s.screen;
  if (s.screen == screenHome) return layoutHome(th, gtx, s);
  return layoutLogin(th, gtx, s);
}


bool App::editorSubmitted(widget::Editor& ed, const layout::Context& gtx) {
  bool submitted = false;
  while (auto ev = ed.Update(gtx)) {
    if (std::holds_alternative<widget::SubmitEvent>(*ev)) submitted = true;
  }
  return submitted;
}

uint64_t pickTeam(const std::vector<service::Team>& teams, uint64_t requested) {
  if (auto it = std::ranges::find(teams, requested, &service::Team::ID); requested != 0 && it != teams.end()) {
    return it->ID;
  }
  if (auto it = std::ranges::find_if(teams, &service::Team::Default); it != teams.end()) return it->ID;
  return teams.empty() ? 0 : teams.front().ID;
}

void App::reloadTerms() {
  std::string tok;
  uint64_t team;
  {
    std::lock_guard lock(mu);
    tok = token;
    team = teamID;
  }
  if (tok.empty() || team == 0) {
    invalidate();
    return;
  }
  auto r = client->Terms(deadline(kCallDeadline), tok, team);
  {
    std::lock_guard lock(mu);
    // A slow load of an earlier account or team never shows under the current one.
    if (token != tok || teamID != team) return;
    if (r) {
      terms = std::move(*r);
      termsTeam = team;
      termsFailed = 0;
      termsErr.clear();
      clearErrorBannerLocked();
    } else {
      termsFailed = team;
      termsErr = r.error().Message();
      noteBannerLocked(&r.error(), "");
    }
  }
  invalidate();
}

std::unique_ptr<App> newApp(std::shared_ptr<const client::Client> c, std::shared_ptr<termview::Bridge> b,
                            std::string serviceURL) {
  auto a = std::make_unique<App>(std::move(c), std::move(b), std::move(serviceURL));
  for (widget::Editor* e :
       {&a->emailEd, &a->passEd, &a->nameEd, &a->markEd, &a->ipEd, &a->portEd, &a->userEd, &a->secretEd,
        &a->inviteEd, &a->teamNameEd, &a->teamRenameEd, &a->memberSearchEd, &a->teamSearchEd, &a->memberNameEd,
        &a->memberTitleEd, &a->profileNameEd, &a->profileOldEd, &a->profileNewEd, &a->profileAgainEd,
        &a->fileNameEd, &a->fileMoveEd}) {
    e->SingleLine = true;
    e->Submit = true;
    e->MaxLen = kMaxFieldRunes;
  }
  for (widget::Editor* e : {&a->passEd, &a->secretEd, &a->profileOldEd, &a->profileNewEd, &a->profileAgainEd}) {
    e->Mask = U'•';
    e->InputHint = vetra::io::key::HintPassword;
  }
  a->portEd.SetText("22");
  for (widget::Editor* e : {&a->searchEd, &a->hostSearchEd, &a->auditServerEd, &a->auditUserEd, &a->auditCommandEd,
                            &a->permEd[0], &a->permEd[1], &a->permEd[2]}) {
    e->SingleLine = true;
    e->MaxLen = kMaxFieldRunes;
  }
  // The audit clock: two digits, Enter submits, centred.
  for (widget::Editor* e : {&a->auditHourEd, &a->auditMinEd}) {
    e->SingleLine = true;
    e->MaxLen = 2;
    e->Filter = "0123456789";
    e->Submit = true;
    e->Alignment = vetra::text::Middle;
  }
  for (widget::List* l : {&a->list, &a->splitList, &a->fileList, &a->fileMoveList, &a->memberList,
                          &a->memberEditList, &a->profileList, &a->teamList, &a->hostList, &a->auditList,
                          &a->auditDetailList, &a->permList, &a->permMenu}) {
    l->Axis = layout::Vertical;
  }
  a->fileCrumbs.Axis = layout::Horizontal;
  a->permOpen = -1;
  return a;
}

namespace {

// The desktop that Run runs, for End; set once the window exists.
std::atomic<App*> runningApp{nullptr};
std::atomic<desktopWindow*> runningWindow{nullptr};
std::atomic<int> endCalls{0};

// Ends at once, like the window's end: the font search may still be running, and nothing is
// torn down under it.
[[noreturn]] void failStart(const base::Error& e) {
  std::fprintf(stderr, "%s\n", e.Message().c_str());
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

bool Ending() { return endCalls.load() > 0; }

void End() {
  App* a = runningApp.load();
  desktopWindow* w = runningWindow.load();
  const bool again = endCalls.fetch_add(1) > 0;
  const auto now = [a] {
    if (a) a->keepRecords(true);
    std::fflush(nullptr);
    std::_Exit(0);
  };
  if (again || !a || !w) now();
  w->W.Perform(vetra::io::system::ActionClose);
  // The window's end steps end the process; a window that cannot close (its display gone) is
  // not waited for long.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  now();
}

void Run(const std::string& serviceURL) {
  // Before any window: the identifier the window registers under, which the desktop entry's
  // StartupWMClass names.
  vetra::app::AppID = "korvel";
  // The font search is the slowest part of the start; it runs beside everything up to the
  // first frame, whose theme then finds the fonts loaded (both searches run once per process).
  std::jthread fonts([] {
    loadCJK();
    loadDisplay();
  });
  // The icon and the desktop entry are written beside the start too (gio alone takes tens of
  // milliseconds); a start that fails waits for them, so that the entry is there and its line,
  // if any, printed first, as when they came before everything.
  std::jthread icon([] { prepareDesktopIcon(); });
  auto fail = [&icon](const base::Error& e) {
    icon.join();
    failStart(e);
  };
  auto c = client::New(serviceURL);
  if (!c) fail(c.error());
  auto b = termview::Start();
  if (!b) fail(b.error());
  std::shared_ptr<termview::Bridge> bridge = std::move(*b);
  auto app = newApp(std::make_shared<const client::Client>(std::move(*c)), bridge, serviceURL);
  wireBridge(*app);
  // The UI task owns the window for the rest of the process and ends it with the window's exit
  // status, at once: the start-up tasks may still be running, and nothing is torn down under
  // them. The App, the bridge and the window stay reachable from this thread, which never returns.
  auto win = std::make_unique<desktopWindow>();
  runningApp = app.get();
  runningWindow = win.get();
  std::jthread ui([&app, &bridge, &win] {
    const int status = runWindow(*app, *bridge, *win);
    std::fflush(nullptr);
    std::_Exit(status);
  });
  vetra::app::Main();
}

}  // namespace korvel::desktop
