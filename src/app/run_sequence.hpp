// The order in which the shell assembles, starts and ends the application.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include <orrery/config.hpp>

namespace vorpel {

// The stack of the thread that constructs the application context.
inline constexpr std::size_t context_thread_stack_size = std::size_t{8} * 1024 * 1024;

// Runs `construct` on a new thread with a stack of `stack_size` bytes and
// waits for it. The error says why the thread could not be started.
std::expected<std::expected<orrery::Context, std::string>, std::string> construct_on_thread(
    std::size_t stack_size,
    const std::function<std::expected<orrery::Context, std::string>()>& construct);

// Builder, hooks, context, build, run. Never returns: the process ends with
// status 0 when the last window closes, or 101 on a fatal start-up failure.
[[noreturn]] void run_sequence();

}  // namespace vorpel
