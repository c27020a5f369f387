// Files dropped onto a web view. They are the framework's: WebKit never sees
// them, so pages get no DOM drag-and-drop events for them. Every other drag
// (text, a link from another program, anything dragged within the page)
// stays WebKit's.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "gtk/gtk_ptr.hpp"
#include "runtime/backend.hpp"

namespace orrery::gtk {

class FileDrops {
  public:
    FileDrops(WebKitWebView* view, detail::WebViewEvents& events);
    FileDrops(const FileDrops&) = delete;
    FileDrops& operator=(const FileDrops&) = delete;
    ~FileDrops();

  private:
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*,
                                      guint, guint, gpointer);
    static gboolean on_drag_leave_idle(gpointer);

    void move_to(gint x, gint y, guint time);
    void reset();
    void hand_to_webkit(GtkWidget* widget, GdkDragContext* context);

    detail::WebViewEvents& events_;
    std::vector<SignalConnection> connections_;

    // The drag over the web view: files the framework has taken from WebKit
    // (active, the enter event emitted), one whose data was asked for to
    // find out (probing), or one left to WebKit (foreign).
    struct Drag {
        bool active = false;
        bool probing = false;
        bool foreign = false;
        bool dropping = false;  // dropped; the file list has been asked for
        double x = 0;
        double y = 0;
        guint time = 0;
        guint leave_source = 0;
    } drag_;
};

}  // namespace orrery::gtk
