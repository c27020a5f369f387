#include "app/run_sequence.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include <orrery/app.hpp>

#include "config/app_context.hpp"
#include "device/hooks.hpp"

namespace vorpel {
namespace {

constexpr int fatal_status = 101;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(fatal_status);
}

struct ContextJob {
    const std::function<std::expected<orrery::Context, std::string>()>* construct;
    std::optional<std::expected<orrery::Context, std::string>> result;
};

void* construct_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    // A construction that throws reports its exception's text on this
    // thread, as one that returns an error reports its own.
    const auto report = [job](std::string text) {
        std::fprintf(stderr, "error: %s\n", text.c_str());
        job->result.emplace(std::unexpected(std::move(text)));
    };
    try {
        job->result.emplace((*job->construct)());
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unknown exception");
    }
    return nullptr;
}

}  // namespace

std::expected<std::expected<orrery::Context, std::string>, std::string> construct_on_thread(
    std::size_t stack_size,
    const std::function<std::expected<orrery::Context, std::string>()>& construct) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) {
        return std::unexpected(std::string(std::strerror(error)));
    }
    ContextJob job{&construct, std::nullopt};
    pthread_t thread;
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    if (error == 0) {
        error = pthread_create(&thread, &attributes, construct_context, &job);
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return std::unexpected(std::string(std::strerror(error)));
    }
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

void run_sequence() {
    orrery::Builder builder;
    builder.setup(device_setup_hook);
    builder.on_page_load(device_page_load_hook);

    auto constructed = construct_on_thread(context_thread_stack_size, [] {
        auto context = build_app_context();
        if (!context) {
            // The thread's own report of what went wrong.
            std::fprintf(stderr, "error: %s\n", context.error().c_str());
        }
        return context;
    });
    if (!constructed) {
        fail("unable to create thread with 8MiB stack: " + constructed.error());
    }
    if (!*constructed) {
        fail("failed to create the generated application context");
    }

    auto app = std::move(builder).build(std::move(**constructed));
    if (!app) {
        fail("error while running the application: " + app.error().message);
    }
    (*app)->run();
}

}  // namespace vorpel
