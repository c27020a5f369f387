// The program side of the bridge transport benchmark: what one call carries
// whichever transport brought it, how it is answered, and the host that
// answers it. Every transport turns its own messages into a Call and its
// replies from a Reply, so the host's work is the same for all three.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/gtk_webkit_ptr.hpp"

namespace bridge {

// The framework's GLib owners (header-only), so the benchmark holds no bare
// unref either.
using orrery::gtk::adopt;
using orrery::gtk::GCharPtr;
using orrery::gtk::GErrorPtr;
using orrery::gtk::GObjectPtr;
using orrery::gtk::GVariantPtr;
using orrery::gtk::Owned;
using orrery::gtk::UserScriptPtr;
using BytesPtr = orrery::gtk::GBytesPtr;

// One call as a transport received it. The views point into the transport's
// own buffers and are valid only while Host::handle runs.
struct Call {
    std::string_view key;
    std::string_view identifier;
    std::string_view json;  // the argument as JSON text, when it is not bytes
    std::span<const std::uint8_t> bytes;
    bool has_bytes = false;
    // What the engine said about the caller, never anything the page wrote
    // itself: the calling frame's URL and its document's origin (extension),
    // the request's Origin header (scheme), or nothing at all (script
    // message).
    std::string_view caller_url;
    std::string_view caller_origin;
};

// The answer to one call: a JSON text, or bytes, or an error text.
struct Reply {
    bool ok = true;
    std::string text;
    BytesPtr bytes;

    static Reply json(std::string text) { return {true, std::move(text), nullptr}; }
    static Reply error(std::string text) { return {false, std::move(text), nullptr}; }
};

// Sends the answer to one call, now or later. Dropping it unanswered drops
// the call.
using Respond = std::move_only_function<void(Reply)>;

enum class Transport { extension, script_message, scheme };

struct Options {
    Transport transport = Transport::extension;
    std::string url;
    bool site_isolation = false;
    int timeout_s = 300;
    // What the benchmark page does; it asks for these with bench.config.
    int warmup = 500;
    int sequential = 5000;
    int burst = 10000;
    int burst_rounds = 3;
    std::size_t bytes_size = 4 * 1024 * 1024;
    int bytes_calls = 16;
    int memory_calls = 0;
};

// Answers the calls of the benchmark and probe pages and prints one line per
// figure. Lives on the main thread, as long as the web view.
class Host {
  public:
    Host(const Options& options, std::string key);

    const std::string& key() const { return key_; }
    std::string_view transport_name() const;
    void set_view(WebKitWebView* view) { view_ = view; }
    // Set when the run ended; 0 once the page said it is done.
    int exit_status() const { return exit_status_; }
    void finish(int status);

    void handle(const Call& call, Respond respond);

  private:
    void report(std::string_view json);
    void print_sequential();
    void print_memory(std::string_view json);
    void probe(const Call& call, std::string_view what);
    void print_probe(const std::string& line);
    void flush_probe();

    const Options& options_;
    const std::string key_;
    WebKitWebView* view_ = nullptr;
    BytesPtr pattern_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    long ui_rss_start_kib_ = 0;
    long web_rss_start_kib_ = 0;
    long ui_rss_quarter_kib_ = 0;
    long web_rss_quarter_kib_ = 0;
    std::string last_probe_;
    int repeats_ = 0;
    int exit_status_ = 1;
    bool finished_ = false;
};

// A fresh random key of 256 bits, as hex.
std::string make_key();

// The test pattern of the byte transfers: byte i is (7 i + 3) mod 256.
std::vector<std::uint8_t> make_pattern(std::size_t size);

// Transport setup, before the web view exists (the context and the content
// manager) and after (the view's own signals).
void prepare_extension(WebKitWebContext* context, Host& host);
void connect_extension(WebKitWebView* view, Host& host);
void prepare_script_message(WebKitUserContentManager* content, Host& host);
void prepare_scheme(WebKitWebContext* context, WebKitUserContentManager* content, Host& host);

}  // namespace bridge
