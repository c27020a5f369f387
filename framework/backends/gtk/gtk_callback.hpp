// Toolkit callbacks. GLib, GTK and WebKit call them from C frames, through
// which an exception must never unwind: every function the backend or the
// web-process extension hands to C is registered as guard<f>, the same
// function behind a catch-all that says what was thrown on standard error
// and returns a safe default (FALSE, null, 0; or the value given after f,
// as in guard<f, TRUE>).
#pragma once

#include <glib.h>

#include <cstdio>
#include <exception>
#include <type_traits>

namespace orrery::gtk {

// Writes "orrery: a toolkit callback threw: <what>" for the exception being
// handled. Call only from inside a catch block.
inline void report_callback_exception() noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orrery: a toolkit callback threw: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "orrery: a toolkit callback threw something not an exception\n");
    }
}

template <auto F, auto... Fallback>
struct Guarded;

template <typename R, typename... Args, R (*F)(Args...), auto... Fallback>
struct Guarded<F, Fallback...> {
    static_assert(sizeof...(Fallback) <= (std::is_void_v<R> ? 0 : 1),
                  "one fallback value at most, and none for a void callback");
    static R call(Args... args) noexcept {
        try {
            return F(args...);
        } catch (...) {
            report_callback_exception();
            if constexpr (!std::is_void_v<R>) return R{Fallback...};
        }
    }
};

// `F` as a C entry point that no exception leaves; `Fallback` is what it
// returns when `F` throws (value-initialised when not given).
template <auto F, auto... Fallback>
inline constexpr auto guard = &Guarded<F, Fallback...>::call;

}  // namespace orrery::gtk
