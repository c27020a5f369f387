// What the runtime and module tests share: a policy that lets the local page
// call every command of the built-in modules from any window, a window on the
// test address, and one call made as the web extension would deliver it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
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

// Calls `identifier` with `arguments` (JSON text) from `caller`'s page and
// returns the answer, which every call these tests make gets before the
// runtime returns. An unanswered call fails the test.
inline Answer invoke(FakeBackend::Log& log, const Caller& caller, std::string identifier,
                     std::string arguments = "{}", std::vector<Bytes> buffers = {}) {
    std::optional<Answer> answer;
    const std::string name = identifier;
    detail::Invocation invocation{log.launch_key,       std::move(identifier),
                                  std::move(arguments), std::move(buffers),
                                  caller.url,           caller.origin,
                                  caller.document,      [&answer](const Answer& a) { answer = a; }};
    log.windows.at(caller.label).webview_events->on_invoke(std::move(invocation));
    EXPECT_TRUE(answer.has_value()) << name << " was not answered";
    if (!answer) return Answer::failure(name + " was not answered");
    return *answer;
}

}  // namespace orrery::testing
