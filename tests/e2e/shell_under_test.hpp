// Which shell binary an end-to-end run drives: the one this build made
// (VORPEL_SHELL_PATH), unless VORPEL_E2E_SHELL names another, such as the
// program installed from the Debian package (tests/package/). How that
// program was installed is then given as VORPEL_E2E_BUNDLE_TYPE. And the
// fixture of the tests that drive it: start it on a page of the production
// host, wait for what the pages report.
#pragma once

#include <e2e/fixture.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#ifndef VORPEL_SHELL_PATH
#error "VORPEL_SHELL_PATH must be defined by the build"
#endif

namespace e2e {

inline std::string shell_path() {
    const char* other = std::getenv("VORPEL_E2E_SHELL");
    return other != nullptr && *other != '\0' ? other : VORPEL_SHELL_PATH;
}

// What `plugin:app|bundle_type` answers in the program under test: null for
// a build tree's.
inline nlohmann::json expected_bundle_type() {
    const char* type = std::getenv("VORPEL_E2E_BUNDLE_TYPE");
    return type != nullptr && *type != '\0' ? nlohmann::json(type) : nlohmann::json(nullptr);
}

// How long the shell may take to show its first page: sanitizer builds start
// slowly on a busy machine.
inline constexpr Duration shell_startup = std::chrono::seconds(60);

// Matches the report of `kind` from a page, from `host` when one is given,
// and only when `also` accepts its JSON when that is given.
inline std::function<bool(const Report&)> page_report(
    std::string kind, std::string host = "", std::function<bool(const nlohmann::json&)> also = {}) {
    return
        [kind = std::move(kind), host = std::move(host), also = std::move(also)](const Report& r) {
            return (host.empty() || r.host == host) && r.string("kind") == kind &&
                   (!also || also(r.json));
        };
}

class ShellTest : public SandboxTest {
  protected:
    // Starts the shell; its start page (the base address "/" of the
    // production host) redirects to `location`: a path on that host or a
    // whole URL.
    Process& start_at(const std::string& location) { return start_at(location, environment()); }
    Process& start_at(const std::string& location, Environment environment) {
        redirect_start_page(location);
        shell_ = &launch({shell_path()}, std::move(environment));
        return *shell_;
    }

    void redirect_start_page(const std::string& location) {
        site().route(hosts().production, "/",
                     Response::make(302, "text/plain", "", {{"Location", location}}));
    }

    // The first report after the first `from` ones that `match` accepts.
    // Throws, with what the site saw and what the shell wrote on standard
    // error, when none comes within `timeout`.
    Report wait(const std::function<bool(const Report&)>& match, Duration timeout = shell_startup,
                std::size_t from = 0) {
        auto report = site().wait_for_report(match, timeout, from);
        if (!report) {
            std::string seen;
            for (const Report& r : site().reports()) seen += r.host + " " + r.text + "\n";
            std::string asked;
            for (const Request& r : site().requests()) {
                if (r.path != "/__report") asked += r.method + " " + r.host + r.path + "\n";
            }
            throw std::runtime_error("no such report; reports so far:\n" + seen +
                                     "other requests so far:\n" + asked + "shell errors:\n" +
                                     (shell_ != nullptr ? shell_->errors() : ""));
        }
        return *report;
    }

    Process* shell_ = nullptr;
};

}  // namespace e2e
