/*
 * Carries calls from pages to module commands and channel messages back to pages, with a bound per
 * web view on what is left unfinished. handle() checks the launch key, the caller's origin and the
 * access policy, then the arguments, before run_command() passes the call to its handler. Channel
 * messages reach send_now() on the main thread: small ones travel directly, larger ones wait under
 * a token until the page fetches them. The counts behind both bounds go down on answer or fetch,
 * or in documents_gone() when the document goes first.
 */
#include "runtime/bridge.hpp"

#include <algorithm>

#include "bridge/trace.hpp"
#include "bridge/wire.hpp"
#include "runtime/boundary.hpp"
#include "runtime/state.hpp"

namespace orrery::detail {
namespace {

// What the access check makes of a caller's URL: nothing when it does not
// parse.
std::optional<PageOrigin> classify_url(const std::string& text, const LocalOrigins& local) {
    auto url = Url::parse(text);
    if (!url) return std::nullopt;
    return classify_page_origin(*url, local);
}

// Whole mebibytes are written as such, anything else in bytes: 2097152 gives "2 MiB", 2097153
// gives "2097153 bytes".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    return bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB"
                            : std::to_string(bytes) + " bytes";
}

}  // namespace

std::string pending_calls_text(std::size_t bound) {
    return "the pages of this web view already wait for " + std::to_string(bound) +
           " answers: let some calls finish first";
}

std::string channel_bytes_text(std::uint64_t bound) {
    return "channel data dropped: what the pages of this web view have not fetched would pass " +
           size_text(bound);
}

Bridge::Bridge(AppState& app, std::string launch_key)
    : app_(app), launch_key_(std::move(launch_key)) {}

// The table keeps pointers to the modules' command specs, so those must stay in place for as long
// as calls are handled. Of two commands with the same name in one module, emplace keeps the first.
void Bridge::index(const std::vector<std::unique_ptr<Module>>& modules) {
    for (const auto& module : modules) {
        auto& table = commands_[std::string(module->name())];
        for (const CommandSpec& command : module->commands()) {
            table.emplace(std::string(command.name), &command);
        }
    }
}

// The result refers to the one-entry cache or to the static empty value, so it holds only until
// the next call with another URL. A URL that does not parse is cached too, as no origin.
const std::optional<PageOrigin>& Bridge::caller_origin(const Invocation& invocation) {
    // A document whose origin is opaque (a sandboxed frame, a data: URL)
    // shares no origin with anything, whatever its URL says: it is never
    // local and no remote pattern may admit it.
    static const std::optional<PageOrigin> opaque;
    if (invocation.document_origin == "null") return opaque;
    // A document calls with the same URL call after call; the local origins
    // are fixed once the application is built.
    if (!last_caller_ || last_caller_->first != invocation.document_url) {
        last_caller_.emplace(invocation.document_url,
                             classify_url(invocation.document_url, app_.local_origins));
    }
    return last_caller_->second;
}

std::optional<std::vector<CommandGrant>> Bridge::check(std::string_view identifier,
                                                       std::string_view window,
                                                       std::string_view webview,
                                                       const PageOrigin& origin) {
    // Held for the policy lookup alone; it is released before any command handler runs.
    const std::lock_guard lock(policy_mutex_);
    return check_access(app_.context.access_policy, identifier, window, webview, origin);
}

void Bridge::handle(WebViewState& webview, Invocation invocation) {
    // A call that does not carry this launch's key did not come through the
    // framework's page script: it gets no answer at all.
    if (!bridge::same_key(launch_key_, invocation.key)) return;

    // Refers to the invocation instead of taking its reply. run_command() moves that reply into
    // the responder, so this shortcut is for the refusals before it.
    const auto reply = [&invocation](const Answer& answer) { invocation.reply(answer); };
    const std::string& identifier = invocation.identifier;
    const std::optional<PageOrigin>& origin = caller_origin(invocation);
    std::optional<std::vector<CommandGrant>> grants;
    // Without an origin there are no grants, so a plugin command from such a document is refused
    // below.
    if (origin) grants = check(identifier, webview.window.label, webview.label, *origin);
    VORPEL_BRIDGE_MARK("ui.checked");

    if (identifier == fetch_channel_data_command) {
        // Answered at once, and what releases channel data: it never counts
        // as a pending call.
        auto args = bridge::decode_arguments(invocation.arguments, {});
        if (!args) return reply(Answer::failure(args.error().message));
        // The grants are not consulted on this path; the token must belong to the calling web view
        // and document instead.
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
    // Refused before the lookups, so a caller without grants gets the same kind of answer whether
    // or not the plugin or command exists.
    if (!grants) return reply(Answer::failure(refusal_text(identifier)));
    const auto module = commands_.find(plugin->module);
    if (module == commands_.end()) {
        return reply(Answer::failure(plugin_not_found_text(plugin->module)));
    }
    const auto command = module->second.find(plugin->command);
    if (command == module->second.end()) {
        return reply(Answer::failure(command_not_found_text(plugin->command)));
    }
    // Moves the buffers out of the invocation; from here on they are reachable only through the
    // decoded arguments.
    auto args = bridge::decode_arguments(invocation.arguments, std::move(invocation.buffers));
    if (!args) return reply(Answer::failure(args.error().message));
    if (auto checked = check_arguments(command->second->name, command->second->args, *args);
        !checked) {
        return reply(Answer::failure(checked.error().message));
    }
    // Checked last, so calls refused earlier never count. With a bound of 3, a call that arrives
    // while 3 are waiting is refused.
    if (pending_calls(webview.label) >= bounds_.pending_calls) {
        return reply(Answer::failure(pending_calls_text(bounds_.pending_calls)));
    }
    run_command(webview, *command->second, invocation, *args, *grants);
}

// Registers the call as pending, builds its responder and runs the handler. The handler may answer
// before it returns or later, from any thread.
void Bridge::run_command(WebViewState& webview, const CommandSpec& command, Invocation& invocation,
                         const nlohmann::json& values, const std::vector<CommandGrant>& grants) {
    // The answer reaches the page on the main thread, whichever thread gives
    // it; the call stops counting against its web view's bound there.
    AppState* app = &app_;
    const std::uint64_t number = next_call_++;
    // Recorded before the handler runs, because an answer given inside the handler must already
    // find the call to release.
    calls_.emplace(number, PendingCall{webview.label, invocation.document});
    ++calls_per_webview_[webview.label];
    // Captures the application state and looks the bridge up again on each answer, since the
    // answer may come after the bridge is gone. The reply is still made then; only the counting is
    // skipped.
    Responder responder([app, number, reply = std::move(invocation.reply)](Answer answer) mutable {
        if (app->on_main_thread()) {
            if (app->bridge) app->bridge->call_answered(number);
            reply(answer);
        } else {
            app->post([app, number, reply = std::move(reply), answer = std::move(answer)] {
                if (app->bridge) app->bridge->call_answered(number);
                reply(answer);
            });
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
    VORPEL_BRIDGE_MARK("ui.handler");
    try {
        command.handler(call);
    } catch (...) {
        // The exception's text goes to standard error only; the page is told just that the command
        // failed.
        report_contained_exception("command \"" + std::string(command.name) + "\"");
        responder.reject(command_failed_text(command.name));
    }
}

// The sender keeps the web view's label, not a pointer, and send_now() looks it up for each
// message, so a channel may be kept after its web view has closed.
Channel Bridge::channel(const std::string& webview, std::uint64_t document, std::uint32_t id) {
    AppState* app = &app_;
    return Channel(
        webview, document, id,
        [app, webview, document](std::uint32_t channel, ChannelMessage message) {
            if (app->on_main_thread()) {
                app->bridge->send_now(webview, document, channel, std::move(message));
            } else {
                app->post(
                    [app, webview, document, channel, message = std::move(message)]() mutable {
                        app->bridge->send_now(webview, document, channel, std::move(message));
                    });
            }
        });
}

// Delivers one message on the main thread, in one of three ways: the text itself, a token for data
// kept here, or the dropped token when the bound would be passed. A message to a web view that no
// longer exists is discarded.
void Bridge::send_now(const std::string& webview_label, std::uint64_t document, std::uint32_t id,
                      ChannelMessage message) {
    WebViewState* webview = app_.find_webview(webview_label);
    if (webview == nullptr || webview->backend == nullptr) return;
    // Invalid UTF-8 is replaced instead of making dump() throw.
    std::string text = message.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const void* shared = nullptr;
    std::uint64_t shared_bytes = 0;
    // The shared text can be spliced into an object without serialising the payload again for each
    // receiver; its address identifies it in shared_uses_.
    if (message.payload && message.payload_text && message.value.is_object()) {
        shared = message.payload.get();
        shared_bytes = message.payload_text->size();
    } else if (message.payload) {
        // Nothing to splice the shared text into: the payload is copied in.
        if (message.value.is_null()) message.value = nlohmann::json::object();
        if (message.value.is_object()) message.value["payload"] = *message.payload;
        // Cleared so that the message is counted and kept as an ordinary one; the text is made
        // again because the value now contains the payload.
        message.payload = nullptr;
        text = message.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    constexpr std::string_view member = R"("payload":)";
    // The 1 is for the comma. {"a":1} has 7 bytes and the member name 10, so a 3-byte payload [2]
    // gives 7 + 10 + 1 + 3 = 21, the length of {"a":1,"payload":[2]}.
    if (text.size() + (shared ? member.size() + 1 + shared_bytes : 0) <= channel_send_limit) {
        if (shared) {
            text.pop_back();
            // After the closing brace is removed, a length of 1 means the object was empty and
            // needs no comma.
            if (text.size() > 1) text += ',';
            text += member;
            text += *message.payload_text;
            text += '}';
        }
        webview->backend->send_to_channel(document, id, text, false);
        return;
    }
    // What does not fit is not kept: the page's fetch of the token it gets
    // instead answers why. A shared payload already kept for this web view
    // costs nothing more.
    const auto use = shared ? shared_uses_.find({webview_label, shared}) : shared_uses_.end();
    // With 200 bytes of text and a shared payload of 1000000, the first message costs 1000200 and
    // a second one sharing that payload costs 200.
    const std::uint64_t needed = text.size() + (use == shared_uses_.end() ? shared_bytes : 0);
    const std::uint64_t held = channel_bytes(webview_label);
    // Subtracting at most the bound keeps the unsigned difference from wrapping. With a bound of
    // 100 and 90 held, 10 more bytes are kept and 11 are dropped.
    if (needed > bounds_.channel_bytes - std::min(held, bounds_.channel_bytes)) {
        webview->backend->send_to_channel(document, id, std::string(dropped_channel_token), true);
        return;
    }
    bytes_per_webview_[webview_label] += needed;
    if (shared) {
        SharedUse& counted = shared_uses_[{webview_label, shared}];
        ++counted.users;
        counted.bytes = shared_bytes;
    }
    const std::string token = std::to_string(next_token_++);
    // Only the text's own size is stored here; the shared bytes are counted once in shared_uses_.
    // Holding the payload also keeps its address from being reused while it serves as a key there.
    pending_.emplace(token, PendingPayload{webview_label, document, std::move(message.value),
                                           text.size(), std::move(message.payload)});
    webview->backend->send_to_channel(document, id, token, true);
}

// Answers a page that was sent a token in place of a message. Data is handed out once: a second
// fetch of the same token finds nothing. Arguments that are no object, or a token that is no
// string, count as an unknown token.
void Bridge::fetch_channel_data(WebViewState& webview, const Invocation& invocation,
                                const nlohmann::json& args) {
    const nlohmann::json* token = nullptr;
    if (args.is_object()) {
        if (auto found = args.find("token"); found != args.end() && found->is_string()) {
            token = &*found;
        }
    }
    if (token != nullptr && token->get<std::string>() == dropped_channel_token) {
        return invocation.reply(Answer::failure(channel_bytes_text(bounds_.channel_bytes)));
    }
    const auto pending = token ? pending_.find(token->get<std::string>()) : pending_.end();
    // Another document's data is not there for this one.
    if (pending == pending_.end() || pending->second.webview != webview.label ||
        pending->second.document != invocation.document) {
        return invocation.reply(Answer::failure("no channel data for this token"));
    }
    nlohmann::json value = std::move(pending->second.value);
    // Copied before forget_payload(), which may release the last hold on the payload. The value is
    // an object whenever a shared payload was kept with it.
    if (pending->second.shared) value["payload"] = *pending->second.shared;
    forget_payload(pending);
    invocation.reply(Answer::value(std::move(value)));
}

// Gives back what a kept message cost and erases it, which invalidates the iterator. Shared bytes
// are released with their last user: two messages of 200 bytes sharing 1000000 release 200 first,
// then 1000200.
void Bridge::forget_payload(std::map<std::string, PendingPayload, std::less<>>::iterator it) {
    std::uint64_t released = it->second.bytes;
    if (it->second.shared) {
        const auto use = shared_uses_.find({it->second.webview, it->second.shared.get()});
        if (use != shared_uses_.end() && --use->second.users == 0) {
            released += use->second.bytes;
            shared_uses_.erase(use);
        }
    }
    const auto held = bytes_per_webview_.find(it->second.webview);
    if (held != bytes_per_webview_.end()) {
        // Clamped so that the unsigned total cannot wrap below zero.
        held->second -= std::min(held->second, released);
        if (held->second == 0) bytes_per_webview_.erase(held);
    }
    // Erased last, since the lookups above read the label and the payload's address from this
    // record.
    pending_.erase(it);
}

// Releases a call's place under its web view's bound. A second release of the same number does
// nothing, which lets an answer and the loss of the document come in either order.
void Bridge::call_answered(std::uint64_t call) {
    const auto found = calls_.find(call);
    if (found == calls_.end()) return;  // its document went first
    const auto count = calls_per_webview_.find(found->second.webview);
    // An entry that reaches zero is removed, so a missing entry reads as no pending calls.
    if (count != calls_per_webview_.end() && --count->second == 0) calls_per_webview_.erase(count);
    calls_.erase(found);
}

std::size_t Bridge::pending_calls(std::string_view webview) const {
    const auto found = calls_per_webview_.find(webview);
    return found == calls_per_webview_.end() ? 0 : found->second;
}

std::uint64_t Bridge::channel_bytes(std::string_view webview) const {
    const auto found = bytes_per_webview_.find(webview);
    return found == bytes_per_webview_.end() ? 0 : found->second;
}

// Releases the kept channel data and pending calls of the given documents. An empty list stands
// for every document of the web view.
void Bridge::documents_gone(const std::string& webview, std::span<const std::uint64_t> documents) {
    const auto gone = [&](const std::string& label, std::uint64_t document) {
        return label == webview &&
               (documents.empty() || std::ranges::find(documents, document) != documents.end());
    };
    for (auto it = pending_.begin(); it != pending_.end();) {
        // Taken first because forget_payload() erases the current element; the same holds for
        // call_answered() in the loop below.
        const auto next = std::next(it);
        if (gone(it->second.webview, it->second.document)) forget_payload(it);
        it = next;
    }
    // The calls of a gone document no longer count; an answer that comes
    // later finds nothing to release.
    for (auto it = calls_.begin(); it != calls_.end();) {
        const auto next = std::next(it);
        if (gone(it->second.webview, it->second.document)) call_answered(it->first);
        it = next;
    }
}

}  // namespace orrery::detail
