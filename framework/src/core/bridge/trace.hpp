// Timeline marks of the command bridge, for the bridge's hop benchmark
// (bench/bridge/trace_bench.sh). Built in only with the CMake option
// VORPEL_BRIDGE_TRACE; otherwise VORPEL_BRIDGE_MARK(point) is nothing.
//
// A mark is the point's name and CLOCK_MONOTONIC in nanoseconds, which is one
// clock for every process on Linux, so the marks of the web process and of
// the UI process fall on one timeline. Marks are kept in a buffer of the
// process's own and written to standard error 512 at a time (the web
// process's standard error is the program's), so that a call pays a clock
// read and a store, not a write: "bridge-trace POINT NANOSECONDS" per line.
// Header-only: both the program and the web-process extension use it.
#pragma once

#ifdef VORPEL_BRIDGE_TRACE
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace orrery::bridge::trace {

struct Mark {
    const char* point;
    std::int64_t ns;
};

struct Buffer {
    static constexpr int size = 512;
    Mark marks[size];
    int count = 0;

    void flush() {
        std::string text;
        text.reserve(static_cast<std::size_t>(count) * 40);
        char line[96];
        for (int i = 0; i < count; ++i) {
            const int n = std::snprintf(line, sizeof line, "bridge-trace %s %lld\n", marks[i].point,
                                        static_cast<long long>(marks[i].ns));
            if (n > 0) text.append(line, static_cast<std::size_t>(n));
        }
        count = 0;
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(2, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ~Buffer() { flush(); }
};

// Marks are taken on the main thread of each process only.
inline void mark(const char* point) {
    static Buffer buffer;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    buffer.marks[buffer.count++] = {point, std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec};
    if (buffer.count == Buffer::size) buffer.flush();
}

}  // namespace orrery::bridge::trace

#define VORPEL_BRIDGE_MARK(point) ::orrery::bridge::trace::mark(point)
#else
#define VORPEL_BRIDGE_MARK(point) ((void)0)
#endif
