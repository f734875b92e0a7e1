// How libwayland's listener calls reach the Wayland back end's objects.
//
// Each interface the back end listens to has one constant listener table (below) whose entries
// are the exported `vetra_on…` callbacks, one per event in the protocol's order. A listener is
// attached with user data that is a key of the callback map: the address of the native object
// (wl_display, wl_seat, wl_data_device, wl_data_offer or the window's wl_surface) under which
// the owning record is stored. A callback turns that address back into its record with
// callbackLoad and runs the record's handler.
//
//   callbackStore(surf, win);                              // when the surface is made
//   wl_surface_add_listener(surf, &surfaceListener, surf);
//   ...                                                    // events arrive inside dispatch
//   callbackDelete(surf);                                  // when the window is destroyed
//
// The xdg_wm_base ping is answered here alone: pong with the same serial, inside the dispatch.
//
// Everything runs on the window's event-loop thread; the map is still safe for any thread.
#pragma once

#include <cstdint>
#include <variant>

#include <wayland-client.h>

#include "text-input-unstable-v3-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace vetra::app::detail {

class wlDisplay;
class wlSeat;
class window;

// What the callback map holds for a native address.
using callbackObject = std::variant<wlDisplay*, wlSeat*, window*>;

// Inserts or replaces the entry of addr.
void callbackStore(const void* addr, callbackObject obj);
// The entry of addr; an address without one stops the program with "missing callback entry".
callbackObject callbackLoad(const void* addr);
// Removes the entry of addr, if any.
void callbackDelete(const void* addr);
// The entry of addr as a T; an entry of another kind stops the program.
template <typename T>
T* callbackLoadAs(const void* addr);

extern const wl_registry_listener registryListener;
extern const wl_output_listener outputListener;
extern const wl_seat_listener seatListener;
extern const wl_pointer_listener pointerListener;
extern const wl_touch_listener touchListener;
extern const wl_keyboard_listener keyboardListener;
extern const zwp_text_input_v3_listener textInputListener;
extern const wl_data_source_listener dataSourceListener;
extern const wl_data_device_listener dataDeviceListener;
extern const wl_data_offer_listener dataOfferListener;
extern const wl_surface_listener surfaceListener;
extern const xdg_surface_listener xdgSurfaceListener;
extern const xdg_toplevel_listener toplevelListener;
extern const zxdg_toplevel_decoration_v1_listener toplevelDecorationListener;
extern const wl_callback_listener frameCallbackListener;
extern const xdg_wm_base_listener wmBaseListener;

}  // namespace vetra::app::detail

// The exported callbacks: user data, the object the event is for, the event's arguments.
extern "C" {
void vetra_onRegistryGlobal(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t version);
void vetra_onRegistryGlobalRemove(void* data, wl_registry* reg, uint32_t name);

void vetra_onOutputGeometry(void* data, wl_output* out, int32_t x, int32_t y, int32_t physW, int32_t physH,
                            int32_t subpixel, const char* make, const char* model, int32_t transform);
void vetra_onOutputMode(void* data, wl_output* out, uint32_t flags, int32_t width, int32_t height, int32_t refresh);
void vetra_onOutputDone(void* data, wl_output* out);
void vetra_onOutputScale(void* data, wl_output* out, int32_t factor);

void vetra_onSeatCapabilities(void* data, wl_seat* seat, uint32_t caps);
void vetra_onSeatName(void* data, wl_seat* seat, const char* name);

void vetra_onPointerEnter(void* data, wl_pointer* p, uint32_t serial, wl_surface* surf, wl_fixed_t x, wl_fixed_t y);
void vetra_onPointerLeave(void* data, wl_pointer* p, uint32_t serial, wl_surface* surf);
void vetra_onPointerMotion(void* data, wl_pointer* p, uint32_t time, wl_fixed_t x, wl_fixed_t y);
void vetra_onPointerButton(void* data, wl_pointer* p, uint32_t serial, uint32_t time, uint32_t button,
                           uint32_t state);
void vetra_onPointerAxis(void* data, wl_pointer* p, uint32_t time, uint32_t axis, wl_fixed_t value);
void vetra_onPointerFrame(void* data, wl_pointer* p);
void vetra_onPointerAxisSource(void* data, wl_pointer* p, uint32_t source);
void vetra_onPointerAxisStop(void* data, wl_pointer* p, uint32_t time, uint32_t axis);
void vetra_onPointerAxisDiscrete(void* data, wl_pointer* p, uint32_t axis, int32_t discrete);

void vetra_onTouchDown(void* data, wl_touch* t, uint32_t serial, uint32_t time, wl_surface* surf, int32_t id,
                       wl_fixed_t x, wl_fixed_t y);
void vetra_onTouchUp(void* data, wl_touch* t, uint32_t serial, uint32_t time, int32_t id);
void vetra_onTouchMotion(void* data, wl_touch* t, uint32_t time, int32_t id, wl_fixed_t x, wl_fixed_t y);
void vetra_onTouchFrame(void* data, wl_touch* t);
void vetra_onTouchCancel(void* data, wl_touch* t);

void vetra_onKeyboardKeymap(void* data, wl_keyboard* k, uint32_t format, int32_t fd, uint32_t size);
void vetra_onKeyboardEnter(void* data, wl_keyboard* k, uint32_t serial, wl_surface* surf, wl_array* keys);
void vetra_onKeyboardLeave(void* data, wl_keyboard* k, uint32_t serial, wl_surface* surf);
void vetra_onKeyboardKey(void* data, wl_keyboard* k, uint32_t serial, uint32_t time, uint32_t key, uint32_t state);
void vetra_onKeyboardModifiers(void* data, wl_keyboard* k, uint32_t serial, uint32_t depressed, uint32_t latched,
                               uint32_t locked, uint32_t group);
void vetra_onKeyboardRepeatInfo(void* data, wl_keyboard* k, int32_t rate, int32_t delay);

void vetra_onTextInputEnter(void* data, zwp_text_input_v3* ti, wl_surface* surf);
void vetra_onTextInputLeave(void* data, zwp_text_input_v3* ti, wl_surface* surf);
void vetra_onTextInputPreeditString(void* data, zwp_text_input_v3* ti, const char* text, int32_t begin, int32_t end);
void vetra_onTextInputCommitString(void* data, zwp_text_input_v3* ti, const char* text);
void vetra_onTextInputDeleteSurroundingText(void* data, zwp_text_input_v3* ti, uint32_t before, uint32_t after);
void vetra_onTextInputDone(void* data, zwp_text_input_v3* ti, uint32_t serial);

void vetra_onDataSourceTarget(void* data, wl_data_source* src, const char* mime);
void vetra_onDataSourceSend(void* data, wl_data_source* src, const char* mime, int32_t fd);
void vetra_onDataSourceCancelled(void* data, wl_data_source* src);
void vetra_onDataSourceDNDDropPerformed(void* data, wl_data_source* src);
void vetra_onDataSourceDNDFinished(void* data, wl_data_source* src);
void vetra_onDataSourceAction(void* data, wl_data_source* src, uint32_t action);

void vetra_onDataDeviceOffer(void* data, wl_data_device* dev, wl_data_offer* offer);
void vetra_onDataDeviceEnter(void* data, wl_data_device* dev, uint32_t serial, wl_surface* surf, wl_fixed_t x,
                             wl_fixed_t y, wl_data_offer* offer);
void vetra_onDataDeviceLeave(void* data, wl_data_device* dev);
void vetra_onDataDeviceMotion(void* data, wl_data_device* dev, uint32_t time, wl_fixed_t x, wl_fixed_t y);
void vetra_onDataDeviceDrop(void* data, wl_data_device* dev);
void vetra_onDataDeviceSelection(void* data, wl_data_device* dev, wl_data_offer* offer);

void vetra_onDataOfferOffer(void* data, wl_data_offer* offer, const char* mime);
void vetra_onDataOfferSourceActions(void* data, wl_data_offer* offer, uint32_t actions);
void vetra_onDataOfferAction(void* data, wl_data_offer* offer, uint32_t action);

void vetra_onSurfaceEnter(void* data, wl_surface* surf, wl_output* out);
void vetra_onSurfaceLeave(void* data, wl_surface* surf, wl_output* out);
void vetra_onXdgSurfaceConfigure(void* data, xdg_surface* s, uint32_t serial);
void vetra_onToplevelConfigure(void* data, xdg_toplevel* t, int32_t width, int32_t height, wl_array* states);
void vetra_onToplevelClose(void* data, xdg_toplevel* t);
void vetra_onToplevelDecorationConfigure(void* data, zxdg_toplevel_decoration_v1* d, uint32_t mode);
void vetra_onFrameDone(void* data, wl_callback* cb, uint32_t time);
}
