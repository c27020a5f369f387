// A small application on the framework alone that opens one window at a
// given address and listens for the exit notification natively, for
// end-to-end tests of how the framework ends.
//
// usage: exit_listener_app URL
// Prints "exit <code>" on standard output when the exit notification comes.
#include <cstdio>
#include <string>

#include <orrery/app.hpp>
#include <orrery/events.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: exit_listener_app URL\n");
        return 2;
    }
    auto url = orrery::Url::parse(argv[1]);
    if (!url) {
        std::fprintf(stderr, "exit_listener_app: not a URL: %s\n", argv[1]);
        return 2;
    }
    orrery::Context context;
    context.config.identifier = "org.orrery.e2e.exit";
    context.package_info.name = "exit listener";
    orrery::WindowConfig window;
    window.url = orrery::WindowUrl::external(*url);
    window.title = "exit listener";
    context.config.app.windows.push_back(window);

    orrery::Builder builder;
    builder.setup([](orrery::App& app) -> std::expected<void, orrery::Error> {
        app.events().listen(std::string(orrery::event_names::exit), [](const orrery::Event& e) {
            std::printf("exit %d\n", e.payload.value("code", -1));
            std::fflush(stdout);
        });
        return {};
    });
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "exit_listener_app: %s\n", app.error().message.c_str());
        return 101;
    }
    (*app)->run();
}
