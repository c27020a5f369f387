// Counts of what the runtime holds (windows, resources, page listeners,
// calls awaiting their answer, kept channel bytes, the main loop's sources),
// written to a file every two seconds for long runs that watch for growth.
// Off unless the environment variable ORRERY_DIAGNOSTICS_FILE names the file.
#pragma once

namespace orrery::detail {

struct AppState;
class PageListeners;

// Starts writing the counts when the variable is set; does nothing otherwise.
void start_diagnostics(AppState& app);

// Page listener tables say when they come and go, so that their sizes can be
// summed. Main thread.
void track_page_listeners(const PageListeners* table, bool live);

}  // namespace orrery::detail
