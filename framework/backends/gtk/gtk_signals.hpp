// Termination signals (log-out, kill, Ctrl+C). GLib's Unix signal source does
// the async-signal-safe part (a wake-up of the loop); the handler then runs
// on the loop like any other event.
#pragma once

#include <glib.h>

#include <array>

namespace orrery::gtk {

// Calls `handler(data)` on the main loop for each SIGTERM, SIGINT and SIGHUP
// while this lives.
class TerminationSignals {
  public:
    TerminationSignals(GSourceFunc handler, gpointer data);
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;
    ~TerminationSignals();

  private:
    std::array<guint, 3> sources_{};
};

}  // namespace orrery::gtk
