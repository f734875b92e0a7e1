// The reference of the pinyin case of ibus_bench: a plain GTK 3 entry on the same IBus daemon.
// It prints "xid N" once its window is mapped, then one line per pre-edit change: the time on the
// monotonic clock in microseconds (the clock std::chrono::steady_clock reads), and "commit T" for
// each change of its text, so that the bench can tell how long a key took to reach the entry's
// pre-edit, and a space its committed word.
//
//   GTK_IM_MODULE=ibus ibus_gtk_entry
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 400, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(win), entry);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(entry, "preedit-changed", G_CALLBACK(+[](GtkEntry*, gchar*, gpointer) {
                     std::printf("%lld\n", static_cast<long long>(g_get_monotonic_time()));
                     std::fflush(stdout);
                   }),
                   nullptr);
  // A commit changes the entry's text (a pre-edit does not).
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable*, gpointer) {
                     std::printf("commit %lld\n", static_cast<long long>(g_get_monotonic_time()));
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     std::printf("xid %lu\n", static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(w))));
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(win);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
