// The floor of the whole-process benchmark: the least a WebKitGTK 4.1 program
// does to show one page. One 1280x800 window holding one web view that loads
// the address given as the last argument; the program ends with status 0 when
// the window is closed. With --sandbox first, its web processes run in
// WebKit's bubblewrap sandbox, as the shell's do: the floor that shows what
// the sandbox itself costs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool sandbox = argc == 3 && std::strcmp(argv[1], "--sandbox") == 0;
    if (argc != 2 && !sandbox) {
        std::fprintf(stderr, "usage: %s [--sandbox] URL\n", argv[0]);
        return 2;
    }
    if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare_webkit");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* web_view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), web_view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), argv[argc - 1]);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
