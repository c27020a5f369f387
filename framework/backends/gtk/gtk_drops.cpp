#include "gtk/gtk_drops.hpp"

#include "gtk/gtk_callback.hpp"

#include <optional>
#include <string>
#include <utility>

namespace orrery::gtk {
namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
    }
    return false;
}

// The local paths of a dropped URI list, or nothing unless every URI in it
// names a local file: a list with a web link is a link, not files.
std::optional<std::vector<std::string>> dropped_files(GtkSelectionData* data) {
    std::vector<std::string> paths;
    const GStrvPtr uris(gtk_selection_data_get_uris(data));
    if (!uris) return std::nullopt;
    bool files = uris.get()[0] != nullptr;
    for (char** uri = uris.get(); files && *uri; ++uri) {
        GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)};
        if (path) {
            paths.emplace_back(path.get());
        } else {
            files = false;
        }
    }
    if (!files) return std::nullopt;
    return paths;
}

}  // namespace

// A URI list may hold files or web links, and only its data tells which, so
// the first motion of such a drag asks for the data and holds the drag back
// from WebKit until it arrives.
FileDrops::FileDrops(WebKitWebView* view, detail::WebViewEvents& events) : events_(events) {
    connections_.emplace_back(view, "drag-motion", G_CALLBACK(guard<on_drag_motion>), this);
    connections_.emplace_back(view, "drag-leave", G_CALLBACK(guard<on_drag_leave>), this);
    connections_.emplace_back(view, "drag-drop", G_CALLBACK(guard<on_drag_drop>), this);
    connections_.emplace_back(view, "drag-data-received", G_CALLBACK(guard<on_drag_data_received>),
                              this);
}

FileDrops::~FileDrops() {
    if (drag_.leave_source != 0) g_source_remove(drag_.leave_source);
}

gboolean FileDrops::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                   guint time, gpointer self) {
    auto* drops = static_cast<FileDrops*>(self);
    Drag& drag = drops->drag_;
    if (drag.foreign) return FALSE;
    if (!drag.active && !drag.probing) {
        if (gtk_drag_get_source_widget(context) == widget || !offers_uri_list(context)) {
            drag.foreign = true;
            return FALSE;
        }
    }
    drops->move_to(x, y, time);
    if (!drag.active && !drag.probing) {
        drag.probing = true;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else if (drag.active) {
        drops->events_.on_drag({detail::DragPhase::Over, {}, drag.x, drag.y});
    }
    gdk_drag_status(context, drag.active ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
    return TRUE;
}

void FileDrops::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    auto* drops = static_cast<FileDrops*>(self);
    Drag& drag = drops->drag_;
    if (drag.foreign) {
        // WebKit's drag: the next one is judged afresh.
        drops->reset();
        return;
    }
    if (!drag.active && !drag.probing) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK announces a leave right before every drop; wait until the loop is
    // idle to know whether a drop followed.
    if (drag.leave_source == 0) {
        drag.leave_source = g_idle_add(guard<on_drag_leave_idle>, drops);
    }
}

gboolean FileDrops::on_drag_leave_idle(gpointer self) {
    auto* drops = static_cast<FileDrops*>(self);
    drops->drag_.leave_source = 0;
    if ((drops->drag_.active || drops->drag_.probing) && !drops->drag_.dropping) {
        const bool entered = drops->drag_.active;
        drops->reset();
        if (entered) drops->events_.on_drag({detail::DragPhase::Leave, {}, 0, 0});
    }
    return G_SOURCE_REMOVE;
}

gboolean FileDrops::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 guint time, gpointer self) {
    auto* drops = static_cast<FileDrops*>(self);
    Drag& drag = drops->drag_;
    if (drag.foreign || (!drag.active && !drag.probing)) return FALSE;
    drops->move_to(x, y, time);
    drag.dropping = true;
    // While the first answer is on its way, it serves for the drop too.
    if (drag.active) gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void FileDrops::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                      GtkSelectionData* data, guint, guint time, gpointer self) {
    auto* drops = static_cast<FileDrops*>(self);
    Drag& drag = drops->drag_;
    if (!drag.active && !drag.probing) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::optional<std::vector<std::string>> files = dropped_files(data);
    if (drag.probing) {
        drag.probing = false;
        if (!files) {
            drops->hand_to_webkit(widget, context);
            return;
        }
        drag.active = true;
        drops->events_.on_drag({detail::DragPhase::Enter, *files, drag.x, drag.y});
    }
    if (drag.dropping) {
        const double x = drag.x;
        const double y = drag.y;
        drops->reset();
        gtk_drag_finish(context, files.has_value(), FALSE, time);
        if (files) drops->events_.on_drag({detail::DragPhase::Drop, std::move(*files), x, y});
    }
}

// The drag turned out not to carry files: WebKit gets it from where it is
// now, as though it had just entered, and its drop if it already happened.
void FileDrops::hand_to_webkit(GtkWidget* widget, GdkDragContext* context) {
    const Drag drag = drag_;
    reset();
    drag_.foreign = true;
    gboolean handled = FALSE;
    const auto x = static_cast<gint>(drag.x);
    const auto y = static_cast<gint>(drag.y);
    g_signal_emit_by_name(widget, "drag-motion", context, x, y, drag.time, &handled);
    if (drag.dropping) {
        g_signal_emit_by_name(widget, "drag-drop", context, x, y, drag.time, &handled);
        if (!handled) gtk_drag_finish(context, FALSE, FALSE, drag.time);
        // The drag is over; the next one is judged afresh.
        reset();
    }
}

// The drag is still over the web view: a leave announced before is void.
void FileDrops::move_to(gint x, gint y, guint time) {
    if (drag_.leave_source != 0) {
        g_source_remove(drag_.leave_source);
        drag_.leave_source = 0;
    }
    drag_.x = x;
    drag_.y = y;
    drag_.time = time;
}

void FileDrops::reset() {
    if (drag_.leave_source != 0) g_source_remove(drag_.leave_source);
    drag_ = Drag{};
}

}  // namespace orrery::gtk
