// The runtime's callbacks run inside the toolkit's C signal handlers, where an
// exception would end the process. Every entry point that calls code of the
// application (hooks, modules, listeners, posted tasks) runs it through
// contain(), which catches, reports on standard error and answers safely.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

namespace orrery::detail {

// Writes "orrery: <where> threw: <what>" for the exception being handled.
// Call only from inside a catch block.
void report_contained_exception(std::string_view where) noexcept;

// Runs `body` and returns its result, or `fallback` when it throws.
template <typename F, typename R = std::invoke_result_t<F&>>
requires(!std::is_void_v<R>) R contain(std::string_view where, R fallback, F&& body)
noexcept {
    try {
        return body();
    } catch (...) {
        report_contained_exception(where);
        return fallback;
    }
}

// Runs `body`; returns false when it threw.
template <typename F>
requires std::is_void_v<std::invoke_result_t<F&>>
bool contain(std::string_view where, F&& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        report_contained_exception(where);
        return false;
    }
}

}  // namespace orrery::detail
