#include "pickupload/pick_upload.h"

// GTK is opened when the chooser starts, not linked, so the other roles of the executable map
// none of it. Its header gives the types only, and casts go unchecked so that no type function
// of GTK's is named; GLib and GObject stay linked.
#define G_DISABLE_CAST_CHECKS
#include <dlfcn.h>

#include <cstdio>
#include <memory>

#include <fmt/format.h>
#include <gtk/gtk.h>

namespace {

constexpr char kGtkLib[] = "libgtk-3.so.0";

// The GTK calls of the chooser, resolved from the library by name.
struct gtkCalls {
#define PICK_UPLOAD_CALLS(X) \
  X(gtk_init_check) X(gtk_window_new) X(gtk_window_set_title) X(gtk_window_set_default_size) \
  X(gtk_window_set_position) X(gtk_main_quit) X(gtk_box_new) X(gtk_container_add) \
  X(gtk_file_chooser_widget_new) X(gtk_file_chooser_set_select_multiple) X(gtk_box_pack_start) \
  X(gtk_widget_set_margin_top) X(gtk_widget_set_margin_bottom) X(gtk_widget_set_margin_start) \
  X(gtk_widget_set_margin_end) X(gtk_widget_set_halign) X(gtk_button_new_with_label) \
  X(gtk_style_context_add_class) X(gtk_widget_get_style_context) X(gtk_widget_show_all) \
  X(gtk_window_present) X(gtk_main) X(gtk_widget_destroy) X(gtk_file_chooser_get_uris)
#define PICK_UPLOAD_FIELD(name) decltype(&::name) name = nullptr;
  PICK_UPLOAD_CALLS(PICK_UPLOAD_FIELD)
};

gtkCalls k;

// Fills k; false, with the loader's reason on standard error, when GTK cannot be opened.
bool loadCalls() {
  void* lib = dlopen(kGtkLib, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "upload chooser: %s\n", dlerror());
    return false;
  }
#define PICK_UPLOAD_LOAD(name)                                                  \
  k.name = reinterpret_cast<decltype(k.name)>(dlsym(lib, #name));               \
  if (k.name == nullptr) {                                                      \
    std::fprintf(stderr, "upload chooser: %s: no %s\n", kGtkLib, #name);        \
    return false;                                                               \
  }
  PICK_UPLOAD_CALLS(PICK_UPLOAD_LOAD)
  return true;
}

}  // namespace

namespace korvel::pickupload {
namespace detail {

std::string encodePaths(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (size_t i = 0; i < paths.size(); i++) {
    if (i > 0) out += ',';
    out += '"';
    for (unsigned char b : paths[i]) {
      if (b >= 0x01 && b <= 0x1F) {
        out += fmt::format("\\u{:04x}", b);
      } else if (b == '"' || b == '\\') {
        out += '\\';
        out += static_cast<char>(b);
      } else {
        out += static_cast<char>(b);
      }
    }
    out += '"';
  }
  out += "]\n";
  return out;
}

}  // namespace detail
namespace {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

struct UriList {
  GSList* list = nullptr;
  ~UriList() { g_slist_free_full(list, g_free); }
};

struct Picker {
  GtkWidget* window = nullptr;
  GtkFileChooser* chooser = nullptr;
  bool printed = false;
};

void onCancel(GtkButton*, gpointer data) { k.gtk_widget_destroy(static_cast<Picker*>(data)->window); }

void onUpload(GtkButton*, gpointer data) {
  auto* p = static_cast<Picker*>(data);
  UriList uris{k.gtk_file_chooser_get_uris(p->chooser)};
  std::vector<std::string> paths;
  for (GSList* it = uris.list; it != nullptr; it = it->next) {
    // Items that are not local files have no file name and are dropped.
    std::unique_ptr<char, GFree> path(g_filename_from_uri(static_cast<const char*>(it->data), nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  if (paths.empty()) return;  // nothing usable chosen: the window stays open
  std::string line = detail::encodePaths(paths);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  p->printed = true;
  k.gtk_main_quit();
}

}  // namespace
}  // namespace korvel::pickupload

extern "C" int korvel_pick_upload(void) {
  using namespace korvel::pickupload;
  if (!loadCalls() || !k.gtk_init_check(nullptr, nullptr)) return 2;

  Picker p;
  p.window = k.gtk_window_new(GTK_WINDOW_TOPLEVEL);
  k.gtk_window_set_title(GTK_WINDOW(p.window), "上传");
  k.gtk_window_set_default_size(GTK_WINDOW(p.window), 760, 520);
  k.gtk_window_set_position(GTK_WINDOW(p.window), GTK_WIN_POS_CENTER);
  g_signal_connect(p.window, "destroy", G_CALLBACK(k.gtk_main_quit), nullptr);

  GtkWidget* column = k.gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  k.gtk_container_add(GTK_CONTAINER(p.window), column);

  GtkWidget* chooser = k.gtk_file_chooser_widget_new(GTK_FILE_CHOOSER_ACTION_OPEN);
  p.chooser = GTK_FILE_CHOOSER(chooser);
  k.gtk_file_chooser_set_select_multiple(p.chooser, TRUE);
  k.gtk_box_pack_start(GTK_BOX(column), chooser, TRUE, TRUE, 0);

  GtkWidget* buttons = k.gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  k.gtk_widget_set_margin_top(buttons, 8);
  k.gtk_widget_set_margin_bottom(buttons, 8);
  k.gtk_widget_set_margin_start(buttons, 8);
  k.gtk_widget_set_margin_end(buttons, 8);
  k.gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  k.gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);

  GtkWidget* cancel = k.gtk_button_new_with_label("取消");
  GtkWidget* upload = k.gtk_button_new_with_label("上传");
  k.gtk_style_context_add_class(k.gtk_widget_get_style_context(upload), "suggested-action");
  k.gtk_box_pack_start(GTK_BOX(buttons), cancel, FALSE, FALSE, 0);
  k.gtk_box_pack_start(GTK_BOX(buttons), upload, FALSE, FALSE, 0);
  g_signal_connect(cancel, "clicked", G_CALLBACK(onCancel), &p);
  g_signal_connect(upload, "clicked", G_CALLBACK(onUpload), &p);

  k.gtk_widget_show_all(p.window);
  k.gtk_window_present(GTK_WINDOW(p.window));
  k.gtk_main();
  return p.printed ? 0 : 1;
}
