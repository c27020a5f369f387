// libFuzzer target for what the command bridge's native side reads from a
// page: the call's identifier, its JSON arguments with byte placeholders,
// the byte buffers beside them, and the calling document's URL and origin.
// Every call that carries the launch key must be answered exactly once, and
// a call without it never; nothing may crash or leak. See README.md.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fake_backend.hpp"
#include "orrery/app.hpp"
#include "runtime/state.hpp"

namespace {

using namespace orrery;

AccessPolicy policy() {
    AccessPolicy policy;
    for (const char* id : {"plugin:app|version", "plugin:app|register_listener",
                           "plugin:app|remove_listener", "plugin:event|listen",
                           "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
                           "plugin:resources|close", "plugin:tray|new", "plugin:window|title"}) {
        std::vector<CommandGrant> grants;
        grants.push_back(CommandGrant{GrantContext::local(), {LabelPattern("main")}, {}, {}});
        grants.push_back(
            CommandGrant{GrantContext::remote(*OriginPattern::compile("https://www.app.example/*")),
                         {LabelPattern("main")},
                         {},
                         {}});
        policy.allowed_commands.emplace(id, std::move(grants));
    }
    return policy;
}

struct World {
    World() {
        Context context;
        context.config.identifier = "org.example.fuzz";
        WindowConfig window;
        window.url = WindowUrl::external(*Url::parse("https://app.example/"));
        context.config.app.windows = {window};
        context.config.build.frontend_dist = *Url::parse("https://app.example/");
        context.access_policy = policy();
        auto built = detail::BuilderAccess::build(Builder{}, std::move(context),
                                                  std::make_unique<testing::FakeBackend>(log));
        if (!built) std::abort();
        app = std::move(*built);
        detail::BuilderAccess::state(*app).ready();
    }
    std::shared_ptr<testing::FakeBackend::Log> log = std::make_shared<testing::FakeBackend::Log>();
    std::unique_ptr<App> app;
};

// Splits the input at 0xFF bytes (never valid UTF-8, so they cannot occur
// inside a field that should be text).
std::vector<std::string_view> fields(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || static_cast<unsigned char>(input[i]) == 0xFF) {
            parts.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    if (size == 0) return 0;
    const bool right_key = (data[0] & 1) != 0;
    const auto parts = fields(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const auto part = [&](std::size_t i) {
        return i < parts.size() ? parts[i] : std::string_view();
    };

    detail::Invocation invocation;
    invocation.key = right_key ? world.log->launch_key : std::string(part(5));
    invocation.identifier = part(0);
    invocation.arguments = part(1);
    invocation.document_url = part(2).empty() ? "https://app.example/" : std::string(part(2));
    invocation.document_origin = part(3).empty() ? "https://app.example" : std::string(part(3));
    invocation.document = data[0] >> 1;
    for (std::size_t i = 6; i < parts.size(); ++i) {
        invocation.buffers.emplace_back(parts[i].begin(), parts[i].end());
    }
    int replies = 0;
    invocation.reply = [&replies](const Answer&) { ++replies; };

    world.log->windows.at("main").webview_events->on_invoke(std::move(invocation));
    while (!world.log->tasks.empty()) {
        auto task = std::move(world.log->tasks.front().second);
        world.log->tasks.pop_front();
        task();
    }
    const int expected = right_key ? 1 : 0;
    if (replies != expected) {
        std::fprintf(stderr, "a call was answered %d times, expected %d\n", replies, expected);
        std::abort();
    }
    // Listeners and pending payloads made by this input go with its documents.
    world.log->windows.at("main").webview_events->on_documents_gone(
        std::vector<std::uint64_t>{static_cast<std::uint64_t>(data[0] >> 1)});
    world.log->windows.at("main").window->view.channel_messages.clear();
    return 0;
}
