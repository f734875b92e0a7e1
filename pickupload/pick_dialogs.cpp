// The download dialogs on GTK 3, in a child of the program's own executable like the upload
// chooser (`korvel --pick-save`, `korvel --pick-dir`), answering in its protocol: one line with
// a JSON array holding the one chosen path, status 0; 1 when cancelled; 2 without a display.
// The save dialog's default name comes on standard input, never in the arguments.
#include "pickupload/pick_upload.h"

// GTK is opened at run time, as the chooser does (pick_upload.cpp).
#define G_DISABLE_CAST_CHECKS
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <gtk/gtk.h>

namespace {

constexpr char kGtkLib[] = "libgtk-3.so.0";

struct dialogCalls {
#define PICK_DIALOG_CALLS(X)                                                                                 \
  X(gtk_init_check) X(gtk_file_chooser_dialog_new) X(gtk_file_chooser_set_do_overwrite_confirmation)        \
  X(gtk_file_chooser_set_current_name) X(gtk_file_chooser_set_create_folders) X(gtk_dialog_run)              \
  X(gtk_file_chooser_get_filename) X(gtk_widget_destroy) X(gtk_window_set_position) X(gtk_window_present)   \
  X(gtk_events_pending) X(gtk_main_iteration) X(gtk_file_chooser_set_current_folder)
#define PICK_DIALOG_FIELD(name) decltype(&::name) name = nullptr;
  PICK_DIALOG_CALLS(PICK_DIALOG_FIELD)
};

dialogCalls d;

bool loadCalls() {
  void* lib = dlopen(kGtkLib, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "download dialog: %s\n", dlerror());
    return false;
  }
#define PICK_DIALOG_LOAD(name)                                                \
  d.name = reinterpret_cast<decltype(d.name)>(dlsym(lib, #name));             \
  if (d.name == nullptr) {                                                    \
    std::fprintf(stderr, "download dialog: %s: no %s\n", kGtkLib, #name);     \
    return false;                                                             \
  }
  PICK_DIALOG_CALLS(PICK_DIALOG_LOAD)
  return true;
}

struct GFree {
  void operator()(char* p) const { g_free(p); }
};

// Runs one file-chooser dialog; prints the chosen path and returns 0, or returns 1.
int runDialog(const char* title, GtkFileChooserAction action, const char* accept, const std::string* name) {
  GtkWidget* dialog = d.gtk_file_chooser_dialog_new(title, nullptr, action, "取消", GTK_RESPONSE_CANCEL, accept,
                                                     GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  d.gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Where downloads go, not wherever the program happened to be started from.
  const std::string start = korvel::pickupload::detail::downloadFolder();
  if (!start.empty()) d.gtk_file_chooser_set_current_folder(chooser, start.c_str());
  if (name != nullptr) {
    d.gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    d.gtk_file_chooser_set_current_name(chooser, name->c_str());
  }
  d.gtk_window_present(GTK_WINDOW(dialog));
  const int response = d.gtk_dialog_run(GTK_DIALOG(dialog));
  std::unique_ptr<char, GFree> path(response == GTK_RESPONSE_ACCEPT ? d.gtk_file_chooser_get_filename(chooser) : nullptr);
  d.gtk_widget_destroy(dialog);
  while (d.gtk_events_pending()) d.gtk_main_iteration();
  if (!path) return 1;
  const std::string line = korvel::pickupload::detail::encodePaths({path.get()});
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace

namespace korvel::pickupload::detail {

std::string downloadFolder() {
  const auto isDir = [](const char* p) { return p != nullptr && *p != '\0' && g_file_test(p, G_FILE_TEST_IS_DIR); };
  if (const char* dl = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); isDir(dl)) return dl;
  if (const char* home = g_get_home_dir(); isDir(home)) return home;
  return "";
}

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

}  // namespace korvel::pickupload::detail

extern "C" int korvel_pick_save(void) {
  const std::string name = korvel::pickupload::detail::readAll(0);
  if (!loadCalls() || !d.gtk_init_check(nullptr, nullptr)) return 2;
  return runDialog("下载", GTK_FILE_CHOOSER_ACTION_SAVE, "保存", &name);
}

extern "C" int korvel_pick_dir(void) {
  if (!loadCalls() || !d.gtk_init_check(nullptr, nullptr)) return 2;
  return runDialog("下载到", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", nullptr);
}
