// The seat's data device: the offers other applications announce, the paste of the current
// selection and the data source of this client's copy.
#include "toolkit/app/wayland_window.h"

#include <fcntl.h>
#include <unistd.h>

#include "toolkit/io/transfer/transfer.h"

namespace vetra::app::detail {

void wlSeat::bindDataDevice() {
  if (dataDev != nullptr || disp->dataDeviceManager == nullptr || seat == nullptr) return;
  dataDev = wl_data_device_manager_get_data_device(disp->dataDeviceManager, seat);
  if (dataDev == nullptr) return;
  callbackStore(dataDev, this);
  wl_data_device_add_listener(dataDev, &dataDeviceListener, dataDev);
}

void wlSeat::onDataOffer(wl_data_offer* offer) {
  callbackStore(offer, this);
  wl_data_offer_add_listener(offer, &dataOfferListener, offer);
  offers[offer] = {};
}

void wlSeat::onOfferMime(wl_data_offer* offer, const char* mime) {
  if (auto it = offers.find(offer); it != offers.end()) it->second.emplace_back(mime);
}

void wlSeat::onDataEnter(uint32_t ser) {
  serial = ser;
  // Drag and drop between applications is not supported: the drag's offer goes.
  flushOffers();
}

void wlSeat::onSelection(wl_data_offer* offer) {
  clipboard = nullptr;
  mimeType.clear();
  if (auto it = offers.find(offer); offer != nullptr && it != offers.end()) {
    if (auto m = wlChooseMime(it->second)) {
      clipboard = offer;
      mimeType = *m;
    }
  }
  flushOffers();
}

void wlSeat::flushOffers() {
  for (auto it = offers.begin(); it != offers.end();) {
    if (it->first == clipboard) {
      ++it;
      continue;
    }
    callbackDelete(it->first);
    wl_data_offer_destroy(it->first);
    it = offers.erase(it);
  }
}

void wlSeat::onSourceSend(wl_data_source* src, const char* mime, int32_t fd) {
  if (src != source || !content) {
    close(fd);
    return;
  }
  disp->writers.serve(fd, content, wlServeBytes(*content, mime));
}

void wlSeat::onSourceCancelled(wl_data_source* src) {
  if (src == source) {
    source = nullptr;
    content.reset();
  }
  wl_data_source_destroy(src);
}

void wlSeat::destroyDataDevice() {
  clipboard = nullptr;
  flushOffers();
  if (source != nullptr) wl_data_source_destroy(source);
  source = nullptr;
  content.reset();
  if (dataDev != nullptr) {
    callbackDelete(dataDev);
    if (wl_data_device_get_version(dataDev) >= WL_DATA_DEVICE_RELEASE_SINCE_VERSION) {
      wl_data_device_release(dataDev);
    } else {
      wl_data_device_destroy(dataDev);
    }
  }
  dataDev = nullptr;
}

int wlDisplay::clipboardPipe() {
  if (!seat || seat->clipboard == nullptr) return -1;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  wl_data_offer_receive(seat->clipboard, seat->mimeType.c_str(), p[1]);
  // The request carries its own copy of the descriptor.
  close(p[1]);
  return p[0];
}

void wlDisplay::writeClipboard(clipboardContent c) {
  if (!seat) return;
  wlSeat& s = *seat;
  if (s.source != nullptr) {
    wl_data_source_destroy(s.source);
    s.source = nullptr;
    s.content.reset();
  }
  if (dataDeviceManager == nullptr || s.dataDev == nullptr) return;
  s.content = std::make_shared<const clipboardContent>(std::move(c));
  s.source = wl_data_device_manager_create_data_source(dataDeviceManager);
  wl_data_source_add_listener(s.source, &dataSourceListener, s.seat);
  for (std::string_view m : wlOfferTypes(s.content->sensitive)) wl_data_source_offer(s.source, std::string(m).c_str());
  wl_data_device_set_selection(s.dataDev, s.source, s.serial);
}

bool window::ReadClipboard() {
  if (!disp || disp->reader.busy()) return false;
  int fd = disp->clipboardPipe();
  if (fd < 0) return false;
  disp->reader.start(fd);
  return true;
}

void window::WriteClipboard(clipboardContent c) {
  if (disp) disp->writeClipboard(std::move(c));
}

// From the window's dispatch: a finished paste goes to the widget that asked.
void window::takeClipboard() {
  auto r = disp->reader.take();
  if (!r) return;
  if (!*r) {  // nothing to paste: what waits for the paste goes on
    w.ProcessEvent(io::input::Event{io::transfer::DataEvent{.Type = "application/text", .Open = nullptr}});
    return;
  }
  auto text = std::make_shared<const std::string>(std::move(**r));
  w.ProcessEvent(io::input::Event{io::transfer::DataEvent{
      .Type = "application/text", .Open = [text] { return io::transfer::StringReader(*text); }}});
}

}  // namespace vetra::app::detail
