#include "runtime/boundary.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "runtime/state.hpp"

namespace orrery::detail {

void report_contained_exception(std::string_view where) noexcept {
    const char* what = "an exception that is not a std::exception";
    std::string text;
    try {
        throw;
    } catch (const std::exception& e) {
        try {
            text = e.what();
            what = text.c_str();
        } catch (...) {
            what = "an exception whose text could not be read";
        }
    } catch (...) {
        what = "an exception that is not a std::exception";
    }
    std::fprintf(stderr, "orrery: %.*s threw: %s\n", static_cast<int>(where.size()), where.data(),
                 what);
}

#if !defined(NDEBUG) || defined(ORRERY_CHECK_THREADS)
void expect_main_thread(const AppState& app, const char* what) {
    if (app.on_main_thread()) return;
    std::fprintf(stderr, "orrery: %s called off the main thread\n", what);
    std::abort();
}
#endif

}  // namespace orrery::detail
