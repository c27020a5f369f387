// What the runtime and module tests share: a policy that lets the local page
// call every command of the built-in modules from any window, a window on the
// test address, and one call made as the web extension would deliver it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_backend.hpp"
#include "orrery/app.hpp"
#include "runtime/state.hpp"

namespace orrery::testing {

// Every command of every built-in module, for the local page in any window.
inline AccessPolicy grant_all() {
    AccessPolicy policy;
    for (const auto& module : builtin_modules()) {
        for (const CommandSpec& command : module->commands()) {
            std::vector<CommandGrant> grants;
            grants.push_back(CommandGrant{GrantContext::local(), {LabelPattern("*")}, {}, {}});
            policy.allowed_commands.emplace(
                "plugin:" + std::string(module->name()) + "|" + std::string(command.name),
                std::move(grants));
        }
    }
    return policy;
}

// A window that loads https://app.example/; with `create` false the
// application makes it itself.
inline WindowConfig window(std::string label, bool create = true) {
    WindowConfig config;
    config.label = std::move(label);
    config.create = create;
    config.url = WindowUrl::external(*Url::parse("https://app.example/"));
    return config;
}

// The document a call comes from.
struct Caller {
    std::string label = "main";
    std::string url = "https://app.example/";
    std::string origin = "https://app.example";
    std::uint64_t document = 1;
};

// Runs the first task posted without a delay; false when there is none.
inline bool run_posted_task(FakeBackend::Log& log) {
    std::function<void()> task;
    {
        const std::lock_guard lock(log.tasks_mutex);
        const auto found = std::ranges::find_if(
            log.tasks, [](const auto& posted) { return posted.first.count() == 0; });
        if (found == log.tasks.end()) return false;
        task = std::move(found->second);
        log.tasks.erase(found);
    }
    task();
    return true;
}

// Runs posted tasks, as the main loop would, until `done` says so or 30 s
// have passed (work on another thread posts its result when it ends).
inline bool run_posted_tasks_until(FakeBackend::Log& log, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (run_posted_task(log)) continue;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Makes the call as invoke() does; its answer, when it comes.
inline std::shared_ptr<std::optional<Answer>> start_call(FakeBackend::Log& log,
                                                         const Caller& caller,
                                                         std::string identifier,
                                                         std::string arguments = "{}",
                                                         std::vector<Bytes> buffers = {}) {
    auto answer = std::make_shared<std::optional<Answer>>();
    detail::Invocation invocation{log.launch_key,       std::move(identifier),
                                  std::move(arguments), std::move(buffers),
                                  caller.url,           caller.origin,
                                  caller.document,      [answer](const Answer& a) { *answer = a; }};
    log.windows.at(caller.label).webview_events->on_invoke(std::move(invocation));
    return answer;
}

// Calls `identifier` with `arguments` (JSON text) from `caller`'s page and
// returns the answer. A call that is not answered before the runtime returns
// (an image decoded on another thread) is waited for, running posted tasks
// as the main loop would; one never answered fails the test.
inline Answer invoke(FakeBackend::Log& log, const Caller& caller, std::string identifier,
                     std::string arguments = "{}", std::vector<Bytes> buffers = {}) {
    const std::string name = identifier;
    const auto answer =
        start_call(log, caller, std::move(identifier), std::move(arguments), std::move(buffers));
    if (!*answer) run_posted_tasks_until(log, [&] { return answer->has_value(); });
    EXPECT_TRUE(answer->has_value()) << name << " was not answered";
    if (!*answer) return Answer::failure(name + " was not answered");
    return **answer;
}

}  // namespace orrery::testing
