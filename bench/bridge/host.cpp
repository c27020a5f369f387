// The host: answers the benchmark and probe pages' calls, times the
// sequential ones as they arrive, reads memory, and prints the figures.
#include "bridge.hpp"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace bridge {
namespace {

using Clock = std::chrono::steady_clock;

// Compares in time independent of where the texts differ.
bool same_key(std::string_view given, std::string_view expected) {
    // The loop indexes both texts by the length of the first, so the lengths must agree. A key
    // from make_key is 64 characters long.
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    // Differing bits are gathered with OR and judged only at the end, with no early exit. For
    // example '3' against '1' leaves 2 in difference, and no later equal character can clear it.
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// VmRSS of one process in KiB, or nullopt when it is gone.
std::optional<long> rss_kib(pid_t pid) {
    // For a process that has gone the file doesn't open, the loop body never runs and the result
    // is nullopt.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The label is six characters long. stol skips the blanks after it and stops at the unit,
        // so "VmRSS:   5120 kB" gives 5120.
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return std::nullopt;
}

// The web processes this program started: children named WebKitWebProcess
// (the kernel keeps 15 characters of a process name).
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    const pid_t self = getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        pid_t pid = 0;
        // Skips the entries of /proc that don't start with a digit, such as "self".
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc())
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text(std::istreambuf_iterator<char>(stat), {});
        // The process name stands in parentheses and may itself contain a closing one, so the end
        // is searched from the back. A process that ended since the listing gives empty text and
        // is skipped below.
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // Skips the parenthesis and the blank after it. In "4242 (WebKitWebProces) S 4200" the
        // rest starts at "S 4200", which yields the state and then the parent.
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == self && text.substr(open + 1, close - open - 1) == "WebKitWebProces")
            found.push_back(pid);
    }
    return found;
}

// Sums over all web processes, since there may be several. One that ends between the listing and
// the reading counts as 0. Pages shared between processes are counted once in each.
long web_rss_kib() {
    long sum = 0;
    for (const pid_t pid : web_processes()) sum += rss_kib(pid).value_or(0);
    return sum;
}

// The nearest-rank quantile of sorted values.
double quantile(const std::vector<double>& sorted, double q) {
    // The values must not be empty, or size() - 1 would wrap around. With five values, 0.5 gives
    // 2.5, cut to index 2, the middle one; 0.9 gives 4.1, cut to index 4, the largest.
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(rank, sorted.size() - 1)];
}

// scheme://host[:port] of a URL, for comparing with an Origin header;
// "null" for URLs whose origin is opaque or inherited.
std::string origin_of(const std::string& url) {
    // Text that is not an absolute URL gives a null pointer, which is reported as "null" like an
    // opaque origin.
    const Owned<GUri, g_uri_unref> owned(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    GUri* uri = owned.get();
    if (uri == nullptr) return "null";
    std::string origin = "null";
    const char* scheme = g_uri_get_scheme(uri);
    if (g_uri_get_host(uri) != nullptr &&
        (g_str_equal(scheme, "https") || g_str_equal(scheme, "http"))) {
        origin = std::string(scheme) + "://" + g_uri_get_host(uri);
        // GLib gives -1 when the URL names no port, and then the origin carries none either.
        if (g_uri_get_port(uri) != -1) origin += ":" + std::to_string(g_uri_get_port(uri));
    }
    return origin;
}

}  // namespace

std::string make_key() {
    std::uint8_t bytes[32];
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for, or -1 when interrupted. The loop goes on
    // until all 32 bytes are filled and adds only positive counts.
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0) filled += static_cast<std::size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (const std::uint8_t byte : bytes) {
        // High half first, so the byte 0xa7 becomes "a7" and 32 bytes become 64 characters.
        key += digits[byte >> 4];
        key += digits[byte & 15];
    }
    return key;
}

std::vector<std::uint8_t> make_pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The cast keeps the low eight bits: byte 36 is 255 and byte 37 is 262 - 256 = 6. As 7 is odd,
    // the pattern runs through 256 different values before it repeats.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// Keeps a reference to the options, which must outlive the host, and builds the byte pattern once
// for both directions of transfer.
Host::Host(const Options& options, std::string key) : options_(options), key_(std::move(key)) {
    auto bytes = make_pattern(options.bytes_size);
    // g_bytes_new copies the data, so the local vector may go at the end of the constructor.
    pattern_.reset(g_bytes_new(bytes.data(), bytes.size()));
    // Room for the expected calls is taken up front, so that storing an arrival doesn't reallocate
    // in the middle of the timed loop.
    arrivals_.reserve(static_cast<std::size_t>(options.sequential));
}

// Returns string literals only, so callers may pass data() to printf as a terminated string.
std::string_view Host::transport_name() const {
    switch (options_.transport) {
        case Transport::extension: return "extension";
        case Transport::script_message: return "script_message";
        case Transport::scheme: return "scheme";
    }
    return "?";
}

void Host::finish(int status) {
    // The first status wins: once the page has reported success, a timeout or a closed window
    // can't turn it into a failure.
    if (finished_) return;
    flush_probe();
    finished_ = true;
    exit_status_ = status;
    gtk_main_quit();
}

// Checks the key before anything else, then picks the action by identifier. Apart from probe.slow,
// each accepted call is answered before this returns.
void Host::handle(const Call& call, Respond respond) {
    if (!same_key(call.key, key_)) {
        // Held-back repeats are printed first; otherwise their count would appear under the wrong
        // line.
        flush_probe();
        std::printf("dropped %s %.*s: wrong key\n", transport_name().data(),
                    static_cast<int>(call.identifier.size()), call.identifier.data());
        // Returning without calling respond drops the call, so the page gets no error text from
        // here.
        return;
    }
    const std::string_view id = call.identifier;
    if (id == "bench.warm" || id == "bench.burst" || id == "bench.echo") {
        respond(Reply::json("\"ok\""));
    } else if (id == "bench.seq") {
        // The time is taken before the answer is sent, so one gap covers the answer to this call
        // and the arrival of the next.
        arrivals_.push_back(Clock::now());
        respond(Reply::json("\"ok\""));
    } else if (id == "bench.bytes_in" || id == "bench.bytes_check") {
        const auto expected =
            std::span(static_cast<const std::uint8_t*>(g_bytes_get_data(pattern_.get(), nullptr)),
                      g_bytes_get_size(pattern_.get()));
        // Every transfer is checked for its size; one, outside the timed
        // loop, byte for byte.
        const bool good = call.has_bytes && call.bytes.size() == expected.size() &&
                          (id == "bench.bytes_in" || std::ranges::equal(call.bytes, expected));
        respond(good ? Reply::json("\"ok\"") : Reply::error("the bytes did not arrive intact"));
    } else if (id == "bench.bytes_out") {
        // The reply takes its own reference to the one shared pattern, so the data is not copied
        // here and stays alive as long as the reply needs it.
        respond(Reply{true, {}, BytesPtr(g_bytes_ref(pattern_.get()))});
    } else if (id == "bench.config") {
        const nlohmann::json config = {{"warmup", options_.warmup},
                                       {"sequential", options_.sequential},
                                       {"burst", options_.burst},
                                       {"burst_rounds", options_.burst_rounds},
                                       {"bytes_size", options_.bytes_size},
                                       {"bytes_calls", options_.bytes_calls},
                                       {"memory_calls", options_.memory_calls}};
        respond(Reply::json(config.dump()));
    } else if (id == "bench.memory") {
        print_memory(call.json);
        respond(Reply::json("\"ok\""));
    } else if (id == "bench.report") {
        // The sequential figures are timed on this side, so they are printed from the stored
        // arrivals before the figures the page measured itself.
        print_sequential();
        report(call.json);
        respond(Reply::json("\"ok\""));
    } else if (id == "bench.fail") {
        std::printf("failed %s %.*s\n", transport_name().data(), static_cast<int>(call.json.size()),
                    call.json.data());
        // The answer is handed over before finish asks the main loop to stop; bench.done keeps the
        // same order.
        respond(Reply::json("\"ok\""));
        finish(1);
    } else if (id == "bench.done") {
        respond(Reply::json("\"ok\""));
        finish(0);
    } else if (id == "probe.call") {
        probe(call, "call");
        respond(Reply::json("\"ok\""));
    } else if (id == "probe.slow") {
        probe(call, "call");
        // Answered half a second later, when the page that asked has gone: a
        // judge that looked at the web view now would see the next page.
        struct Later {
            // Carries what the delayed answer needs. The Call itself can't be kept, because its
            // views end with this function; respond is moved in, since it can't be copied.
            Respond respond;
            Host* host;
        };
        g_timeout_add_once(
            500,
            [](gpointer data) {
                // Takes ownership of the heap object made below, so it is freed when this single
                // run of the callback ends.
                std::unique_ptr<Later> later(static_cast<Later*>(data));
                // Read now and not when the call came in, so it shows the page the view has moved
                // to meanwhile.
                const char* uri = webkit_web_view_get_uri(later->host->view_);
                later->host->flush_probe();
                std::printf(
                    "answer %s: the slow call is answered while the web view shows \"%s\"\n",
                    later->host->transport_name().data(), uri != nullptr ? uri : "");
                later->respond(Reply::json("\"ok\""));
            },
            new Later{std::move(respond), this});
    } else if (id == "probe.outcome" || id == "probe.source") {
        // Cuts off the six characters of "probe.", which leaves "outcome" or "source" as the kind
        // for probe to choose by.
        probe(call, id.substr(6));
        respond(Reply::json("\"ok\""));
    } else {
        respond(Reply::error("unknown command"));
    }
}

void Host::print_sequential() {
    // A single arrival has no gap, and quantile needs at least one value.
    if (arrivals_.size() < 2) return;
    // The time between the arrivals of consecutive calls is one whole round
    // trip: the answer's way back, the page's next call and its way here.
    std::vector<double> gaps;
    // There is one gap fewer than arrivals: 5000 calls give 4999 gaps, and the median is then the
    // sorted gap at index 2499.
    for (std::size_t i = 1; i < arrivals_.size(); ++i)
        gaps.push_back(
            std::chrono::duration<double, std::micro>(arrivals_[i] - arrivals_[i - 1]).count());
    std::ranges::sort(gaps);
    std::printf("%s sequential_median_us %.1f\n", transport_name().data(), quantile(gaps, 0.5));
    std::printf("%s sequential_p90_us %.1f\n", transport_name().data(), quantile(gaps, 0.9));
}

void Host::print_memory(std::string_view json) {
    // With exceptions turned off, text that is not JSON gives a value that is no object. The count
    // is then 0 and settled is false.
    const auto args = nlohmann::json::parse(json, nullptr, false);
    const long calls = args.is_object() ? args.value("calls", 0L) : 0L;
    const bool settled = args.is_object() && args.value("settled", false);
    const long ui = rss_kib(getpid()).value_or(0);
    const long web = web_rss_kib();
    const auto name = transport_name().data();
    std::printf("%s memory_rss_kib after %ld calls%s: ui %ld, web %ld\n", name, calls,
                settled ? " and a pause" : "", ui, web);
    // The samples are expected in order: one at 0 calls as the baseline, one during the run for
    // the quarter mark, and a settled one at the end. With 100000, 130000 and 131000 KiB, the
    // total growth is 31000 and the growth after the first quarter 1000.
    if (calls == 0) {
        ui_rss_start_kib_ = ui;
        // A quarter value of 0 means "not taken yet", so only the first unsettled sample after the
        // baseline is stored; later ones print just their own line.
        web_rss_start_kib_ = web;
    } else if (!settled && ui_rss_quarter_kib_ == 0) {
        ui_rss_quarter_kib_ = ui;
        web_rss_quarter_kib_ = web;
    } else if (settled) {
        // The whole growth, and the growth after the first quarter: the
        // heaps reach their working size early on; what grows after that
        // grows with the number of calls.
        std::printf("%s memory_ui_rss_growth_kib %ld\n", name, ui - ui_rss_start_kib_);
        std::printf("%s memory_web_rss_growth_kib %ld\n", name, web - web_rss_start_kib_);
        std::printf("%s memory_ui_rss_growth_after_first_quarter_kib %ld\n", name,
                    ui - ui_rss_quarter_kib_);
        std::printf("%s memory_web_rss_growth_after_first_quarter_kib %ld\n", name,
                    web - web_rss_quarter_kib_);
    }
    // Output to a pipe or file is held in a buffer, so it is flushed to make the figures visible
    // while the run goes on.
    std::fflush(stdout);
}

// Prints what the page measured: a number as one figure, a non-empty array as rounds. Rounds of
// 900, 1100 and 1000 become "1000 (rounds 900 to 1100)". Values of other kinds are passed over,
// and text that is no JSON object prints nothing.
void Host::report(std::string_view text) {
    const auto figures = nlohmann::json::parse(text, nullptr, false);
    if (!figures.is_object()) return;
    for (const auto& [name, value] : figures.items()) {
        if (value.is_number()) {
            std::printf("%s %s %.1f\n", transport_name().data(), name.c_str(), value.get<double>());
        } else if (value.is_array() && !value.empty()) {
            // Repeated rounds: the median, and the range.
            std::vector<double> rounds = value.get<std::vector<double>>();
            // Sorting serves both the median and the range, as front and back are then the
            // smallest and largest round.
            std::ranges::sort(rounds);
            std::printf("%s %s %.0f (rounds %.0f to %.0f)\n", transport_name().data(), name.c_str(),
                        quantile(rounds, 0.5), rounds.front(), rounds.back());
        }
    }
    std::fflush(stdout);
}

void Host::probe(const Call& call, std::string_view what) {
    const auto args = nlohmann::json::parse(call.json, nullptr, false);
    // Gives an empty text for a missing field or one that is not a string. contains comes before
    // the index, because indexing a constant JSON object with a missing name is not allowed.
    const auto field = [&](const char* name) {
        return args.is_object() && args.contains(name) && args[name].is_string()
                   ? args[name].get<std::string>()
                   : std::string();
    };
    const auto name = transport_name().data();
    // Calls are left out here because print_probe counts their repeats itself; flushing on each
    // call would keep it from ever finding two equal lines in a row.
    if (what != "call") flush_probe();
    if (what == "outcome") {
        std::printf("outcome %s %s: %s\n", name, field("label").c_str(), field("outcome").c_str());
    } else if (what == "source") {
        // Only whether the key occurs in the text is printed, not the key.
        const bool shows_key = field("source").find(key_) != std::string::npos;
        std::printf("source %s: invoke's source text %s the key\n", name,
                    shows_key ? "SHOWS" : "does not show");
    } else {
        const std::string expect = field("expect");
        const std::string url(call.caller_url);
        const std::string origin(call.caller_origin);
        const char* view_uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
        // Long data: URLs are cut short.
        const auto shown = [](std::string text) {
            // The cut text is 69 characters and three dots, so it is also 72 long. Only the
            // printout is shortened; the verdict compares the full texts.
            return text.size() > 72 ? text.substr(0, 69) + "..." : text;
        };
        // Stays as it is for script_message, which brings no caller to compare.
        std::string verdict = "no caller information";
        if (options_.transport == Transport::extension) {
            verdict = url == expect ? "matches" : "DIFFERS";
        } else if (options_.transport == Transport::scheme) {
            // An Origin header has no path, so the expected URL is reduced to its origin before
            // comparing, whereas the extension's URL is compared whole.
            verdict = origin == origin_of(expect) ? "matches the expected origin"
                                                  : "DIFFERS from the expected origin";
        }
        // The line includes the web view's URL and the number of web processes, so a change in
        // either gives a new line instead of a counted repeat.
        print_probe("probe " + std::string(name) + " " + field("label") + ": engine url \"" +
                    shown(url) + "\" origin \"" + origin + "\", web view \"" +
                    (view_uri != nullptr ? view_uri : "") + "\", page expects \"" + shown(expect) +
                    "\", web processes " + std::to_string(web_processes().size()) + ": " + verdict);
    }
    std::fflush(stdout);
}

void Host::print_probe(const std::string& line) {
    // A page that calls in a loop gives the same line many times.
    if (line == last_probe_) {
        // The same line five times in a row is printed once and leaves 4 here for flush_probe to
        // report.
        ++repeats_;
        return;
    }
    flush_probe();
    std::printf("%s\n", line.c_str());
    last_probe_ = line;
}

// Must run before other output that could follow a probe line, since its text refers to "the line
// above". It also forgets the last line, so the same probe afterwards is printed in full again.
void Host::flush_probe() {
    if (repeats_ > 0) std::printf("  (the line above %d more times)\n", repeats_);
    repeats_ = 0;
    last_probe_.clear();
}

}  // namespace bridge
