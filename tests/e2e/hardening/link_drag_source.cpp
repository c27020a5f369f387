// A window to drag a link from in end-to-end tests, as a web browser offers
// one: the URIs as a text/uri-list, and the first one as plain text.
//
//   link_drag_source URI...
//
// The window is titled "link source", 300 by 200 pixels at the top-left
// corner of the screen, and prints "ready" once it is shown.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

enum Target : guint { uri_list = 1, text = 2 };

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint,
                      gpointer user_data) {
    auto* uris = static_cast<std::vector<char*>*>(user_data);
    if (info == uri_list) {
        gtk_selection_data_set_uris(data, uris->data());
    } else {
        gtk_selection_data_set_text(data, uris->front(), -1);
    }
}

gboolean on_mapped(gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: link_drag_source URI...\n");
        return 2;
    }
    std::vector<char*> uris(argv + 1, argv + argc);
    uris.push_back(nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "link source");
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, uri_list);
    gtk_target_list_add_text_targets(targets, text);
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
    gtk_drag_source_set_target_list(area, targets);
    gtk_target_list_unref(targets);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), &uris);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    g_timeout_add(200, on_mapped, nullptr);
    gtk_main();
    return 0;
}
