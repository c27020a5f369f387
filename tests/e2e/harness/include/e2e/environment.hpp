// The sandbox a test runs in, the host names of the test site, and the
// per-test home directory and environment of the program under test.
#pragma once

#include <e2e/process.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// The host names the test site plays. The production host is the shell's
// build setting (VORPEL_PRODUCTION_HOST); the foreign host stands for any site
// that is not the product's.
struct Hosts {
    std::string production;  // e.g. vorpeldovuva.com
    std::string www;         // www. + production
    std::string api;         // api. + production
    std::string foreign;     // elsewhere.test
};
const Hosts& hosts();

// Empty when the process runs inside scripts/e2e/run-in-sandbox.sh with the
// host names above mapped; otherwise what is missing.
std::string check_sandbox();

// A fresh home directory for one run of a program: HOME, the XDG base
// directories (config, data, cache, state, runtime) and a Downloads folder,
// all inside it. Web data, downloads and caches of the program land there and
// can be inspected. The directory is removed when the Home is destroyed,
// unless VORPEL_E2E_KEEP is set.
class Home {
  public:
    // Creates it under $VORPEL_E2E_DIR/homes (the sandbox's private work
    // directory), else under the system's temporary directory.
    static std::expected<Home, std::string> create();

    Home(Home&&) noexcept;
    Home& operator=(Home&&) noexcept;
    ~Home();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path config() const { return path_ / ".config"; }
    std::filesystem::path data() const { return path_ / ".local/share"; }
    std::filesystem::path cache() const { return path_ / ".cache"; }
    std::filesystem::path state() const { return path_ / ".local/state"; }
    std::filesystem::path runtime() const { return path_ / "runtime"; }
    std::filesystem::path downloads() const { return path_ / "Downloads"; }

    // Points HOME and the XDG variables of `environment` here.
    void apply(Environment& environment) const;

  private:
    explicit Home(std::filesystem::path path);
    std::filesystem::path path_;
};

// The environment a program under test runs with: this process's environment
// with DISPLAY set to `display`, the home directory applied, and the settings
// that make the toolkit behave the same on every machine (see the definition
// for each one and why).
Environment program_environment(const std::string& display, const Home& home);
// The same for a Wayland compositor whose socket is at `wayland_display` (an
// absolute path, linked into the home's runtime directory, whose name
// WAYLAND_DISPLAY then gives), GDK_BACKEND=wayland, and no DISPLAY.
Environment wayland_program_environment(const std::string& wayland_display, const Home& home);

}  // namespace e2e
