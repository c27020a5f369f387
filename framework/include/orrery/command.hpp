// Native commands that pages call through the command bridge:
//
//   window.__ORRERY__.invoke("plugin:<module>|<command>", args) -> Promise
//
// A module declares its commands as a table of CommandSpec: the name, the
// arguments with their types, and a handler. The bridge checks the caller
// against the access policy, then checks the arguments against the
// declaration, so a handler only ever sees arguments of the declared types;
// a bad argument is answered with an error that names it. The same tables
// make the command reference (docs/commands.md).
//
// Threads: handlers run on the main thread. A Responder may be answered from
// any thread, later; the answer reaches the page on the main thread. Every
// call is answered exactly once: a handler that throws is answered with an
// error, and a call whose last Responder is dropped unanswered is answered
// "the command ended without an answer".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/access.hpp"
#include "orrery/error.hpp"

namespace orrery {

class App;
class WebView;
class Window;

// The framework's own version, answered by plugin:app|orrery_version.
inline constexpr std::string_view framework_version = "0.1.0";

using Bytes = std::vector<std::uint8_t>;

// --- Answers ------------------------------------------------------------------

// What a call is answered with: a JSON value, bytes (an ArrayBuffer in the
// page), or an error text (the page's promise is rejected with that string).
struct Answer {
    enum class Kind { Json, Bytes, Error };
    Kind kind = Kind::Json;
    nlohmann::json json;
    Bytes bytes;
    std::string error;

    static Answer value(nlohmann::json json) { return {Kind::Json, std::move(json), {}, {}}; }
    static Answer binary(Bytes bytes) { return {Kind::Bytes, nullptr, std::move(bytes), {}}; }
    static Answer failure(std::string text) { return {Kind::Error, nullptr, {}, std::move(text)}; }
};

// Answers one call. Copies share the call; the first answer wins and later
// ones are ignored. Thread-safe.
class Responder {
  public:
    using Deliver = std::function<void(Answer)>;

    // `deliver` is called once, on whatever thread answers (or drops the
    // last copy); the bridge's deliver hops to the main thread.
    explicit Responder(Deliver deliver);

    void resolve(nlohmann::json value) const { answer(Answer::value(std::move(value))); }
    void resolve(Bytes bytes) const { answer(Answer::binary(std::move(bytes))); }
    void reject(std::string text) const { answer(Answer::failure(std::move(text))); }
    void answer(Answer answer) const;
    bool answered() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The text a command answers with where this platform cannot carry it out.
inline std::string unsupported_on_platform_text(std::string_view command) {
    return std::string(command) + " is not supported on this platform";
}

// The text a call is answered with when its handler ends in an exception.
inline std::string command_failed_text(std::string_view command) {
    return "command " + std::string(command) + " failed";
}

// --- Arguments ----------------------------------------------------------------

enum class ArgType {
    String,   // a JSON string
    Boolean,  // true or false
    Number,   // a finite JSON number
    Integer,  // a whole number from -2^53 to 2^53
    Id,       // a whole number from 0 to 2^32 - 1 (resource and channel ids)
    Bytes,    // an ArrayBuffer or typed array sent by the page
    Object,   // a JSON object
    Array,    // a JSON array
    Any,      // any JSON value, null included
};

struct ArgSpec {
    std::string_view name;
    ArgType type;
    bool optional = false;  // may be absent (or null)
    std::string_view doc;
};

// The arguments of one call, checked against the command's declaration.
class Args {
  public:
    explicit Args(const nlohmann::json& object) : object_(&object) {}

    bool has(std::string_view name) const;
    // The value of a declared argument. Asking for an absent optional
    // argument, or for a type other than the declared one, throws
    // std::logic_error: that is the handler's fault, answered as an error.
    std::string string(std::string_view name) const;
    bool boolean(std::string_view name) const;
    double number(std::string_view name) const;
    std::int64_t integer(std::string_view name) const;
    std::uint32_t id(std::string_view name) const;
    const Bytes& bytes(std::string_view name) const;
    const nlohmann::json& json(std::string_view name) const;

    std::optional<std::string> optional_string(std::string_view name) const;
    std::optional<bool> optional_boolean(std::string_view name) const;
    std::optional<double> optional_number(std::string_view name) const;
    std::optional<std::uint32_t> optional_id(std::string_view name) const;

  private:
    const nlohmann::json& get(std::string_view name) const;
    const nlohmann::json* object_;
};

// Checks `args` (the JSON the page sent) against `specs`: an object (or null,
// read as an empty one) whose declared members have the declared types.
// Members that are not declared are ignored. The error names the argument and
// the command.
std::expected<void, Error> check_arguments(std::string_view command, std::span<const ArgSpec> specs,
                                           const nlohmann::json& args);

// --- Channels -----------------------------------------------------------------

// A value sent on a channel. When `payload` is set, the value sent is `value`
// (an object) with `payload` as its member "payload": one payload sent to many
// channels (an event to its listeners) is then held and serialised once,
// shared between them, instead of copied for each. `payload_text` is its
// JSON text.
struct ChannelMessage {
    nlohmann::json value;
    std::shared_ptr<const nlohmann::json> payload;
    std::shared_ptr<const std::string> payload_text;
};

// A callback of one document that a command may send values to, any number
// of times, in order (a listener, a stream). It dies with its document; sends
// after that are dropped. Thread-safe; copies are cheap.
class Channel {
  public:
    using Send = std::function<void(std::uint32_t id, ChannelMessage message)>;
    Channel(std::string webview, std::uint64_t document, std::uint32_t id, Send send)
        : webview_(std::move(webview)), document_(document), id_(id), send_(std::move(send)) {}

    void send(nlohmann::json payload) const {
        send_(id_, ChannelMessage{std::move(payload), {}, {}});
    }
    void send_message(ChannelMessage message) const { send_(id_, std::move(message)); }
    const std::string& webview() const { return webview_; }
    std::uint64_t document() const { return document_; }
    std::uint32_t id() const { return id_; }

  private:
    std::string webview_;
    std::uint64_t document_;
    std::uint32_t id_;
    Send send_;
};

// --- Resources ----------------------------------------------------------------

// Something a command made for a page and handed to it by id (an image, a
// menu). A resource belongs to the document that made it, in the table of
// that document's web view, and is released when the document goes
// (navigation, reload, its frame removed, its content process ended, the web
// view destroyed), or by plugin:resources|close.
class Resource {
  public:
    virtual ~Resource() = default;
    // The memory the resource holds of its own (an image's pixels), counted
    // against its web view's bound; fixed for the resource's life.
    virtual std::uint64_t held_bytes() const { return 0; }
    // What holds that memory, when others may share it (an image's pixels,
    // shown by menu items): it stays counted after the resource has gone,
    // until nothing holds it any more.
    virtual std::shared_ptr<const void> held_buffer() const { return nullptr; }
};

// The resources of one web view's documents. Commands check `room` before
// they make one: the web view's pages hold at most max_count resources and
// max_held_bytes of their memory at a time.
class ResourceTable {
  public:
    using Id = std::uint32_t;
    static constexpr std::size_t max_count = 100000;
    static constexpr std::uint64_t max_held_bytes = std::uint64_t{512} << 20;

    // An error text when a resource holding `bytes` more would pass a bound.
    std::optional<std::string> room(std::uint64_t bytes = 0) const;
    // The same for the byte bound alone, against `held` bytes (a figure
    // taken earlier, for work that runs off the main thread).
    static std::optional<std::string> bytes_room(std::uint64_t held, std::uint64_t bytes);
    // Adds a resource made by `document`.
    Id add(std::shared_ptr<Resource> resource, std::uint64_t document);
    // The resource with `id` if it is a T, else nullptr.
    template <typename T>
    std::shared_ptr<T> get(Id id) const {
        const auto found = resources_.find(id);
        return found == resources_.end() ? nullptr
                                         : std::dynamic_pointer_cast<T>(found->second.resource);
    }
    // False when there is no such resource.
    bool close(Id id);
    // Releases the resources that `documents` made, or every resource when
    // `documents` is empty (all of the web view's documents are gone); how
    // many were released.
    std::size_t release_documents(std::span<const std::uint64_t> documents);
    std::size_t size() const { return resources_.size(); }
    // The bytes counted against the bound: those of the resources, and those
    // of released resources that something still holds.
    std::uint64_t held_bytes() const;

  private:
    struct Entry {
        std::shared_ptr<Resource> resource;
        std::uint64_t document;
    };
    // The buffer of a released resource, counted while anything holds it.
    struct Lingering {
        std::weak_ptr<const void> buffer;
        std::uint64_t bytes;
    };
    void forget(const Resource& resource);

    std::map<Id, Entry> resources_;
    std::uint64_t held_bytes_ = 0;
    mutable std::vector<Lingering> lingering_;  // pruned when read
    Id next_ = 1;
};

// --- Calls and commands ---------------------------------------------------------

// One call of a command, as its handler sees it. Valid while the handler
// runs; keep the responder (and channels) to answer or send later.
struct Call {
    App& app;
    WebView& webview;        // the web view whose page called
    Window& window;          // the window that holds it
    std::uint64_t document;  // the calling document
    const Args& args;
    const std::vector<CommandGrant>& grants;  // the grants that admitted the call
    Responder responder;
    ResourceTable& resources;  // the calling web view's
    // A channel to the calling document, by the id the page made it with.
    std::function<Channel(std::uint32_t id)> channel_to;

    // The channel whose id the page passed as argument `name` (an Id).
    Channel channel(std::string_view name) const { return channel_to(args.id(name)); }
};

using CommandHandler = std::function<void(Call&)>;

struct CommandSpec {
    std::string_view name;
    std::string_view summary;
    std::vector<ArgSpec> args;
    std::string_view result;  // what a successful call resolves with
    std::string_view errors;  // the errors it can answer, besides argument errors
    CommandHandler handler;
};

}  // namespace orrery
