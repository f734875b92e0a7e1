#include "toolkit/app/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

namespace vetra::app::detail {

namespace {
constexpr unsigned char kSecret[] = {'s', 'e', 'c', 'r', 'e', 't'};

size_t maxChunkOf(Display* dpy) {
  long words = XExtendedMaxRequestSize(dpy);
  if (words == 0) words = XMaxRequestSize(dpy);
  // A request's size is counted in 4-byte units and includes the ChangeProperty header.
  long bytes = words * 4 - 64;
  // Chunks of an incremental transfer stay moderate, so one client cannot hog the server.
  return size_t(std::clamp(bytes, 1024L, 1L << 20));
}
}  // namespace

x11Clipboard::x11Clipboard(Display* dpy, ::Window own, const x11Atoms& atoms)
    : dpy_(dpy), own_(own), a_(atoms), maxChunk_(maxChunkOf(dpy)), pasteProperty_(atoms.clipboardContent) {
  // An INCR paste's chunks are announced by property changes on the own window.
  XWindowAttributes wa{};
  if (XGetWindowAttributes(dpy_, own_, &wa) && !(wa.your_event_mask & PropertyChangeMask)) {
    XSelectInput(dpy_, own_, wa.your_event_mask | PropertyChangeMask);
  }
}

void x11Clipboard::Write(std::string data, bool sensitive, ::Time t) {
  data_ = std::move(data);
  sensitive_ = sensitive;
  owned_ = true;
  transfers_.clear();
  XSetSelectionOwner(dpy_, a_.clipboard, own_, t);
  if (!sensitive) {
    XSetSelectionOwner(dpy_, a_.primary, own_, t);
  } else if (XGetSelectionOwner(dpy_, a_.primary) == own_) {
    XSetSelectionOwner(dpy_, a_.primary, None, t);
  }
}

std::optional<std::string> x11Clipboard::Read(::Time t) {
  // Asking the server would route the request back to this window, and a large text would go
  // through an incremental transfer to itself: no round trip is needed for what it holds.
  if (owned_ && XGetSelectionOwner(dpy_, a_.clipboard) == own_) return data_;
  if (incr_) giveUp();
  XDeleteProperty(dpy_, own_, pasteProperty_);
  XConvertSelection(dpy_, a_.clipboard, a_.utf8string, pasteProperty_, own_, t);
  readStarted_ = std::chrono::steady_clock::now();
  return std::nullopt;
}

std::optional<std::string> x11Clipboard::Handle(const XEvent& ev) {
  switch (ev.type) {
    case SelectionRequest:
      answer(ev.xselectionrequest);
      break;
    case SelectionNotify:
      return onNotify(ev.xselection);
    case PropertyNotify:
      if (ev.xproperty.state == PropertyDelete) onPropertyDelete(ev.xproperty);
      if (ev.xproperty.state == PropertyNewValue) return onChunk(ev.xproperty);
      break;
    default:
      break;
  }
  return std::nullopt;
}

void x11Clipboard::answer(const XSelectionRequestEvent& r) {
  if (r.property == None || !owned_ || r.requestor == own_) return;
  if (r.selection != a_.clipboard && r.selection != a_.primary) return;
  if (r.selection == a_.primary && sensitive_) return;
  if (r.target == a_.targets) {
    std::vector<Atom> targets{a_.targets};
    if (sensitive_) targets.push_back(a_.passwordManagerHint);
    targets.insert(targets.end(), {a_.utf8string, a_.plaintext, a_.gtk_text_buffer_contents});
    XChangeProperty(dpy_, r.requestor, r.property, a_.atom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets.data()), int(targets.size()));
  } else if (r.target == a_.plaintext || r.target == a_.utf8string || r.target == a_.gtk_text_buffer_contents) {
    if (data_.size() <= maxChunk_) {
      XChangeProperty(dpy_, r.requestor, r.property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data_.data()), int(data_.size()));
    } else {
      // Too large for one request: announce the size and send chunks as the requestor deletes
      // the property. The requestor is never the own window (see answer's first test), so this
      // sets only this connection's mask on a foreign window.
      XSelectInput(dpy_, r.requestor, PropertyChangeMask);
      long size = long(data_.size());
      XChangeProperty(dpy_, r.requestor, r.property, a_.incr, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      std::erase_if(transfers_, [&](const incrTransfer& t) {
        return t.requestor == r.requestor && t.property == r.property;
      });
      transfers_.push_back({r.requestor, r.property, r.target, 0, false});
    }
  } else if (r.target == a_.passwordManagerHint && sensitive_) {
    XChangeProperty(dpy_, r.requestor, r.property, r.target, 8, PropModeReplace, kSecret, int(sizeof(kSecret)));
  } else {
    return;
  }
  XEvent n{};
  n.xselection.type = SelectionNotify;
  n.xselection.display = r.display;
  n.xselection.requestor = r.requestor;
  n.xselection.selection = r.selection;
  n.xselection.target = r.target;
  n.xselection.property = r.property;
  n.xselection.time = r.time;
  XSendEvent(dpy_, r.requestor, False, NoEventMask, &n);
  XFlush(dpy_);
}

void x11Clipboard::onPropertyDelete(const XPropertyEvent& p) {
  auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const incrTransfer& t) {
    return t.requestor == p.window && t.property == p.atom;
  });
  if (it == transfers_.end()) return;
  if (it->done) {
    const ::Window requestor = it->requestor;
    transfers_.erase(it);
    const bool more = std::ranges::any_of(transfers_, [&](const incrTransfer& t) { return t.requestor == requestor; });
    if (!more) XSelectInput(dpy_, requestor, NoEventMask);
    return;
  }
  size_t n = std::min(maxChunk_, data_.size() - it->sent);
  // The last chunk is empty: it tells the requestor the transfer is complete.
  XChangeProperty(dpy_, it->requestor, it->property, it->type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data_.data() + it->sent), int(n));
  it->sent += n;
  if (n == 0) it->done = true;
  XFlush(dpy_);
}

x11Clipboard::property x11Clipboard::readPaste(bool del) {
  property p;
  unsigned long after = 0;
  p.ok = XGetWindowProperty(dpy_, own_, pasteProperty_, 0, LONG_MAX / 4, del ? True : False, AnyPropertyType, &p.type,
                            &p.format, &p.n, &after, &p.v) == Success;
  return p;
}

std::optional<std::string> x11Clipboard::onNotify(const XSelectionEvent& s) {
  if (s.selection != a_.clipboard || !readStarted_ || incr_) return std::nullopt;
  if (s.property == None) {  // the owner refused
    readStarted_.reset();
    return std::nullopt;
  }
  if (s.property != pasteProperty_) return std::nullopt;
  if (late()) {
    readStarted_.reset();
    return std::nullopt;
  }
  // The whole property at once: a text larger than one request comes by INCR.
  auto [ok, type, format, n, v] = readPaste(false);
  if (!ok) {
    readStarted_.reset();
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (type == a_.incr) {
    // The owner sends the text in chunks, each once the property is deleted, the first one
    // after this delete; the read stays open until the empty last chunk.
    incr_ = true;
    incrData_.clear();
  } else {
    readStarted_.reset();
    if (format == 8 && type == a_.utf8string && v) text.emplace(reinterpret_cast<const char*>(v), n);
  }
  if (v) XFree(v);
  XDeleteProperty(dpy_, own_, pasteProperty_);
  XFlush(dpy_);
  return text;
}

std::optional<std::string> x11Clipboard::onChunk(const XPropertyEvent& p) {
  if (!incr_ || p.window != own_ || p.atom != pasteProperty_) return std::nullopt;
  if (late()) {
    giveUp();
    return std::nullopt;
  }
  // Read and deleted in one request: the delete asks the owner for the next chunk.
  auto [ok, type, format, n, v] = readPaste(true);
  if (!ok) {
    giveUp();
    return std::nullopt;
  }
  const bool text = format == 8 && type == a_.utf8string;
  if (text && v) incrData_.append(reinterpret_cast<const char*>(v), n);
  if (v) XFree(v);
  XFlush(dpy_);
  if (type == None) return std::nullopt;  // the property was gone already: no chunk
  if (!text) {  // not the text asked for: the paste is nothing
    giveUp();
    return std::nullopt;
  }
  if (n > 0) return std::nullopt;
  incr_ = false;
  readStarted_.reset();
  return std::exchange(incrData_, {});
}

void x11Clipboard::giveUp() {
  readStarted_.reset();
  if (incr_) {
    const std::string name = "VETRA_CLIPBOARD_" + std::to_string(++abandoned_);
    pasteProperty_ = XInternAtom(dpy_, name.c_str(), False);
  }
  incr_ = false;
  incrData_ = {};
}

}  // namespace vetra::app::detail
