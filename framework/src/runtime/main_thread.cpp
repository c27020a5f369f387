// The check that the application's calls come from its main thread.
#include <cstdio>
#include <cstdlib>

#include "runtime/state.hpp"

namespace orrery::detail {

#if !defined(NDEBUG) || defined(ORRERY_CHECK_THREADS)
void expect_main_thread(const AppState& app, const char* what) {
    if (app.on_main_thread()) return;
    std::fprintf(stderr, "orrery: %s called off the main thread\n", what);
    std::abort();
}
#endif

}  // namespace orrery::detail
