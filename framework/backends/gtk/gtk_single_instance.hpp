// One running instance per application identifier and user. The first
// instance holds a lock file and listens on a Unix socket beside it, both in
// the user's runtime folder (XDG_RUNTIME_DIR, private to the user); a later
// start finds the lock taken, asks the first instance over the socket to
// present its windows, and does not start.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "gtk/gtk_ptr.hpp"

namespace orrery::gtk {

class SingleInstance {
  public:
    SingleInstance() = default;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    // Becomes the first instance of `identifier`, or, when another one runs,
    // asks it to present its windows. Returns false in the second case.
    // Where the runtime folder cannot be used, the program runs as it would
    // without this check.
    bool acquire(std::string_view identifier);

  private:
    static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer);

    int lock_fd_ = -1;
    std::string socket_path_;
    GObjectPtr<GSocketService> service_;
    SignalConnection incoming_;
};

}  // namespace orrery::gtk
