// The floor for start-up and memory figures: the least a WebKitGTK window
// needs to show a URL and keep a login (cookies kept in a file, as a
// browser keeps them). usage: bare_window URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  int gtk_argc = 1;
  if (!gtk_init_check(&gtk_argc, &argv)) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gchar* dir = g_build_filename(g_get_user_data_dir(), "bare_window", nullptr);
  g_mkdir_with_parents(dir, 0700);
  gchar* cookies = g_build_filename(dir, "cookies", nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(
          webkit_web_view_get_website_data_manager(WEBKIT_WEB_VIEW(view))),
      cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  g_free(cookies);
  g_free(dir);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
