// A window to drag from in end-to-end tests: it offers either files (as a
// text/uri-list) or plain text, as a file manager or an editor would.
//
//   drag_source --files PATH...   |   drag_source --text TEXT
//
// The window is titled "drag source", 300 by 200 pixels at the top-left
// corner of the screen. It says on standard output, a line each, what a test
// waits for: "ready" once it has been drawn, "started" when a drag begins,
// "accepted" once the window under the pointer has answered that it takes
// the drop (releasing before that cancels the drop), "failed" when the drop
// did not happen and "ended" when the drag is over.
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

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer) {
    say("ready");
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_draw),
                                         nullptr);
    return FALSE;
}

guint action_watch = 0;

// GDK sets the drag's selected action from the target's answers; it is
// looked at every 10 ms while the drag lasts.
gboolean watch_action(gpointer data) {
    auto* context = static_cast<GdkDragContext*>(data);
    if (gdk_drag_context_get_selected_action(context) != 0) {
        say("accepted");
        action_watch = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
    say("started");
    action_watch = g_timeout_add_full(G_PRIORITY_DEFAULT, 10, watch_action, g_object_ref(context),
                                      g_object_unref);
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
    say("failed");
    return FALSE;
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
    if (action_watch != 0) g_source_remove(action_watch);
    action_watch = 0;
    say("ended");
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
    g_signal_connect(area, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
    g_signal_connect(area, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
    g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), nullptr);
    g_signal_connect(window, "draw", G_CALLBACK(on_first_draw), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
