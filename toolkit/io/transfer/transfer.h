// In-window data transfer: drag sources and drop targets name MIME types with filters, the
// router starts, requests and ends the transfer with events, and the source hands its data
// over with OfferCmd. The same DataEvent carries clipboard content to clipboard readers.
//
//   // drag source
//   gtx.Source.Event(transfer::SourceFilter{&src, "text/plain"});   // RequestEvent when dropped
//   gtx.Source.Execute(transfer::OfferCmd{&src, "text/plain", transfer::StringReader("hi")});
//   // drop target
//   if (auto* d = std::get_if<transfer::DataEvent>(&*ev)) {
//     auto r = d->Open();  auto text = transfer::ReadAll(*r);  r->Close();
//   }
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "toolkit/io/event/tag.h"

namespace vetra::io::transfer {

// A readable, closable stream of bytes.
class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  // Fills a prefix of buf; 0 means the end of the stream.
  [[nodiscard]] virtual base::Result<size_t> Read(std::span<std::byte> buf) = 0;
  virtual void Close() = 0;
};

using Stream = std::shared_ptr<ReadCloser>;

// A stream over a copy of text whose Close does nothing.
Stream StringReader(std::string text);

// Reads r to its end.
[[nodiscard]] base::Result<std::string> ReadAll(ReadCloser& r);

// The data of a drop or of the clipboard, in MIME type Type. Open hands over the stream; the
// caller closes it.
struct DataEvent {
  std::string Type;
  std::function<Stream()> Open;
};

// The drop target wants the data in Type; sent to the drag source.
struct RequestEvent {
  std::string Type;
  friend bool operator==(const RequestEvent&, const RequestEvent&) = default;
};

// A transfer started; sent to every handler that could take the data.
struct InitiateEvent {
  friend bool operator==(const InitiateEvent&, const InitiateEvent&) = default;
};

// The transfer is over; sent to the source and every handler that could have taken the data.
struct CancelEvent {
  friend bool operator==(const CancelEvent&, const CancelEvent&) = default;
};

// Offers data of MIME type Type as a drag source.
struct SourceFilter {
  event::Tag Target{};
  std::string Type;
};

// Accepts data of MIME type Type as a drop target.
struct TargetFilter {
  event::Tag Target{};
  std::string Type;
};

// The drag source's answer to a RequestEvent.
struct OfferCmd {
  event::Tag Tag{};
  std::string Type;
  Stream Data{};
};

}  // namespace vetra::io::transfer
