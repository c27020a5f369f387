#include "runtime/bridge.hpp"

#include <algorithm>

#include "bridge/wire.hpp"
#include "runtime/boundary.hpp"
#include "runtime/state.hpp"

namespace orrery::detail {
namespace {

// The caller as the access check sees it. A document whose origin is opaque
// (a sandboxed frame, a data: URL) shares no origin with anything, whatever
// its URL says: it is never local and no remote pattern may admit it.
std::optional<PageOrigin> caller_origin(const Invocation& invocation, const LocalOrigins& local) {
    if (invocation.document_origin == "null") return std::nullopt;
    auto url = Url::parse(invocation.document_url);
    if (!url) return std::nullopt;
    return classify_page_origin(*url, local);
}

}  // namespace

Bridge::Bridge(AppState& app, std::string launch_key)
    : app_(app), launch_key_(std::move(launch_key)) {}

void Bridge::index(const std::vector<std::unique_ptr<Module>>& modules) {
    for (const auto& module : modules) {
        auto& table = commands_[std::string(module->name())];
        for (const CommandSpec& command : module->commands()) {
            table.emplace(std::string(command.name), &command);
        }
    }
}

std::optional<std::vector<CommandGrant>> Bridge::check(std::string_view identifier,
                                                       std::string_view window,
                                                       std::string_view webview,
                                                       const PageOrigin& origin) {
    const std::lock_guard lock(policy_mutex_);
    return check_access(app_.context.access_policy, identifier, window, webview, origin);
}

void Bridge::handle(WebViewState& webview, Invocation invocation) {
    // A call that does not carry this launch's key did not come through the
    // framework's page script: it gets no answer at all.
    if (!bridge::same_key(launch_key_, invocation.key)) return;

    const auto reply = [&invocation](const Answer& answer) { invocation.reply(answer); };
    const std::string& identifier = invocation.identifier;
    const std::optional<PageOrigin> origin = caller_origin(invocation, app_.local_origins);
    std::optional<std::vector<CommandGrant>> grants;
    if (origin) grants = check(identifier, webview.window.label, webview.label, *origin);

    if (identifier == fetch_channel_data_command) {
        auto args = bridge::decode_arguments(invocation.arguments, {});
        if (!args) return reply(Answer::failure(args.error().message));
        return fetch_channel_data(webview, invocation, *args);
    }
    const auto plugin = bridge::split_plugin_identifier(identifier);
    if (!plugin) {
        // An application command. The policy does not govern them, so a
        // local caller reaches the application's handlers whatever the check
        // said; a remote one only with grants. No handler is registered.
        const bool local = origin && origin->is_local();
        if (!local && !grants) return reply(Answer::failure(refusal_text(identifier)));
        return reply(Answer::failure(command_not_found_text(identifier)));
    }
    if (!grants) return reply(Answer::failure(refusal_text(identifier)));
    const auto module = commands_.find(plugin->module);
    if (module == commands_.end()) {
        return reply(Answer::failure(plugin_not_found_text(plugin->module)));
    }
    const auto command = module->second.find(plugin->command);
    if (command == module->second.end()) {
        return reply(Answer::failure(command_not_found_text(plugin->command)));
    }
    auto args = bridge::decode_arguments(invocation.arguments, std::move(invocation.buffers));
    if (!args) return reply(Answer::failure(args.error().message));
    if (auto checked = check_arguments(command->second->name, command->second->args, *args);
        !checked) {
        return reply(Answer::failure(checked.error().message));
    }
    run_command(webview, *command->second, invocation, *args, *grants);
}

void Bridge::run_command(WebViewState& webview, const CommandSpec& command, Invocation& invocation,
                         const nlohmann::json& values, const std::vector<CommandGrant>& grants) {
    // The answer reaches the page on the main thread, whichever thread gives
    // it.
    AppState* app = &app_;
    Responder responder([app, reply = std::move(invocation.reply)](Answer answer) mutable {
        if (app->on_main_thread()) {
            reply(answer);
        } else {
            app->post([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
        }
    });
    const Args args(values);
    Call call{app_.app,
              webview.handle,
              webview.window.handle,
              invocation.document,
              args,
              grants,
              responder,
              webview.resources,
              [this, label = webview.label, document = invocation.document](std::uint32_t id) {
                  return channel(label, document, id);
              }};
    try {
        command.handler(call);
    } catch (...) {
        report_contained_exception("command \"" + std::string(command.name) + "\"");
        responder.reject(command_failed_text(command.name));
    }
}

Channel Bridge::channel(const std::string& webview, std::uint64_t document, std::uint32_t id) {
    AppState* app = &app_;
    return Channel(
        webview, document, id,
        [app, webview, document](std::uint32_t channel, nlohmann::json payload) {
            if (app->on_main_thread()) {
                app->bridge->send_now(webview, document, channel, std::move(payload));
            } else {
                app->post(
                    [app, webview, document, channel, payload = std::move(payload)]() mutable {
                        app->bridge->send_now(webview, document, channel, std::move(payload));
                    });
            }
        });
}

void Bridge::send_now(const std::string& webview_label, std::uint64_t document, std::uint32_t id,
                      nlohmann::json payload) {
    WebViewState* webview = app_.find_webview(webview_label);
    if (webview == nullptr || webview->backend == nullptr) return;
    std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() <= channel_send_limit) {
        webview->backend->send_to_channel(document, id, text, false);
        return;
    }
    const std::string token = std::to_string(next_token_++);
    pending_.emplace(token, PendingPayload{webview_label, document, std::move(payload)});
    webview->backend->send_to_channel(document, id, token, true);
}

void Bridge::fetch_channel_data(WebViewState& webview, const Invocation& invocation,
                                const nlohmann::json& args) {
    const nlohmann::json* token = nullptr;
    if (args.is_object()) {
        if (auto found = args.find("token"); found != args.end() && found->is_string()) {
            token = &*found;
        }
    }
    const auto pending = token ? pending_.find(token->get<std::string>()) : pending_.end();
    // Another document's data is not there for this one.
    if (pending == pending_.end() || pending->second.webview != webview.label ||
        pending->second.document != invocation.document) {
        return invocation.reply(Answer::failure("no channel data for this token"));
    }
    nlohmann::json value = std::move(pending->second.value);
    pending_.erase(pending);
    invocation.reply(Answer::value(std::move(value)));
}

void Bridge::documents_gone(const std::string& webview, std::span<const std::uint64_t> documents) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        const bool gone = it->second.webview == webview &&
                          (documents.empty() ||
                           std::ranges::find(documents, it->second.document) != documents.end());
        it = gone ? pending_.erase(it) : std::next(it);
    }
}

}  // namespace orrery::detail
