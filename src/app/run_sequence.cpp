/*
 * Brings the application up, from registering the hooks to entering its run loop. The context is
 * built on a thread of its own so that the caller can choose the stack size; a job in the caller's
 * frame carries the construction in and its outcome back, and the join orders the two threads'
 * access to it. Failures come back as values until the outer functions print a line and exit with
 * the fatal status.
 */
#include "app/run_sequence.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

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
    const ContextConstruction* construct;
    std::optional<std::expected<orrery::Context, orrery::Error>> result;
};

// An exception that left a thread's start function would terminate the process, so both catch
// clauses turn it into an error value. Whenever this returns, the result is therefore filled, and
// the caller may dereference it after the join.
void* construct_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    // The thread's own report of what went wrong, whether the construction
    // returned an error or threw.
    const auto report = [](const std::string& text) {
        std::fprintf(stderr, "error: %s\n", text.c_str());
    };
    try {
        job->result.emplace((*job->construct)());
        if (!*job->result) report(job->result->error().message);
    } catch (const std::exception& e) {
        report(e.what());
        job->result.emplace(std::unexpected(orrery::Error{e.what()}));
    } catch (...) {
        report("unknown exception");
        job->result.emplace(std::unexpected(orrery::Error{"unknown exception"}));
    }
    return nullptr;
}

// The pthread functions return their error number instead of setting errno, hence the parameter.
std::unexpected<ContextFailure> thread_failure(int error) {
    return std::unexpected(
        ContextFailure{ContextFailure::Stage::thread, orrery::Error{std::strerror(error)}});
}

}  // namespace

std::expected<orrery::Context, ContextFailure> construct_on_thread(
    std::size_t stack_size, const ContextConstruction& construct) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) {
        return thread_failure(error);
    }
    ContextJob job{&construct, std::nullopt};
    pthread_t thread;
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    // A rejected stack size skips thread creation and is reported as a thread failure too, with no
    // thread left to join.
    if (error == 0) {
        error = pthread_create(&thread, &attributes, construct_context, &job);
    }
    // Runs on success and failure alike; a thread already created does not depend on the
    // attributes.
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return thread_failure(error);
    }
    // The thread writes into this frame's job, so the frame must not be left, nor the result read,
    // before this returns.
    pthread_join(thread, nullptr);
    if (!*job.result) {
        return std::unexpected(
            ContextFailure{ContextFailure::Stage::construction, std::move(job.result->error())});
    }
    return std::move(**job.result);
}

orrery::Context context_or_exit(std::size_t stack_size, const ContextConstruction& construct) {
    auto constructed = construct_on_thread(stack_size, construct);
    if (!constructed) {
        if (constructed.error().stage == ContextFailure::Stage::thread) {
            fail("unable to create thread with 8MiB stack: " + constructed.error().error.message);
        }
        // No reason is added here because the thread has already written it.
        fail("failed to create the generated application context");
    }
    return std::move(*constructed);
}

void run_sequence() {
    orrery::Builder builder;
    builder.setup(device_setup_hook);
    builder.on_page_load(device_page_load_hook);

    orrery::Context context =
        context_or_exit(context_thread_stack_size, [] { return build_app_context(); });

    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        fail("error while running the application: " + app.error().message);
    }
    (*app)->run();
}

}  // namespace vorpel
