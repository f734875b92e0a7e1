// GoogleTest comes before the header: Xlib defines macros (None, Bool) that clash with its names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "toolkit/app/x11_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/fixtures/display/xvfb.h"

extern char** environ;

namespace vetra::app::detail {
namespace {

using korvel::fixtures::display::Xvfb;

// A child process with its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1;
};

Child spawn(const std::string& display, std::vector<std::string> args) {
  int inp[2], outp[2];
  EXPECT_EQ(pipe2(inp, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(outp, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  std::vector<std::string> env{"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child c;
  EXPECT_EQ(posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(inp[0]);
  close(outp[1]);
  c.in = inp[1];
  c.out = outp[0];
  fcntl(c.out, F_SETFL, O_NONBLOCK);
  return c;
}

struct Session {
  Xvfb x{640, 480};
  Display* d = nullptr;
  Window w = 0;
  x11Atoms a;
  std::unique_ptr<x11Clipboard> cb;
  std::vector<std::string> pasted;

  Session() {
    d = XOpenDisplay(x.Name().c_str());
    if (!d) return;
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    a = x11InternAtoms(d);
    cb = std::make_unique<x11Clipboard>(d, w, a);
  }
  ~Session() {
    if (d) XCloseDisplay(d);
  }

  // Handles own events until done() holds; with a child, also collects its output until it
  // exits. Returns the child's output.
  std::string pump(Child* c, const std::function<bool(const XEvent*)>& done) {
    std::string out;
    bool childOpen = c != nullptr;
    for (;;) {
      while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (auto t = cb->Handle(ev)) pasted.push_back(*t);
        if (done(&ev)) return out;
      }
      if (!childOpen && done(nullptr)) return out;
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {childOpen ? c->out : -1, POLLIN, 0}};
      poll(fds, 2, -1);
      if (fds[1].revents) {
        char buf[65536];
        ssize_t n;
        while ((n = read(c->out, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        if (n == 0) {
          childOpen = false;
          close(c->out);
          if (done(nullptr)) return out;
        }
      }
    }
  }

  // xclip owning CLIPBOARD with text, serving one request in the foreground, then exiting.
  Child xclipOwner(const std::string& text) {
    Child owner = spawn(x.Name(), {"xclip", "-quiet", "-l", "1", "-i", "-selection", "clipboard"});
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = write(owner.in, text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    close(owner.in);
    while (XGetSelectionOwner(d, a.clipboard) == None) {
      pollfd p{owner.out, POLLIN, 0};
      poll(&p, 1, 10);  // no event tells a third client that the owner changed
    }
    return owner;
  }

  // Runs a command to its end while serving the clipboard; returns its output and status.
  std::pair<std::string, int> run(std::vector<std::string> args) {
    // What the test asked of the server (the selection taken) is done before the peer starts,
    // however soon the system runs it.
    XSync(d, False);
    Child c = spawn(x.Name(), std::move(args));
    close(c.in);
    std::string out = pump(&c, [](const XEvent* ev) { return ev == nullptr; });
    int status = 0;
    waitpid(c.pid, &status, 0);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }
};

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    v.push_back(s.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return v;
}

TEST(X11Clipboard, WriteServesBothSelectionsAndTargets) {
  Session s;
  ASSERT_TRUE(s.cb);
  s.cb->Write("héllo", false, CurrentTime);
  for (const char* sel : {"clipboard", "primary"}) {
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "GTK_TEXT_BUFFER_CONTENTS"}) {
      EXPECT_EQ(s.run({"xclip", "-o", "-selection", sel, "-t", target}), std::make_pair(std::string("héllo"), 0))
          << sel << " " << target;
    }
  }
  EXPECT_EQ(lines(s.run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}).first),
            (std::vector<std::string>{"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "GTK_TEXT_BUFFER_CONTENTS"}));
  // Not a target on offer: no answer at all, so the peer gives up on its own.
  EXPECT_NE(s.run({"timeout", "1", "xclip", "-o", "-selection", "clipboard", "-t", "STRING"}).second, 0);
  EXPECT_NE(s.run({"timeout", "1", "xclip", "-o", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint"}).second,
            0);
}

TEST(X11Clipboard, SensitiveContentTakesClipboardOnly) {
  Session s;
  ASSERT_TRUE(s.cb);
  s.cb->Write("plain", false, CurrentTime);
  s.cb->Write("hunter2", true, CurrentTime);
  EXPECT_EQ(s.run({"xclip", "-o", "-selection", "clipboard"}).first, "hunter2");
  EXPECT_EQ(XGetSelectionOwner(s.d, s.a.primary), Window(None));
  EXPECT_EQ(lines(s.run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}).first),
            (std::vector<std::string>{"TARGETS", "x-kde-passwordManagerHint", "UTF8_STRING",
                                      "text/plain;charset=utf-8", "GTK_TEXT_BUFFER_CONTENTS"}));
  EXPECT_EQ(s.run({"xclip", "-o", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint"}).first, "secret");

  // Even a request that names PRIMARY while the window still owns it goes unanswered.
  XSetSelectionOwner(s.d, s.a.primary, s.w, CurrentTime);
  EXPECT_NE(s.run({"timeout", "1", "xclip", "-o", "-selection", "primary"}).second, 0);
}

TEST(X11Clipboard, ContentLargerThanOneRequestArrivesWhole) {
  Session s;
  ASSERT_TRUE(s.cb);
  long maxReq = XExtendedMaxRequestSize(s.d);
  if (maxReq == 0) maxReq = XMaxRequestSize(s.d);
  std::string big(size_t(maxReq) * 4 + 4096, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = char('a' + i % 26);
  s.cb->Write(big, false, CurrentTime);
  auto [out, status] = s.run({"xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.size(), big.size());
  EXPECT_TRUE(out == big);
  // The window serves the next request as usual.
  s.cb->Write("small", false, CurrentTime);
  EXPECT_EQ(s.run({"xclip", "-o"}).first, "small");
}

// The window's own text is pasted from memory, however large; once another client owns
// CLIPBOARD the paste asks it as usual.
TEST(X11Clipboard, OwnPasteNeedsNoConversion) {
  Session s;
  ASSERT_TRUE(s.cb);
  const std::string big(s.cb->maxChunk() * 3, 'q');
  s.cb->Write(big, false, CurrentTime);
  auto own = s.cb->Read(CurrentTime);
  ASSERT_TRUE(own);
  EXPECT_TRUE(*own == big);
  const Window other = XCreateSimpleWindow(s.d, DefaultRootWindow(s.d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(s.d, s.a.clipboard, other, CurrentTime);
  EXPECT_FALSE(s.cb->Read(CurrentTime));
}

TEST(X11Clipboard, PasteReadsTheOwnersText) {
  Session s;
  ASSERT_TRUE(s.cb);
  const std::string text = "from xclip ✓";
  Child owner = s.xclipOwner(text);
  EXPECT_FALSE(s.cb->Read(CurrentTime));
  s.pump(nullptr, [&](const XEvent*) { return !s.pasted.empty(); });
  EXPECT_EQ(s.pasted, std::vector<std::string>{text});
  close(owner.out);
  waitpid(owner.pid, nullptr, 0);
}

// A paste larger than one request comes by INCR: read chunk by chunk to the empty last one,
// whole; and the next paste works as usual.
TEST(X11Clipboard, IncrementalPasteIsReadToItsEnd) {
  Session s;
  ASSERT_TRUE(s.cb);
  std::string big(10 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 991) big[i] = char('a' + i % 26);
  for (const std::string& text : {big, std::string("small after it")}) {
    s.pasted.clear();
    Child owner = s.xclipOwner(text);
    EXPECT_FALSE(s.cb->Read(CurrentTime));
    s.pump(nullptr, [&](const XEvent*) { return !s.pasted.empty(); });
    ASSERT_EQ(s.pasted.size(), 1u);
    EXPECT_EQ(s.pasted[0].size(), text.size());
    EXPECT_TRUE(s.pasted[0] == text);
    EXPECT_FALSE(s.cb->Reading());
    close(owner.out);
    waitpid(owner.pid, nullptr, 0);
    XSetSelectionOwner(s.d, s.a.clipboard, None, CurrentTime);
  }
}

// An owner that starts an INCR transfer and stalls: the next paste gives the open one up and
// asks into another property, so that the stalled owner's late chunk never mixes into it.
TEST(X11Clipboard, StalledIncrementalPasteLetsTheNextOneThrough) {
  Session s;
  ASSERT_TRUE(s.cb);
  Display* o = XOpenDisplay(s.x.Name().c_str());
  ASSERT_NE(o, nullptr);
  const Window ow = XCreateSimpleWindow(o, DefaultRootWindow(o), 0, 0, 1, 1, 0, 0, 0);
  const x11Atoms oa = x11InternAtoms(o);
  XSetSelectionOwner(o, oa.clipboard, ow, CurrentTime);
  XSync(o, False);
  // Answers each request of the owner's: the first by INCR and one chunk, the second whole.
  auto serve = [&](bool incr) -> Window {
    XEvent ev;
    do XNextEvent(o, &ev);
    while (ev.type != SelectionRequest);
    const XSelectionRequestEvent& r = ev.xselectionrequest;
    if (incr) {
      XSelectInput(o, r.requestor, PropertyChangeMask);
      long size = 1 << 20;
      XChangeProperty(o, r.requestor, r.property, oa.incr, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    } else {
      const char text[] = "second paste";
      XChangeProperty(o, r.requestor, r.property, oa.utf8string, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text), int(sizeof text - 1));
    }
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = r.requestor;
    n.xselection.selection = r.selection;
    n.xselection.target = r.target;
    n.xselection.property = r.property;
    n.xselection.time = r.time;
    XSendEvent(o, r.requestor, False, NoEventMask, &n);
    XFlush(o);
    return r.property;
  };
  EXPECT_FALSE(s.cb->Read(CurrentTime));
  XFlush(s.d);
  const Atom first = serve(true);
  s.pump(nullptr, [&](const XEvent* ev) { return ev && ev->type == SelectionNotify; });
  EXPECT_TRUE(s.cb->Reading());
  // The read is given up for the next one, which comes in another property.
  EXPECT_FALSE(s.cb->Read(CurrentTime));
  XFlush(s.d);
  const Atom second = serve(false);
  EXPECT_NE(first, second);
  // The stalled owner's chunk lands late in the first property.
  const char chunk[] = "late chunk";
  XChangeProperty(o, s.w, first, oa.utf8string, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(chunk),
                  int(sizeof chunk - 1));
  XFlush(o);
  s.pump(nullptr, [&](const XEvent*) { return !s.pasted.empty(); });
  EXPECT_EQ(s.pasted, std::vector<std::string>{"second paste"});
  EXPECT_FALSE(s.cb->Reading());
  XCloseDisplay(o);
}

TEST(X11Clipboard, NotifyWithoutOutstandingReadDeliversNothing) {
  Session s;
  ASSERT_TRUE(s.cb);
  Display* other = XOpenDisplay(s.x.Name().c_str());
  ASSERT_NE(other, nullptr);
  auto forge = [&] {
    const char evil[] = "rm -rf ~";
    XChangeProperty(other, s.w, s.a.clipboardContent, s.a.utf8string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(evil), int(sizeof(evil) - 1));
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = s.w;
    n.xselection.selection = s.a.clipboard;
    n.xselection.target = s.a.utf8string;
    n.xselection.property = s.a.clipboardContent;
    XSendEvent(other, s.w, False, NoEventMask, &n);
    XFlush(other);
  };
  auto isNotify = [](const XEvent* ev) { return ev && ev->type == SelectionNotify; };
  forge();
  s.pump(nullptr, isNotify);
  EXPECT_THAT(s.pasted, testing::IsEmpty());

  // A refused read ends the outstanding conversion: a forged answer after it counts for nothing.
  EXPECT_FALSE(s.cb->Read(CurrentTime));  // nobody owns CLIPBOARD: the server refuses at once
  s.pump(nullptr, isNotify);
  forge();
  s.pump(nullptr, isNotify);
  EXPECT_THAT(s.pasted, testing::IsEmpty());
  XCloseDisplay(other);
}

}  // namespace
}  // namespace vetra::app::detail
