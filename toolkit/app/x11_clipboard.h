// The X11 window's side of the clipboard: answering other clients' selection requests for the
// text it wrote, and reading the CLIPBOARD owner's text when the application pastes. It runs on
// the window's event-loop thread and is fed the selection events of its window.
//
//   x11Clipboard cb(dpy, win, atoms);
//   cb.Write("text", /*sensitive=*/false, CurrentTime);   // owns CLIPBOARD and PRIMARY
//   if (auto own = cb.Read(CurrentTime)) deliver(*own);    // own text at once, else ask the owner
//   if (auto text = cb.Handle(ev)) deliver(*text);         // on each X event
//
// Decisions that keep the clipboard safe and whole:
// - Sensitive content (a password) takes CLIPBOARD only: PRIMARY is given up if held and
//   PRIMARY requests go unanswered, so a middle click elsewhere cannot paste it by accident.
// - A SelectionNotify for the paste property counts only while a conversion started by Read is
//   outstanding, and an outstanding one is dropped after 5 s unanswered; so another client
//   cannot push text into the application by sending the event itself.
// - Content larger than the server's largest request goes out by the incremental protocol
//   (INCR) in chunks, and a paste the owner answers by INCR is read chunk by chunk to its
//   empty last one; it is delivered whole or not at all. A read still open when its deadline
//   passes (readTimeout from its request) is given up: nothing is delivered, and the next
//   paste asks into a property of its own, so that the owner's late chunks never mix into it.
// - The window's own paste (CLIPBOARD is its own) is served from memory without a conversion,
//   so the window never asks itself. A request naming the own window as requestor is therefore
//   another client's forgery and goes unanswered: nothing is written on the window, and its
//   event mask is never touched. A transfer selects PropertyChange only on the foreign
//   requestor's window (a mask of this connection's own there), and drops it once that
//   requestor's last transfer ended.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/app/x11_display.h"

namespace vetra::app::detail {

class x11Clipboard {
 public:
  // How long a started paste waits for the owner's answer.
  static constexpr std::chrono::seconds readTimeout{5};

  x11Clipboard(Display* dpy, ::Window own, const x11Atoms& atoms);

  // Offers data (text, answered for every text target) as owner of CLIPBOARD, and of PRIMARY
  // unless sensitive.
  void Write(std::string data, bool sensitive, ::Time t);
  // Pastes: while this window owns CLIPBOARD, returns its own text at once; otherwise asks the
  // CLIPBOARD owner for UTF-8 text into the own window's paste property (the text then comes
  // from Handle) and returns nothing.
  [[nodiscard]] std::optional<std::string> Read(::Time t);
  // Handles selection requests, notifications, clears and the property changes of incremental
  // transfers; returns the pasted text when a paste completed.
  std::optional<std::string> Handle(const XEvent& ev);
  // A paste asked of another owner has not ended yet.
  bool Reading() const { return readStarted_.has_value(); }

  // The most bytes one property change may carry on this connection.
  size_t maxChunk() const { return maxChunk_; }

 private:
  struct incrTransfer {
    ::Window requestor;
    Atom property;
    Atom type;
    size_t sent;  // bytes of data_ written so far
    bool done;    // the closing empty chunk was written
  };

  void answer(const XSelectionRequestEvent& r);
  void onPropertyDelete(const XPropertyEvent& p);
  std::optional<std::string> onNotify(const XSelectionEvent& s);
  // The paste property's value, whole, and deleted with del (v is the caller's to XFree).
  struct property {
    bool ok = false;
    Atom type = None;
    int format = 0;
    unsigned long n = 0;
    unsigned char* v = nullptr;
  };
  property readPaste(bool del);
  // The next chunk of an INCR paste; the text once the empty last chunk came.
  std::optional<std::string> onChunk(const XPropertyEvent& p);
  // Ends the read under way without a paste; an INCR transfer's owner may still write into
  // the property, so the next read uses another.
  void giveUp();
  bool late() const { return std::chrono::steady_clock::now() - *readStarted_ > readTimeout; }

  Display* dpy_;
  ::Window own_;
  x11Atoms a_;
  size_t maxChunk_;
  std::string data_;
  bool sensitive_ = false;
  bool owned_ = false;
  std::optional<std::chrono::steady_clock::time_point> readStarted_;
  // The own window's property a paste is asked into; the INCR read under way and its bytes.
  Atom pasteProperty_;
  unsigned abandoned_ = 0;
  bool incr_ = false;
  std::string incrData_;
  std::vector<incrTransfer> transfers_;
};

}  // namespace vetra::app::detail
