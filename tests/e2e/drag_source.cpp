// A window to drag from in end-to-end tests: it offers either files (as a
// text/uri-list) or plain text, as a file manager or an editor would.
//
//   drag_source --files PATH...   |   drag_source --text TEXT
//
// The window is titled "drag source", 300 by 200 pixels at the top-left
// corner of the screen, and prints "ready" once it is shown.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Offer {
    bool files = false;
    std::vector<std::string> items;
};

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                      gpointer user_data) {
    const auto* offer = static_cast<const Offer*>(user_data);
    if (offer->files) {
        std::vector<char*> uris;
        for (const std::string& path : offer->items) {
            uris.push_back(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        }
        uris.push_back(nullptr);
        gtk_selection_data_set_uris(data, uris.data());
        for (char* uri : uris) g_free(uri);
    } else {
        gtk_selection_data_set_text(data, offer->items.front().c_str(), -1);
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
    Offer offer;
    if (argc >= 3 && std::strcmp(argv[1], "--files") == 0) {
        offer.files = true;
    } else if (argc == 3 && std::strcmp(argv[1], "--text") == 0) {
        offer.files = false;
    } else {
        std::fprintf(stderr, "usage: drag_source --files PATH... | --text TEXT\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) offer.items.emplace_back(argv[i]);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    if (offer.files) {
        gtk_target_list_add_uri_targets(targets, 0);
    } else {
        gtk_target_list_add_text_targets(targets, 0);
    }
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_set_target_list(area, targets);
    gtk_target_list_unref(targets);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), &offer);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    g_timeout_add(200, on_mapped, nullptr);
    gtk_main();
    return 0;
}
