#include "e2e/environment.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#ifndef E2E_PRODUCTION_HOST
#error "E2E_PRODUCTION_HOST must be defined by the build"
#endif
#ifndef E2E_FOREIGN_HOST
#error "E2E_FOREIGN_HOST must be defined by the build"
#endif
#ifndef E2E_LSAN_SUPPRESSIONS
#error "E2E_LSAN_SUPPRESSIONS must be defined by the build"
#endif

namespace e2e {

const Hosts& hosts() {
    static const Hosts value{.production = E2E_PRODUCTION_HOST,
                             .www = std::string("www.") + E2E_PRODUCTION_HOST,
                             .api = std::string("api.") + E2E_PRODUCTION_HOST,
                             .foreign = E2E_FOREIGN_HOST};
    return value;
}

std::string check_sandbox() {
    const char* marker = std::getenv("VORPEL_E2E_SANDBOX");
    if (marker == nullptr || std::string_view(marker) != "1") {
        return "not in the test sandbox: run the test through scripts/e2e/run-in-sandbox.sh "
               "(ctest does)";
    }
    const char* mapped = std::getenv("VORPEL_E2E_HOSTS");
    std::istringstream names(mapped != nullptr ? mapped : "");
    std::vector<std::string> known{std::istream_iterator<std::string>(names),
                                   std::istream_iterator<std::string>()};
    std::string missing;
    for (const auto* host : {&hosts().production, &hosts().www, &hosts().api, &hosts().foreign}) {
        if (std::find(known.begin(), known.end(), *host) == known.end()) missing += " " + *host;
    }
    if (!missing.empty()) {
        return "the sandbox does not map" + missing +
               "; give run-in-sandbox.sh the same --production-host and --foreign-host as the "
               "build";
    }
    return {};
}

// ----------------------------------------------------------------------- Home

Home::Home(std::filesystem::path path) : path_(std::move(path)) {}

Home::Home(Home&& other) noexcept : path_(std::exchange(other.path_, {})) {}

Home& Home::operator=(Home&& other) noexcept {
    if (this != &other) {
        Home old(std::move(*this));
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

Home::~Home() {
    if (path_.empty() || std::getenv("VORPEL_E2E_KEEP") != nullptr) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::expected<Home, std::string> Home::create() {
    std::filesystem::path base;
    if (const char* work = std::getenv("VORPEL_E2E_DIR"); work != nullptr && *work != '\0') {
        base = std::filesystem::path(work) / "homes";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    std::error_code error;
    std::filesystem::create_directories(base, error);
    std::string pattern = (base / "home.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected("cannot create a home under " + base.string() + ": " +
                               std::strerror(errno));
    }
    Home home{std::filesystem::path(pattern)};
    for (const auto& dir : {home.config(), home.data(), home.cache(), home.state(), home.runtime(),
                            home.downloads()}) {
        std::filesystem::create_directories(dir, error);
        if (error) return std::unexpected("cannot create " + dir.string() + ": " + error.message());
    }
    // XDG_RUNTIME_DIR must belong to the user alone, or GLib complains.
    chmod(home.runtime().c_str(), 0700);
    // Without this file GLib knows no download directory.
    std::ofstream dirs(home.config() / "user-dirs.dirs");
    dirs << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    if (!dirs) return std::unexpected("cannot write user-dirs.dirs in " + home.config().string());
    return home;
}

void Home::apply(Environment& environment) const {
    environment.set("HOME", path_.string())
        .set("XDG_CONFIG_HOME", config().string())
        .set("XDG_DATA_HOME", data().string())
        .set("XDG_CACHE_HOME", cache().string())
        .set("XDG_STATE_HOME", state().string())
        .set("XDG_RUNTIME_DIR", runtime().string());
}

// ---------------------------------------------------------------- environment

namespace {

// Adds option=value to a sanitizer's colon-separated option list.
void add_option(Environment& environment, std::string_view variable, std::string_view option) {
    const auto current = environment.get(variable);
    environment.set(variable, current && !current->empty() ? *current + ":" + std::string(option)
                                                           : std::string(option));
}

}  // namespace

namespace {

// What every program under test gets, whichever its display.
Environment toolkit_environment(const Home& home) {
    Environment environment = Environment::current();
    home.apply(environment);
    const std::string runtime = home.runtime().string();
    environment
        .unset("XAUTHORITY")
        // No D-Bus: nothing listens at these addresses, so every bus request
        // fails at once. Left unset, GLib would try the machine's system bus
        // and start a session bus of its own (dbus-launch), and a session bus
        // starts the accessibility services, which outlive the program.
        .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus")
        .set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + runtime + "/system_bus_socket")
        // No GTK accessibility bridge, which wants the AT-SPI bus. (GTK_A11Y
        // is GTK 4's name for the same.)
        .set("NO_AT_BRIDGE", "1")
        .set("GTK_A11Y", "none")
        // Settings from memory, not dconf: no daemon, no files outside HOME.
        .set("GSETTINGS_BACKEND", "memory")
        // The same texts and formats on every machine.
        .set("LANG", "C.UTF-8")
        .unset("LC_ALL")
        .unset("LANGUAGE");
    // For programs built with the sanitizers: see lsan-toolkit.supp, and
    // site.cpp for intercept_tls_get_addr. Programs without them ignore this.
    add_option(environment, "ASAN_OPTIONS", "intercept_tls_get_addr=0");
    add_option(environment, "LSAN_OPTIONS",
               "suppressions=" E2E_LSAN_SUPPRESSIONS ":print_suppressions=0");
    return environment;
}

}  // namespace

Environment program_environment(const std::string& display, const Home& home) {
    Environment environment = toolkit_environment(home);
    environment
        .set("DISPLAY", display)
        // Only the X display: the harness reads windows through Xlib.
        .set("GDK_BACKEND", "x11")
        .unset("WAYLAND_DISPLAY");
    return environment;
}

Environment wayland_program_environment(const std::string& wayland_display, const Home& home) {
    Environment environment = toolkit_environment(home);
    // The program keeps the home's own XDG_RUNTIME_DIR; the compositor's
    // socket is linked into it. (WebKit's web process does not take an
    // absolute path in WAYLAND_DISPLAY.)
    const auto link = home.runtime() / "wayland-e2e";
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(wayland_display, link, ignored);
    environment
        .set("WAYLAND_DISPLAY", link.filename().string())
        // Only Wayland: no X display to fall back on.
        .set("GDK_BACKEND", "wayland")
        .unset("DISPLAY");
    return environment;
}

}  // namespace e2e
