// The command bridge, native side: every call a page makes arrives here on
// the main thread, is judged against the access policy by the calling
// document's own URL, and goes to the module that handles it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::string_view fetch_channel_data_command = "orrery:fetch-channel-data";

// Channel payloads whose JSON text is longer than this are fetched by the
// page instead of sent.
inline constexpr std::size_t channel_send_limit = std::size_t{64} * 1024;

class Bridge {
  public:
    Bridge(AppState& app, std::string launch_key);

    const std::string& launch_key() const { return launch_key_; }

    // Indexes the modules' command tables; called once the modules are set.
    void index(const std::vector<std::unique_ptr<Module>>& modules);

    // Handles one call from a page of `webview`. Main thread.
    void handle(WebViewState& webview, Invocation invocation);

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

  private:
    struct PendingPayload {
        std::string webview;
        std::uint64_t document;
        nlohmann::json value;
    };

    void send_now(const std::string& webview, std::uint64_t document, std::uint32_t id,
                  nlohmann::json payload);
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
};

}  // namespace orrery::detail
