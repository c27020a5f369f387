// The file chooser a page's file input opens: a native dialog that offers
// what the input asks for (a folder; the types of its accept attribute).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "gtk/gtk_ptr.hpp"

namespace orrery::gtk {

class FileChooser {
  public:
    // Installs the scripts that report file inputs into `view`'s content
    // manager and answers its requests for a chooser.
    explicit FileChooser(WebKitWebView* view);
    FileChooser(const FileChooser&) = delete;
    FileChooser& operator=(const FileChooser&) = delete;
    ~FileChooser();

  private:
    struct Run;

    static void on_file_input_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
    static gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer);
    static void on_response(GtkNativeDialog*, gint, gpointer);

    // What the file input the page last activated asks for.
    struct FileInput {
        bool directory = false;
        std::string accept;
    } file_input_;
    // The choosers that are open, each with WebKit's request, until the
    // user answers or the web view goes away.
    std::vector<std::unique_ptr<Run>> runs_;
    std::vector<SignalConnection> connections_;
};

}  // namespace orrery::gtk
