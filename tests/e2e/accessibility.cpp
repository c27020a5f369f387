/*
 * Reads and drives a program's accessibility tree by starting a separate probe process for each
 * request. The public functions turn their arguments into a command line, and the shared helper
 * runs it, parses the JSON answer and passes on its value or its error. The bus address is kept
 * for the whole process, so connect must come before the other calls.
 */
#include "accessibility.hpp"

#include <e2e/process.hpp>

#include <string>

#ifndef A11Y_PROBE_PATH
#error "A11Y_PROBE_PATH must be defined by the build"
#endif

namespace e2e::a11y {
namespace {

// Constructed on first use and shared by all callers; empty means that connect has not been
// called.
std::string& bus() {
    static std::string address;
    return address;
}

// Runs a11y_probe with `args` on the bus and gives the "value" of what it
// printed, or its "error".
std::expected<nlohmann::json, std::string> probe(std::vector<std::string> args,
                                                 Duration timeout) {
    if (bus().empty()) return std::unexpected("not connected to a session bus");
    SpawnOptions options;
    options.argv = {A11Y_PROBE_PATH, bus()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // What libatspi leaves allocated at exit is not this test's concern.
    options.environment.set("ASAN_OPTIONS", "detect_leaks=0:intercept_tls_get_addr=0");
    auto process = Process::spawn(std::move(options));
    if (!process) return std::unexpected("a11y_probe: " + process.error());
    // The probe gets the plain timeout itself, so the extra 30 seconds let it report its own error
    // first: 5 seconds there means 35 here.
    const auto status = process->wait(timeout + std::chrono::seconds(30));
    if (!status) {
        process->kill_tree();
        return std::unexpected("a11y_probe did not end\n" + process->errors());
    }
    // Without exceptions, unparsable output becomes a discarded value. That is not an object, so a
    // crashed probe ends in the branch below with its status and error output.
    const nlohmann::json answer =
        nlohmann::json::parse(process->output(), nullptr, /*allow_exceptions=*/false);
    if (!answer.is_object()) {
        return std::unexpected("a11y_probe ended with " + status->describe() + ":\n" +
                               process->errors());
    }
    if (answer.contains("error")) return std::unexpected(answer.at("error").get<std::string>());
    return answer.at("value");
}

}  // namespace

// Stores the address without trying it, so a wrong one surfaces as an error from the first
// request.
std::expected<void, std::string> connect(const std::string& bus_address) {
    bus() = bus_address;
    return {};
}

std::expected<Node, std::string> menu_bar(pid_t pid, int min_menus, Duration timeout) {
    auto value = probe({"menu-bar", std::to_string(pid), std::to_string(min_menus),
                        std::to_string(timeout.count())},
                       timeout);
    if (!value) return std::unexpected(value.error());
    return value->get<Node>();
}

std::expected<void, std::string> choose(pid_t pid, const std::vector<std::string>& path,
                                        Duration timeout) {
    std::vector<std::string> args = {"choose", std::to_string(pid),
                                     std::to_string(timeout.count())};
    // Titles go last because the probe takes all remaining arguments as the menu path.
    args.insert(args.end(), path.begin(), path.end());
    auto value = probe(std::move(args), timeout);
    if (!value) return std::unexpected(value.error());
    return {};
}

std::expected<std::vector<Node>, std::string> windows(pid_t pid) {
    // This request takes no timeout of its own, which leaves the 30-second margin as its limit.
    auto value = probe({"windows", std::to_string(pid)}, Duration(0));
    if (!value) return std::unexpected(value.error());
    return value->get<std::vector<Node>>();
}

}  // namespace e2e::a11y
