// The command bridge, native side: every call a page makes arrives here on
// the main thread, is judged against the access policy by the calling
// document's own URL, and goes to the module that handles it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/shared_names.hpp"
#include "orrery/access.hpp"
#include "orrery/command.hpp"
#include "orrery/module.hpp"
#include "runtime/backend.hpp"

namespace orrery::detail {

struct AppState;
struct WebViewState;

// The command that fetches a channel payload too large to send at once. It
// is admitted whatever the access check says; a document may fetch only what
// was sent to it.
inline constexpr std::string_view fetch_channel_data_command = bridge::fetch_channel_data_command;

// Channel payloads whose JSON text is longer than this are fetched by the
// page instead of sent.
inline constexpr std::size_t channel_send_limit = std::size_t{64} * 1024;

// What the pages of one web view may keep the bridge holding at a time.
struct BridgeBounds {
    // Calls handed to a command whose answer has not come yet. Each keeps
    // its reply and the handler's state alive; 100,000 concurrent calls are
    // a pattern pages use, far more is a page that never waits.
    std::size_t pending_calls = 100000;
    // Bytes of channel payloads kept until the page fetches them (the JSON
    // text's size): a page that never fetches would otherwise keep all.
    std::uint64_t channel_bytes = std::uint64_t{256} << 20;
};

// The token sent instead of a payload that did not fit; fetching it answers
// why (no payload is ever given this token).
inline constexpr std::string_view dropped_channel_token = "dropped";

// The answers past the bounds.
std::string pending_calls_text(std::size_t bound);
std::string channel_bytes_text(std::uint64_t bound);

class Bridge {
  public:
    Bridge(AppState& app, std::string launch_key);

    const std::string& launch_key() const { return launch_key_; }

    // Indexes the modules' command tables; called once the modules are set.
    void index(const std::vector<std::unique_ptr<Module>>& modules);

    // Handles one call from a page of `webview`. Main thread.
    void handle(WebViewState& webview, Invocation invocation);

    // How the access check sees the caller of `invocation`: local, remote with
    // its URL, or nothing (an opaque origin, a URL that does not parse). Valid
    // until the next call's. Main thread.
    const std::optional<PageOrigin>& caller_origin(const Invocation& invocation);

    // The access check behind the bridge's one lock, held for the check only.
    std::optional<std::vector<CommandGrant>> check(std::string_view identifier,
                                                   std::string_view window,
                                                   std::string_view webview,
                                                   const PageOrigin& origin);

    // A channel to `document` of web view `webview`. Thread-safe sends.
    Channel channel(const std::string& webview, std::uint64_t document, std::uint32_t id);

    // Forgets what was kept for documents that are gone (empty: all of the
    // web view's).
    void documents_gone(const std::string& webview, std::span<const std::uint64_t> documents);

    // The bounds in force; tests set smaller ones.
    const BridgeBounds& bounds() const { return bounds_; }
    void set_bounds(BridgeBounds bounds) { bounds_ = bounds; }

    // What one web view's pages keep the bridge holding now.
    std::size_t pending_calls(std::string_view webview) const;
    std::uint64_t channel_bytes(std::string_view webview) const;

  private:
    // The last caller's URL and what the access check made of it.
    std::optional<std::pair<std::string, std::optional<PageOrigin>>> last_caller_;

    struct PendingPayload {
        std::string webview;
        std::uint64_t document;
        nlohmann::json value;
        std::uint64_t bytes;  // its JSON text's size, as counted (without a shared payload)
        std::shared_ptr<const nlohmann::json> shared;  // becomes value's "payload" when fetched
    };
    // A shared payload is counted once per web view, however many kept
    // messages hold it.
    struct SharedUse {
        std::size_t users = 0;
        std::uint64_t bytes = 0;
    };
    struct PendingCall {
        std::string webview;
        std::uint64_t document;
    };

    // Main thread: the call's answer came, or its document went.
    void call_answered(std::uint64_t call);
    void forget_payload(std::map<std::string, PendingPayload, std::less<>>::iterator it);

    void send_now(const std::string& webview, std::uint64_t document, std::uint32_t id,
                  ChannelMessage message);
    void fetch_channel_data(WebViewState& webview, const Invocation& invocation,
                            const nlohmann::json& args);
    void run_command(WebViewState& webview, const CommandSpec& command, Invocation& invocation,
                     const nlohmann::json& values, const std::vector<CommandGrant>& grants);

    AppState& app_;
    const std::string launch_key_;
    std::mutex policy_mutex_;
    std::map<std::string, std::map<std::string, const CommandSpec*, std::less<>>, std::less<>>
        commands_;                                                // by module, then command name
    std::map<std::string, PendingPayload, std::less<>> pending_;  // by token
    std::uint64_t next_token_ = 1;
    std::map<std::uint64_t, PendingCall> calls_;  // answers awaited, by call number
    std::uint64_t next_call_ = 1;
    std::map<std::string, std::size_t, std::less<>> calls_per_webview_;
    std::map<std::string, std::uint64_t, std::less<>> bytes_per_webview_;
    std::map<std::pair<std::string, const void*>, SharedUse> shared_uses_;
    BridgeBounds bounds_;
};

}  // namespace orrery::detail
