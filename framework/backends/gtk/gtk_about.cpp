// GTK's standard About dialog, one at a time.
#include <gtk/gtk.h>

#include <vector>

#include "gtk/gtk_backend.hpp"
#include "gtk/gtk_callback.hpp"
#include "gtk/gtk_image.hpp"
#include "gtk/gtk_window.hpp"

namespace orrery::gtk {
namespace {

// The response id is ignored, so whichever way the dialog is answered, it is destroyed rather than
// hidden.
void close_about(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

}  // namespace

// GTK's standard About dialog, with the fields of the About information that
// GTK shows; fields that are absent stay empty.
void GtkBackend::show_about(GtkWindowImpl& window, const std::optional<AboutInfo>& info) {
    // Non-null only while a dialog exists. A repeat call just raises that one: the new window and
    // info are ignored, and it keeps its first parent.
    if (about_dialog_ != nullptr) {
        gtk_window_present(GTK_WINDOW(about_dialog_));
        return;
    }
    GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    // Without info every field is absent, and GTK falls back to the application name, which init()
    // may have set.
    const AboutInfo about = info.value_or(AboutInfo{});
    if (about.name) gtk_about_dialog_set_program_name(dialog, about.name->c_str());
    // The full version wins: with version "2.1.0" and short_version "2.1", the dialog shows
    // "2.1.0".
    if (about.version) {
        gtk_about_dialog_set_version(dialog, about.version->c_str());
    } else if (about.short_version) {
        gtk_about_dialog_set_version(dialog, about.short_version->c_str());
    }
    if (about.comments) gtk_about_dialog_set_comments(dialog, about.comments->c_str());
    if (about.copyright) gtk_about_dialog_set_copyright(dialog, about.copyright->c_str());
    if (about.license) gtk_about_dialog_set_license(dialog, about.license->c_str());
    if (about.website) gtk_about_dialog_set_website(dialog, about.website->c_str());
    if (about.website_label) {
        gtk_about_dialog_set_website_label(dialog, about.website_label->c_str());
    }
    if (about.authors && !about.authors->empty()) {
        std::vector<const char*> authors;
        for (const std::string& author : *about.authors) authors.push_back(author.c_str());
        // GTK expects a null-terminated array and copies it, so pointers into `about` need to last
        // only for the call.
        authors.push_back(nullptr);
        gtk_about_dialog_set_authors(dialog, authors.data());
    }
    if (about.credits) {
        const char* credits[] = {about.credits->c_str(), nullptr};
        gtk_about_dialog_add_credit_section(dialog, "Credits", credits);
    }
    if (about.icon && !about.icon->empty()) {
        // The temporary pixbuf lives until the call ends; the dialog holds its own reference.
        gtk_about_dialog_set_logo(dialog, pixbuf_from_image(*about.icon).get());
    }
    gtk_window_set_transient_for(GTK_WINDOW(dialog), window.gtk_window());
    // Closing the parent window therefore ends the dialog without a response.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // The dialog's own handler, gone with the dialog.
    g_signal_connect(dialog, "response", G_CALLBACK(guard<close_about>), nullptr);
    about_dialog_ = GTK_WIDGET(dialog);
    // GLib sets about_dialog_ to null when the dialog is finalized, whether by a response, its
    // parent or shutdown(), so the next call builds a new one.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&about_dialog_));
    gtk_widget_show(about_dialog_);
}

}  // namespace orrery::gtk
