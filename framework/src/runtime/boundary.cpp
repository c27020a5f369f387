/*
 * Turns the exception being handled into one line on standard error, letting nothing escape while
 * doing so.
 */
#include "runtime/boundary.hpp"

#include <cstdio>
#include <exception>
#include <string>

namespace orrery::detail {

void report_contained_exception(std::string_view where) noexcept {
    const char* what = "an exception that is not a std::exception";
    std::string text;
    try {
        // Rethrows the current exception to learn its type; with none being handled, this would
        // end the process.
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

}  // namespace orrery::detail
