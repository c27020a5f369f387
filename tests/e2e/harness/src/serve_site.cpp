// serve_site: the end-to-end tests' HTTPS site as a program of its own, for
// showing a program on a bundled demo site inside the sandbox:
//
//   scripts/e2e/run-in-sandbox.sh --keep-display --serve DIR --server serve_site -- PROGRAM
//
// It serves each subdirectory of --root on the host it is named after (and
// any --dir HOST=DIR), with the harness paths /__harness.js and /__report on
// every host, until SIGINT or SIGTERM.
#include <e2e/site.hpp>

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Each call is followed by exit status 2, which tells a wrong command line apart from a site that
// failed to start, status 1.
void usage() {
    std::cerr << "usage: serve_site [--root DIR] [--dir HOST=DIR]... [--port N] [--http-port N]\n"
                 "                  [--cert PEM --key PEM] [--ready-fd FD] [--log]\n"
                 "Serves each subdirectory of --root on https://<its name>/ until SIGINT or "
                 "SIGTERM.\n"
                 "--ready-fd FD: write \"ready\\n\" to FD once listening. --log: print every "
                 "request and report.\n";
}

// The comparison with the end of the text rejects trailing characters, so "80x" gives nullopt, as
// do an empty string and a value too large for int. "-1" parses, and the test for a negative value
// turns it away.
std::optional<int> number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    e2e::SiteOptions options;
    std::vector<std::pair<std::string, std::string>> directories;
    std::string root;
    std::optional<int> ready_fd;
    bool log = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that comes last without its value fails this test and ends in the final else,
        // so a lone "--port" prints the usage and argv is not read past its end.
        const bool has_value = i + 1 < argc;
        if (arg == "--log") {
            log = true;
        } else if (arg == "--root" && has_value) {
            root = argv[++i];
        } else if (arg == "--dir" && has_value) {
            const std::string_view pair = argv[++i];
            // Only the first '=' splits, so "a.test=/srv/x=y" means host a.test and directory
            // /srv/x=y. An empty host is refused.
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos || equals == 0) {
                usage();
                return 2;
            }
            directories.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        } else if ((arg == "--port" || arg == "--http-port") && has_value) {
            const auto port = number(argv[++i]);
            // The range check keeps the casts below from wrapping: 65536 would become port 0.
            if (!port || *port > 65535) {
                usage();
                return 2;
            }
            if (arg == "--port") {
                options.https_port = static_cast<std::uint16_t>(*port);
            } else {
                options.http_port = static_cast<std::uint16_t>(*port);
            }
        } else if (arg == "--cert" && has_value) {
            options.certificate_file = argv[++i];
        } else if (arg == "--key" && has_value) {
            options.key_file = argv[++i];
        } else if (arg == "--ready-fd" && has_value) {
            ready_fd = number(argv[++i]);
            if (!ready_fd) {
                usage();
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }
    if (root.empty() && directories.empty()) {
        usage();
        return 2;
    }

    // The signals are blocked before the server thread starts, so that it
    // inherits the mask and only the main thread takes them, in sigtimedwait.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // Returns once the listeners are up or have failed, so nothing after this point has to wait
    // for the server.
    auto site = e2e::Site::start(options);
    if (!site) {
        std::cerr << "serve_site: " << site.error() << "\n";
        return 1;
    }
    // The root goes first because a later registration replaces an earlier one for the same host,
    // so --dir HOST=DIR wins over a subdirectory of the same name.
    if (!root.empty()) site->serve_root(root);
    for (auto& [host, directory] : directories) site->serve_directory(host, directory);

    // This follows the registrations, so whoever reads "ready" finds the directories in place. A
    // failed write is reported but does not stop the site.
    if (ready_fd) {
        constexpr std::string_view ready = "ready\n";
        if (::write(*ready_fd, ready.data(), ready.size()) < 0) {
            std::cerr << "serve_site: cannot write to --ready-fd: " << std::strerror(errno) << "\n";
        }
        ::close(*ready_fd);
    }

    // The site's logs only grow and keep their order, so an index is enough to remember what has
    // been printed.
    std::size_t requests_seen = 0;
    std::size_t reports_seen = 0;
    const timespec tick{0, 200'000'000};
    for (;;) {
        // Gives the signal's number, or -1 when the 200 ms tick runs out, which lets the loop
        // print new entries without waiting for a signal. The log is printed before the signal is
        // examined, so entries that came in during the last tick still appear.
        const int signal = sigtimedwait(&stop, nullptr, &tick);
        if (log) {
            const auto requests = site->requests();
            for (; requests_seen < requests.size(); ++requests_seen) {
                const auto& r = requests[requests_seen];
                std::cout << r.method << " https://" << r.host << r.path
                          << (r.query.empty() ? "" : "?") << r.query << "\n";
            }
            const auto reports = site->reports();
            for (; reports_seen < reports.size(); ++reports_seen) {
                std::cout << "report from " << reports[reports_seen].origin << ": "
                          << reports[reports_seen].text << "\n";
            }
            std::cout.flush();
        }
        if (signal == SIGINT || signal == SIGTERM) break;
    }
    // Leaving main destroys the site, which stops its loop and joins the server thread.
    return 0;
}
