// The order in which the shell assembles, starts and ends the application.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>

#include <orrery/config.hpp>
#include <orrery/error.hpp>

namespace vorpel {

// The stack of the thread that constructs the application context.
inline constexpr std::size_t context_thread_stack_size = std::size_t{8} * 1024 * 1024;

using ContextConstruction = std::function<std::expected<orrery::Context, orrery::Error>()>;

// Why no context came back: the thread could not be started (the error is
// the system's reason), or it ran and the construction failed or threw (the
// error is the construction's own text).
struct ContextFailure {
    enum class Stage { thread, construction };
    Stage stage;
    orrery::Error error;
};

// Runs `construct` on a new thread with a stack of `stack_size` bytes and
// waits for it. A construction that fails or throws writes "error: <text>"
// to standard error on that thread.
std::expected<orrery::Context, ContextFailure> construct_on_thread(
    std::size_t stack_size, const ContextConstruction& construct);

// The context from `construct`, run as above. When there is none, writes
// why to standard error and ends the process with status 101: "unable to
// create thread with 8MiB stack: <reason>" when the thread could not be
// started, "failed to create the generated application context" (after the
// construction's own line) when it failed.
orrery::Context context_or_exit(std::size_t stack_size, const ContextConstruction& construct);

// Builder, hooks, context, build, run. Never returns: the process ends with
// status 0 when the last window closes, or 101 on a fatal start-up failure.
[[noreturn]] void run_sequence();

}  // namespace vorpel
