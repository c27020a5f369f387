// startup_bench: whole-process start-up time and memory of a program under
// test against the floor, a bare WebKitGTK program (bare_webkit). Runs inside
// scripts/e2e/run-in-sandbox.sh; see README.md beside this file.
//
//   startup_bench [--runs N] [--warmup N] [--settle MS] [--timeout S] [--csv FILE]
//                 -- FLOOR [ARG...] -- PROGRAM [ARG...]
//
// Both programs load https://<production host>/ from the test site: the URL
// replaces an argument "{url}", or is appended when there is none (the shell
// ignores its arguments and loads that address anyway). The runs alternate,
// floor and program in turn, in ABBA order so that neither always goes first.
//
// Per run:
//   start to load  from just before spawning to the arrival at the site of the
//                  report the page sends at its load event (the report's own
//                  latency is the same for both programs);
//   peak memory    after the load and a settling pause, just before the
//                  window is closed: the sum over the program and all its
//                  descendants of VmHWM (each process's peak resident set),
//                  and of Pss (resident memory with shared pages divided
//                  among the processes sharing them) and VmRSS at that moment;
//   close to exit  from the close request (WM_DELETE_WINDOW) to the exit.
#include <e2e/display.hpp>
#include <e2e/environment.hpp>
#include <e2e/process.hpp>
#include <e2e/site.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs a floor program and a program under test in alternation, each against a local site serving
// this page, and prints medians and minima of load time, memory and shutdown time. main parses the
// options and the two commands, starts the display and the site, and hands them to Bench, whose
// run carries one process from spawn to exit and returns a Sample or an error text. Samples and
// failures are kept in pairs indexed 0 for the floor and 1 for the program. Warm-up runs go
// through the same path but are neither recorded nor counted as failures.
constexpr std::string_view page = R"html(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>Start-up benchmark</title>
<script src="/__harness.js"></script>
</head>
<body>
<p>Start-up benchmark page.</p>
<script>
  addEventListener('load', () => report({ event: 'load', href: location.href }));
</script>
</body>
</html>
)html";

// Defaults that main overwrites from the command line. It refuses 0 for the runs and the timeout
// but accepts it for the warm-up and the settling pause.
struct Options {
    int runs = 10;
    int warmup = 1;
    e2e::Duration settle = 500ms;
    // Applied twice in a run, separately: to the wait for the load report and to the wait for the
    // exit after the close.
    e2e::Duration timeout = 30s;
    // Empty means that no CSV file is opened.
    std::string csv;
};

// One program to measure. argv[0] must exist before program_name reads it, which main ensures by
// refusing an empty command.
struct Command {
    std::string label;
    std::vector<std::string> argv;
};

// The figures of one successful run. A failed run yields an error text instead, so a half-filled
// Sample never reaches the medians.
struct Sample {
    double load_ms = 0;
    double hwm_mib = 0;
    double pss_mib = 0;
    double rss_mib = 0;
    double close_ms = 0;
    // Counts the program itself as well as its descendants.
    int processes = 0;
};

// One process's figures. memory_of fills this by position, so the order here (peak, resident,
// proportional) must match its initialiser; Sample lists the last two the other way round.
struct Memory {
    long hwm_kib = 0;
    long rss_kib = 0;
    long pss_kib = 0;
};

// The value in kB of the line "Name:   123 kB" in a /proc file, or 0.
long kib_field(const std::string& file, std::string_view name) {
    // A file that cannot be opened, as when the process has already ended, gives no lines, and the
    // result is 0.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The colon must follow the name directly, so "Pss" matches "Pss:" but not "Pss_Anon:".
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            // strtol skips the padding after the colon and stops at the space before "kB".
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return 0;
}

// A process that ends between being listed and being read here adds zeros to the sums instead of
// failing the run.
Memory memory_of(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    return {kib_field(base + "/status", "VmHWM"), kib_field(base + "/status", "VmRSS"),
            kib_field(base + "/smaps_rollup", "Pss")};
}

// Only an argument that equals "{url}" as a whole is replaced, and each such argument is. With
// "--open={url}" nothing matches, so that text stays as it is and the URL is added at the end.
std::vector<std::string> with_url(const std::vector<std::string>& argv, const std::string& url) {
    std::vector<std::string> result = argv;
    bool placed = false;
    for (auto& arg : result) {
        if (arg == "{url}") {
            arg = url;
            placed = true;
        }
    }
    if (!placed) result.push_back(url);
    return result;
}

// Keeps references to the site, the display and the X11 connection, so all three must outlive it;
// main declares them first. The options are its own copy.
class Bench {
  public:
    Bench(e2e::Site& site, e2e::Xvfb& xvfb, e2e::X11& x11, Options options)
        : site_(site), xvfb_(xvfb), x11_(x11), options_(std::move(options)) {}

    std::expected<Sample, std::string> run(const Command& command) {
        // Whatever a failed run before this one left behind must not be
        // counted against this one.
        e2e::kill_stray_processes();
        auto home = e2e::Home::create();
        if (!home) return std::unexpected(home.error());
        e2e::SpawnOptions spawn;
        spawn.argv = with_url(command.argv, url());
        spawn.environment = e2e::program_environment(xvfb_.display(), *home);

        // Taken before the spawn, so that the wait below passes over load reports from earlier
        // runs.
        const auto mark = site_.report_count();
        // Read before the spawn, so the cost of creating the process is part of the load time.
        const auto start = e2e::Clock::now();
        auto process = e2e::Process::spawn(std::move(spawn));
        if (!process) return std::unexpected(process.error());

        Sample sample;
        const auto load =
            site_.wait_for_report(e2e::field_is("event", "load"), options_.timeout, mark);
        if (!load) return std::unexpected("no load report" + ending(*process));
        // Uses the time the site received the report, not the time this thread woke up to see it.
        sample.load_ms = milliseconds(load->received - start);

        // The window's id is needed for the close request later. Looking for it after the load
        // keeps the search out of the load time.
        auto window = x11_.wait_for_window(e2e::WindowQuery::of_pid(process->pid()), 10s);
        if (!window) return std::unexpected(window.error() + ending(*process));
        std::this_thread::sleep_for(options_.settle);

        // The list of descendants lacks the program itself, so it is added by hand; of that entry
        // only the pid is used below.
        auto tree = process->descendants();
        tree.push_back(
            {.pid = process->pid(), .parent = 0, .state = 'R', .name = "", .command_line = ""});
        for (const auto& p : tree) {
            const Memory m = memory_of(p.pid);
            // Converts KiB to MiB: 204800 kB adds 200. Pages shared by several processes are
            // counted once for each of them in this sum and in the resident one, but not in the
            // Pss sum.
            sample.hwm_mib += static_cast<double>(m.hwm_kib) / 1024;
            sample.rss_mib += static_cast<double>(m.rss_kib) / 1024;
            sample.pss_mib += static_cast<double>(m.pss_kib) / 1024;
        }
        sample.processes = static_cast<int>(tree.size());

        // Read before the request is sent, so sending it is part of the closing time.
        const auto close = e2e::Clock::now();
        if (!x11_.close(window->id)) return std::unexpected("cannot close the window");
        const auto status = process->wait(options_.timeout);
        if (!status) return std::unexpected("still running after its window was closed");
        sample.close_ms = milliseconds(e2e::Clock::now() - close);
        // A program that loads and closes but ends with a failure status is a failed run, and its
        // timings are dropped.
        if (!status->success()) return std::unexpected("ended with " + status->describe());

        // Helpers may outlive the program for a moment, hence the grace of 5 seconds. Any still
        // there after that fail the run and are killed.
        const auto left = e2e::wait_no_stray_processes(5s);
        if (!left.empty()) {
            e2e::kill_stray_processes();
            return std::unexpected("processes left behind:\n" + e2e::describe(left));
        }
        return sample;
    }

    // Must name the same host and path that main routes to the page, or no load report would
    // arrive.
    std::string url() const { return e2e::https_url(e2e::hosts().production); }

  private:
    static double milliseconds(e2e::Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    }

    // Does more than build text: it kills the program with its descendants and any strays, so it
    // is only for paths that give the run up. At most the last 2000 bytes of standard error are
    // kept.
    static std::string ending(e2e::Process& process) {
        process.kill_tree();
        e2e::kill_stray_processes();
        const std::string errors = process.errors();
        return "; its standard error ends:\n" +
               (errors.size() > 2000 ? errors.substr(errors.size() - 2000) : errors);
    }

    e2e::Site& site_;
    e2e::Xvfb& xvfb_;
    e2e::X11& x11_;
    Options options_;
};

// Takes a copy, so sorting leaves the caller's order alone. For 3, 1, 2, 10 the middle pair is 2
// and 3, giving 2.5. No values give NaN, which format prints as "-".
double median(std::vector<double> values) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string format(double value, int decimals) {
    if (std::isnan(value)) return "-";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

void usage() {
    std::cerr
        << "usage: startup_bench [--runs N] [--warmup N] [--settle MS] [--timeout S] [--csv FILE]\n"
           "                     -- FLOOR [ARG...] -- PROGRAM [ARG...]\n"
           "Run it inside scripts/e2e/run-in-sandbox.sh. The start URL replaces an argument\n"
           "\"{url}\", or is appended.\n";
}

// Accepts only a whole, non-negative decimal number that fits an int: "12" passes, while "",
// "12x", "-1" and an overflowing value give nothing.
std::optional<int> number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// For "/usr/bin/foo" the last slash is at 8, so the name starts at 9. Without a slash, rfind gives
// npos, and adding 1 wraps to 0, which keeps the whole string.
std::string program_name(const std::vector<std::string>& argv) {
    return argv[0].substr(argv[0].rfind('/') + 1);
}

}  // namespace

// Ends with 2 for wrong usage, 1 when the surroundings cannot be set up or a measured run failed,
// and 0 otherwise.
int main(int argc, char** argv) {
    Options options;
    std::vector<Command> commands;
    int i = 1;
    for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        // Each option takes a value, so it is consumed and parsed before the option is known. A
        // file name for --csv usually is no number, which is why that option is handled before the
        // check.
        const auto value = number(argv[++i]);
        if (arg == "--csv") {
            options.csv = argv[i];
            continue;
        }
        if (!value) {
            usage();
            return 2;
        }
        // A value out of range, such as --runs 0, fails this condition and falls through to the
        // usage message at the end of the chain.
        if (arg == "--runs" && *value >= 1) {
            options.runs = *value;
        } else if (arg == "--warmup") {
            options.warmup = *value;
        } else if (arg == "--settle") {
            options.settle = e2e::Duration(*value);
        } else if (arg == "--timeout" && *value >= 1) {
            options.timeout = std::chrono::seconds(*value);
        } else {
            usage();
            return 2;
        }
    }
    // The option loop stopped at the first "--" or at the end, so the first argument seen here
    // opens a command and back() has one to refer to. A further "--" inside a program's own
    // arguments would open a third command, which the check below refuses.
    for (; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") {
            commands.emplace_back();
        } else {
            commands.back().argv.emplace_back(argv[i]);
        }
    }
    if (commands.size() != 2 || commands[0].argv.empty() || commands[1].argv.empty()) {
        usage();
        return 2;
    }
    commands[0].label = "floor (" + program_name(commands[0].argv) + ")";
    commands[1].label = "program (" + program_name(commands[1].argv) + ")";

    if (const std::string problem = e2e::check_sandbox(); !problem.empty()) {
        std::cerr << "startup_bench: " << problem << "\n";
        return 1;
    }
    auto xvfb = e2e::Xvfb::start();
    if (!xvfb) {
        std::cerr << "startup_bench: " << xvfb.error() << "\n";
        return 1;
    }
    auto x11 = e2e::X11::connect(xvfb->display());
    auto site = e2e::Site::start();
    if (!x11 || !site) {
        std::cerr << "startup_bench: " << (x11 ? site.error() : x11.error()) << "\n";
        return 1;
    }
    site->route(e2e::hosts().production, "/", e2e::Response::html(std::string(page)));

    Bench bench(*site, *xvfb, *x11, options);
    std::cerr << "start URL " << bench.url() << "; " << options.warmup << " warm-up and "
              << options.runs << " measured runs of each program\n";

    std::vector<Sample> samples[2];
    // Warm-up failures are printed but not counted here, so they do not affect the exit status.
    int failures[2] = {0, 0};
    std::ofstream csv;
    if (!options.csv.empty()) {
        csv.open(options.csv);
        csv << "program,run,load_ms,hwm_mib,pss_mib,rss_mib,close_ms,processes\n";
    }
    // Warm-up rounds come first in the same sequence. With one warm-up, the first measured round
    // is round 1, so the program starts it.
    const int rounds = options.warmup + options.runs;
    for (int round = 0; round < rounds; ++round) {
        const bool warmup = round < options.warmup;
        // ABBA: the floor goes first in even rounds, the program in odd ones.
        for (int k = 0; k < 2; ++k) {
            const int which = round % 2 == 0 ? k : 1 - k;
            auto sample = bench.run(commands[which]);
            std::cerr << (warmup ? "warm-up " : "run ")
                      << (warmup ? round + 1 : round - options.warmup + 1) << " "
                      << commands[which].label << ": ";
            if (!sample) {
                std::cerr << "FAILED: " << sample.error() << "\n";
                if (!warmup) ++failures[which];
                continue;
            }
            std::cerr << format(sample->load_ms, 0) << " ms to load, " << format(sample->hwm_mib, 1)
                      << " MiB peak (sum of VmHWM), " << format(sample->pss_mib, 1) << " MiB PSS, "
                      << sample->processes << " processes\n";
            if (warmup) continue;
            samples[which].push_back(*sample);
            if (csv) {
                csv << (which == 0 ? "floor" : "program") << "," << round - options.warmup + 1
                    << "," << sample->load_ms << "," << sample->hwm_mib << "," << sample->pss_mib
                    << "," << sample->rss_mib << "," << sample->close_ms << "," << sample->processes
                    << "\n";
            }
        }
    }

    // The pointer to member lets one loop compute and print each figure of Sample; a new figure
    // needs only a new row.
    struct Row {
        std::string name;
        double Sample::*field;
        int decimals;
    };
    const std::vector<Row> rows = {
        {"start to load event (ms)", &Sample::load_ms, 0},
        {"peak memory, sum of VmHWM (MiB)", &Sample::hwm_mib, 1},
        {"PSS after load (MiB)", &Sample::pss_mib, 1},
        {"RSS after load, sum (MiB)", &Sample::rss_mib, 1},
        {"close to exit (ms)", &Sample::close_ms, 0},
    };
    std::printf("\nmedians of %zu floor and %zu program runs (%d and %d failed)\n",
                samples[0].size(), samples[1].size(), failures[0], failures[1]);
    std::printf("%-34s %10s %10s %7s %10s %10s\n", "", "floor", "program", "ratio", "floor",
                "program");
    std::printf("%-34s %10s %10s %7s %10s %10s\n", "", "median", "median", "", "min", "min");
    for (const auto& row : rows) {
        std::vector<double> values[2];
        for (int which = 0; which < 2; ++which) {
            for (const auto& s : samples[which]) values[which].push_back(s.*row.field);
        }
        const double floor = median(values[0]);
        const double program = median(values[1]);
        auto least = [](const std::vector<double>& v) {
            return v.empty() ? std::nan("") : *std::min_element(v.begin(), v.end());
        };
        // The ratio is program over floor, so 1.50 means half as much again. When either side has
        // no samples its median is NaN, the division keeps it, and the cell shows "-".
        std::printf("%-34s %10s %10s %7s %10s %10s\n", row.name.c_str(),
                    format(floor, row.decimals).c_str(), format(program, row.decimals).c_str(),
                    format(program / floor, 2).c_str(),
                    format(least(values[0]), row.decimals).c_str(),
                    format(least(values[1]), row.decimals).c_str());
    }
    std::printf("floor:   %s\nprogram: %s\n", commands[0].label.c_str(), commands[1].label.c_str());
    return failures[0] + failures[1] == 0 ? 0 : 1;
}
