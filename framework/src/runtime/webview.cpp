/*
 * Carries scripts, page loads, load failures, process ends, drags and page calls between a web
 * view's native backend and the application's hooks, modules, bridge and event bus. The backend's
 * callbacks do their work inside `contain`, as they are noexcept and an escaping exception would
 * end the program. The start of a load is the hinge: it sets the committed address that script
 * guards are judged by, takes down a failure view and, the first time, runs the held scripts.
 * Delayed reloads and retries carry the label and look the web view up again when they run.
 */
#include <algorithm>

#include "orrery/app.hpp"
#include "runtime/boundary.hpp"
#include "runtime/state.hpp"

namespace orrery {
namespace detail {

WebViewState::WebViewState(AppState& app_state, WindowState& owner, std::string webview_label)
    : app(app_state), window(owner), label(std::move(webview_label)) {}

std::expected<void, Error> WebViewState::eval(std::string script, ScriptGuard guard) {
    if (!backend) {
        return std::unexpected(Error{"web view \"" + label + "\" has no native view"});
    }
    // Success here means only that the script is queued. Its guard is judged when the queue is
    // run, against the address committed by then.
    if (!committed_once) {
        held.push_back(HeldScript{std::move(script), std::move(guard)});
        return {};
    }
    run_script(script, guard);
    return {};
}

void WebViewState::run_script(const std::string& script, const ScriptGuard& guard) {
    // An empty guard, which the one-argument `WebView::eval` passes as nullptr, lets the script
    // run whatever the address, even when none is committed.
    if (guard) {
        // A guard that throws admits nothing.
        const bool admitted = contain("a script guard", false, [&] {
            // With no committed address, as after a failed load, the guard is not even called. The
            // script is then dropped rather than held again, though `eval` still reports success.
            return committed_url.has_value() && guard(*committed_url);
        });
        if (!admitted) return;
    }
    backend->evaluate(script);
}

void WebViewState::on_load_changed(PageLoadEvent event, std::string_view uri) noexcept {
    contain("a page-load notification", [&] {
        auto parsed = Url::parse(uri);
        if (event == PageLoadEvent::Started) {
            committed_url = parsed ? std::optional<Url>(*parsed) : std::nullopt;
            // Taking the address out and raising the generation voids the pending retry timer,
            // which would otherwise load the failed address over the page that has just started.
            if (std::exchange(failed_uri, std::nullopt)) {
                ++retry_generation;
                retry_schedule.reset();
                backend->hide_load_failure();
            }
        }
        if (parsed && app.page_load_hook) {
            // Copy the hook: it may replace itself while it runs.
            PageLoadHook hook = app.page_load_hook;
            contain("the page-load hook", [&] {
                // The address may be moved out because `committed_url` took its own copy above.
                hook(handle, PageLoad{event, std::move(*parsed)});
            });
        }
        // This comes after the hook, so a script the hook evaluates during the first start joins
        // the end of the queue and keeps its turn.
        if (event == PageLoadEvent::Started && !committed_once) {
            // Set before the loop: a guard that calls `eval` then runs its script at once. Were
            // the flag still false, that script would land in a queue that is never run again.
            committed_once = true;
            std::deque<HeldScript> scripts = std::move(held);
            held.clear();
            for (const HeldScript& held_script : scripts) {
                run_script(held_script.script, held_script.guard);
            }
        }
    });
}

void WebViewState::on_load_failed(std::string_view uri, std::string_view requested,
                                  LoadFailure failure) noexcept {
    contain("a failed-load notification", [&] {
        // Whatever the web view shows now is not a page of the address that
        // failed: guarded scripts must not take it for one. Held scripts stay
        // held until a page commits.
        committed_url.reset();
        // Such a failure shows no view and starts no timer, but the committed address is already
        // cleared by now.
        if (failure == LoadFailure::NotShown) return;
        // The failure view covers the web view until a page commits. Retrying
        // loads the address that was asked for, never whatever sits under the
        // view; the view names the host that failed.
        auto parsed = Url::parse(uri);
        const std::string host = parsed ? std::string(parsed->hostname()) : std::string();
        const LoadFailureView view = describe_load_failure(failure, host);
        failed_uri = std::string(requested.empty() ? uri : requested);
        retry_by_itself = view.retry_by_itself;
        // Each failure takes a new number and its timer keeps a copy. If a second failure raises 1
        // to 2 before the first timer fires, that timer compares 1 with 2 and does nothing.
        const std::uint64_t generation = ++retry_generation;
        backend->show_load_failure(view);
        if (!retry_by_itself) return;
        AppState* state = &app;
        app.post_delayed(retry_schedule.next(), [state, label = label, generation] {
            WebViewState* webview = state->find_webview(label);
            if (webview == nullptr || webview->retry_generation != generation) return;
            webview->retry_failed_load();
        });
    });
}

void WebViewState::on_retry_requested() noexcept {
    contain("a retry request", [&] {
        if (failed_uri) retry_failed_load();
    });
}

void WebViewState::on_network_available() noexcept {
    contain("a network notification", [&] {
        // A failure whose view does not retry by itself waits for `on_retry_requested` instead.
        if (!failed_uri || !retry_by_itself) return;
        // A site that failed while the network was down is likely back at once.
        retry_schedule.reset();
        retry_failed_load();
    });
}

// Callers must make sure `failed_uri` is set, as it is read unchecked. It stays set here, so the
// page can be retried again until a load starts.
void WebViewState::retry_failed_load() {
    ++retry_generation;  // the timer of the failure being retried is void
    backend->load(*failed_uri);
}

bool WebViewState::on_navigation(std::string_view uri) noexcept {
    return contain("a navigation check", true, [&] {
        auto target = Url::parse(uri);
        if (!target) {
            return true;
        }
        for (auto& module : app.modules) {
            // A module that throws does not refuse.
            const bool allowed = contain("a module's navigation check", true,
                                         [&] { return module->allow_navigation(label, *target); });
            // The first refusal settles it; modules later in the order are not asked.
            if (!allowed) return false;
        }
        return true;
    });
}

void WebViewState::on_web_process_terminated() noexcept {
    contain("the end of a content process", [&] {
        // Every document of the web view died with its process.
        forget_documents({});
        WebViewState* self = app.find_webview(label);
        // A lookup that yields another record or none means this web view is no longer the
        // registered one. While a reload is pending, a further end neither adds a second timer nor
        // doubles the delay.
        if (self != this || app.find_window(window.label) == nullptr || reload_pending) {
            return;
        }
        const auto delay = backoff.delay_after_end(ReloadBackoff::Clock::now());
        reload_pending = true;
        AppState* state = &app;
        app.post_delayed(delay, [state, label = label] {
            WebViewState* webview = state->find_webview(label);
            if (webview == nullptr) return;
            // Cleared before reloading, so that an end caused by this very reload can schedule the
            // next one.
            webview->reload_pending = false;
            // `delay_after_end` measures the next process's life from this moment; without it
            // every delay would be zero.
            webview->backoff.reloaded(ReloadBackoff::Clock::now());
            webview->backend->reload();
        });
    });
}

void WebViewState::on_drag(const DragEvent& drag) noexcept {
    contain("a drag event", [&] {
        const nlohmann::json position = {{"x", drag.x}, {"y", drag.y}};
        // The name is filled in by phase below. Leave has neither paths nor a position, so its
        // payload stays null.
        Event event{"", label, nullptr};
        switch (drag.phase) {
            case DragPhase::Enter:
                event.name = event_names::drag_enter;
                event.payload = {{"paths", drag.paths}, {"position", position}};
                break;
            case DragPhase::Over:
                event.name = event_names::drag_over;
                event.payload = {{"position", position}};
                break;
            case DragPhase::Drop:
                event.name = event_names::drag_drop;
                event.payload = {{"paths", drag.paths}, {"position", position}};
                break;
            case DragPhase::Leave: event.name = event_names::drag_leave; break;
        }
        contain("a drag event listener", [&] { app.events.emit(event); });
    });
}

void WebViewState::on_invoke(Invocation invocation) noexcept {
    contain("a call from a page", [&] {
        // The bridge answers every call it does not drop; an exception on the way
        // answers it too.
        auto reply = invocation.reply;
        // Both are copied out first because the invocation is moved into the bridge, and they are
        // needed after that.
        const std::uint64_t document = invocation.document;
        if (!contain("the command bridge",
                     [&] { app.bridge->handle(*this, std::move(invocation)); })) {
            if (reply) reply(Answer::failure("the command bridge failed"));
        }
        // A document that is gone keeps nothing it made (a resource, an
        // identifier, a listener): nothing would release it later.
        if (std::ranges::find(recently_gone, document) != recently_gone.end()) {
            const std::uint64_t gone[] = {document};
            release_documents(gone);
        }
    });
}

void WebViewState::on_documents_gone(std::span<const std::uint64_t> documents) noexcept {
    contain("the end of documents", [&] {
        // An empty list must stop here: `forget_documents` takes it to mean every document and
        // would drop what live pages still use.
        if (documents.empty()) return;
        forget_documents(documents);
    });
}

void WebViewState::forget_documents(std::span<const std::uint64_t> documents) {
    for (const std::uint64_t document : documents) {
        // A document reported twice takes one place, so repeats do not push others out. The 257th
        // distinct document drops the oldest. An empty list records nothing, as it names no
        // document.
        if (std::ranges::find(recently_gone, document) != recently_gone.end()) continue;
        recently_gone.push_back(document);
        if (recently_gone.size() > recently_gone_kept) recently_gone.pop_front();
    }
    app.bridge->documents_gone(label, documents);
    release_documents(documents);
}

void WebViewState::release_documents(std::span<const std::uint64_t> documents) {
    for (auto& module : app.modules) {
        contain("a module's document clean-up",
                [&] { module->on_documents_gone(label, documents); });
    }
    // Resources go last, so the modules' clean-up runs while they are still in the table.
    resources.release_documents(documents);
}

}  // namespace detail

const std::string& WebView::label() const { return state_.label; }

App& WebView::app() const { return state_.app.app; }

Window& WebView::window() const { return state_.window.handle; }

// Empty before the first load starts, after a failed load and when the address did not parse. The
// reference is to the live record, so copy the value to keep it across loads.
const std::optional<Url>& WebView::committed_url() const {
    detail::expect_main_thread(state_.app, "WebView::committed_url");
    return state_.committed_url;
}

std::expected<void, Error> WebView::eval(std::string script) {
    detail::expect_main_thread(state_.app, "WebView::eval");
    return state_.eval(std::move(script), nullptr);
}

std::expected<void, Error> WebView::eval(std::string script, ScriptGuard guard) {
    detail::expect_main_thread(state_.app, "WebView::eval");
    return state_.eval(std::move(script), std::move(guard));
}

void WebView::reload() {
    detail::expect_main_thread(state_.app, "WebView::reload");
    // Does nothing without a native view. The backoff is not told, so a process that ends after
    // this reload is still timed from the last automatic one.
    if (state_.backend) state_.backend->reload();
}

}  // namespace orrery
