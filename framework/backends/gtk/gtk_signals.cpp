#include "gtk/gtk_signals.hpp"

#include <glib-unix.h>
#include <signal.h>

#include "gtk/gtk_backend.hpp"

namespace orrery::gtk {

TerminationSignals::TerminationSignals(GSourceFunc handler, gpointer data) {
    const int numbers[] = {SIGTERM, SIGINT, SIGHUP};
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        sources_[i] = g_unix_signal_add(numbers[i], handler, data);
    }
}

TerminationSignals::~TerminationSignals() {
    for (const guint source : sources_) g_source_remove(source);
}

// The loop ends as if the last window had closed, so the exit notification
// and the clean-up run and the status is 0.
gboolean GtkBackend::on_termination_signal(gpointer self) {
    static_cast<GtkBackend*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace orrery::gtk
