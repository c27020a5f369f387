// Reads what a program shows through AT-SPI, once, and prints it as JSON:
// {"value": ...} or {"error": "..."}. The end-to-end tests run it for every
// reading (accessibility.hpp says why).
//
//   a11y_probe BUS menu-bar PID MIN_MENUS TIMEOUT_MS
//   a11y_probe BUS choose PID TIMEOUT_MS TITLE...
//   a11y_probe BUS windows PID
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "accessibility.hpp"

namespace {

template <typename T>
int print(const std::expected<T, std::string>& result, const nlohmann::json& value) {
    const nlohmann::json answer =
        result ? nlohmann::json{{"value", value}} : nlohmann::json{{"error", result.error()}};
    std::puts(answer.dump().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace e2e::a11y;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto usage = [] {
        std::fputs("usage: a11y_probe BUS (menu-bar PID MIN TIMEOUT_MS | choose PID TIMEOUT_MS "
                   "TITLE... | windows PID)\n",
                   stderr);
        return 2;
    };
    if (args.size() < 3) return usage();
    if (auto connected = connect(args[0]); !connected) {
        return print(connected, nullptr);
    }
    const auto pid = static_cast<pid_t>(std::stol(args[2]));
    if (args[1] == "menu-bar" && args.size() == 5) {
        const auto bar = menu_bar(pid, std::stoi(args[3]), Duration(std::stol(args[4])));
        return print(bar, bar ? nlohmann::json(*bar) : nlohmann::json());
    }
    if (args[1] == "choose" && args.size() >= 5) {
        const std::vector<std::string> path(args.begin() + 4, args.end());
        return print(choose(pid, path, Duration(std::stol(args[3]))), nullptr);
    }
    if (args[1] == "windows" && args.size() == 3) {
        const auto found = windows(pid);
        return print(found, found ? nlohmann::json(*found) : nlohmann::json());
    }
    return usage();
}
