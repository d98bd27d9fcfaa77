// The peer of the program's start in bench/shell/startup_bench.sh: a bare WebKitGTK window, with
// WebKitGTK's defaults and nothing else, showing one local page, the least any program built on
// WebKitGTK pays to show a page.
//
//   bare_webkit_window URI      (a file:// address; ends on SIGTERM or when its window closes)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URI\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    // Both widgets belong to GTK: the window to its list of toplevels, the view to the window.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK window");
    gtk_window_set_default_size(GTK_WINDOW(window), 196, 106);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
