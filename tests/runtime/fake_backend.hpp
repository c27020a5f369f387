// A backend without a toolkit: it records what the runtime asks of it and
// lets a test play the toolkit's part (commits, crashes, closes).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/backend.hpp"

namespace orrery::testing {

// Keeps each request in the order it came and has no effect beyond that: no script runs and
// nothing loads. A test reads the lists and answers through the event interfaces kept in
// CreatedWindow.
struct FakeWebView final : detail::BackendWebView {
    struct ChannelMessage {
        std::uint64_t document;
        std::uint32_t channel;
        std::string payload;
        bool fetch;
    };
    void evaluate(const std::string& script) override { evaluated.push_back(script); }
    void send_to_channel(std::uint64_t document, std::uint32_t channel, const std::string& payload,
                         bool fetch) override {
        channel_messages.push_back({document, channel, payload, fetch});
    }
    std::vector<ChannelMessage> channel_messages;
    void reload() override { ++reloads; }
    void load(const std::string& uri) override { loads.push_back(uri); }
    void show_load_failure(const detail::LoadFailureView& view) override { failure = view; }
    void hide_load_failure() override { failure.reset(); }
    std::vector<std::string> evaluated;
    int reloads = 0;
    std::vector<std::string> loads;
    std::optional<detail::LoadFailureView> failure;  // the failure view, while shown
    // Window geometry block.
    detail::PhysicalRect bounds() override { return view_bounds; }
    // Set by the test; bounds() returns it unchanged.
    detail::PhysicalRect view_bounds;
};

struct FakeWindow final : detail::BackendWindow {
    explicit FakeWindow(std::function<void()> on_delete) : on_delete(std::move(on_delete)) {}
    // Runs while the view and the other members still exist. create_window() passes a callback
    // that takes the window out of the log, so the log's map holds just the living windows.
    ~FakeWindow() override {
        if (on_delete) on_delete();
    }
    detail::BackendWebView& webview() override { return view; }
    // Only notes the request. The window lives on until its owner destroys it, so a test can look
    // at the state in between.
    void close() override { close_requested = true; }
    // Window geometry block.
    detail::WindowStatus status() override { return window_status; }
    detail::WindowGeometry geometry() override { return window_geometry; }
    std::optional<detail::MonitorInfo> current_monitor() override { return monitor; }
    // Besides recording the request, this updates the status, so a later status() call sees the
    // window as a toolkit would report it after obeying at once.
    void set_maximized(bool maximized) override {
        maximize_requests.push_back(maximized);
        window_status.maximized = maximized;
    }
    detail::WindowStatus window_status;
    detail::WindowGeometry window_geometry;
    std::optional<detail::MonitorInfo> monitor;
    std::vector<bool> maximize_requests;
    FakeWebView view;
    bool close_requested = false;
    std::function<void()> on_delete;
};

// What the test sees of one created window, valid while it exists.
struct CreatedWindow {
    std::string label;
    std::string start_url;
    const Image* icon = nullptr;
    std::vector<std::string> document_scripts;
    // Borrowed from the window request, like the webview events below. A test calls through them
    // to play what the toolkit would report.
    detail::WindowEvents* window_events = nullptr;
    detail::WebViewEvents* webview_events = nullptr;
    FakeWindow* window = nullptr;
};

// Plays every role itself.
class FakeBackend final : public detail::Backend,
                          public detail::MenuBackend,
                          public Desktop,
                          public ImageDecoder {
  public:
    // Everything a test sets or reads, kept apart from the backend and shared with it. A test that
    // holds its own pointer can still read the record after the runtime has destroyed the backend.
    struct Log {
        std::vector<std::string> calls;
        std::map<std::string, CreatedWindow> windows;  // alive ones, by label
        // Posted tasks; post() may be called from any thread, so a test that
        // posts from several takes `tasks_mutex` to read them.
        std::mutex tasks_mutex;
        // Nothing here runs these tasks. A test takes them out and calls them itself, so it
        // decides the order and need not wait for any delay.
        std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
        // When not empty, init() fails with this text. fail_help_menu works the same way for
        // set_help_menu().
        std::string fail_init;
        std::string launch_key;
        std::optional<std::string> application_name;
        std::optional<std::string> bundle_type;  // what the install location says
        std::vector<std::string> menu_titles;    // shown titles of the installed bar's items
        std::string fail_help_menu;
        detail::MenuEvents* menu_events = nullptr;
        // Shown titles of the last pop-up menu, and its window's label.
        std::vector<std::string> popup_titles;
        std::optional<detail::MenuPosition> popup_position;
        // Shown titles of each window's own menu bar, by window label.
        std::map<std::string, std::vector<std::string>> window_menu_titles;
        std::string fail_window;  // label whose creation fails
        // Runs inside run(), after the start callback, and stands for the time the event loop is
        // going. It is skipped if quit() was already called by then.
        std::function<void()> during_run;
        // A negative value means that quit() has not been called, so a test should quit with codes
        // of zero or more.
        int exit_code = -1;
        // Window geometry and image blocks.
        std::vector<detail::MonitorInfo> monitors;
        std::optional<detail::MonitorInfo> primary_monitor;
        // While this is empty, cursor_position() fails with the text in cursor_unknown.
        std::optional<detail::PhysicalPoint> cursor;
        std::string cursor_unknown = "the pointer's position is not known";
        detail::Theme theme = detail::Theme::Light;
        // Plays the platform's decoder; absent, every image fails to decode.
        std::function<std::expected<Image, Error>(std::span<const std::uint8_t>,
                                                  std::string_view format, std::uint64_t pixels)>
            decode;
    };

    explicit FakeBackend(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    // The backend is its own menu, desktop and image part, so the references returned here and
    // below are valid only as long as the backend itself.
    detail::MenuBackend& menus() override { return *this; }
    Desktop& desktop() override { return *this; }
    ImageDecoder& images() override { return *this; }

    std::expected<void, Error> check_window_config(const WindowConfig& config) const override {
        // Any configured theme is refused, which gives tests a setting that the platform does not
        // support.
        if (config.theme) return std::unexpected(Error{"no themes here"});
        return {};
    }
    std::expected<void, Error> init(const Context&, std::string_view key) override {
        log_->launch_key = key;
        // Recorded before the failure check, so a failed start also appears in the calls.
        log_->calls.push_back("init");
        if (!log_->fail_init.empty()) return std::unexpected(Error{log_->fail_init});
        return {};
    }
    std::optional<std::string> application_name() override { return log_->application_name; }
    std::optional<std::string> bundle_type() override { return log_->bundle_type; }
    std::expected<void, Error> set_main_menu(const Menu& menu) override {
        log_->calls.push_back("set_main_menu");
        log_->menu_titles.clear();
        for (const MenuItem& item : menu.items()) log_->menu_titles.push_back(item.shown_text());
        return {};
    }
    std::expected<void, Error> set_windows_menu(const MenuItem& submenu) override {
        log_->calls.push_back("set_windows_menu " + submenu.id());
        return {};
    }
    std::expected<void, Error> set_help_menu(const MenuItem& submenu) override {
        log_->calls.push_back("set_help_menu " + submenu.id());
        if (!log_->fail_help_menu.empty()) return std::unexpected(Error{log_->fail_help_menu});
        return {};
    }
    void set_menu_events(detail::MenuEvents& events) override { log_->menu_events = &events; }
    std::expected<void, Error> popup_menu(detail::BackendWindow& window, const Menu& menu,
                                          std::optional<detail::MenuPosition> position) override {
        log_->calls.push_back("popup_menu " + label_of(window));
        log_->popup_titles.clear();
        for (const MenuItem& item : menu.items()) log_->popup_titles.push_back(item.shown_text());
        log_->popup_position = position;
        return {};
    }
    // A null menu removes the window's entry, while a menu without items leaves an entry with an
    // empty list. A test can thus tell a window without its own bar from one whose bar is empty.
    std::expected<void, Error> set_window_menu(detail::BackendWindow& window,
                                               const Menu* menu) override {
        const std::string label = label_of(window);
        log_->calls.push_back("set_window_menu " + label);
        if (menu == nullptr) {
            log_->window_menu_titles.erase(label);
            return {};
        }
        auto& titles = log_->window_menu_titles[label];
        titles.clear();
        for (const MenuItem& item : menu->items()) titles.push_back(item.shown_text());
        return {};
    }
    std::expected<std::unique_ptr<detail::BackendWindow>, Error> create_window(
        const detail::WindowRequest& request) override {
        log_->calls.push_back("create_window " + request.config.label);
        // Fails before anything is registered, so the attempt appears in calls but not in windows.
        if (request.config.label == log_->fail_window)
            return std::unexpected(Error{"no window today"});
        // The window's callback holds its own reference to the log, so it can still remove the
        // entry if the window outlives the backend. Entries are keyed by label, so windows alive
        // at the same time need different labels.
        auto log = log_;
        const std::string label = request.config.label;
        auto window = std::make_unique<FakeWindow>([log, label] { log->windows.erase(label); });
        // Stores the addresses of the request's event handlers and of the window itself. The
        // handlers therefore have to live as long as a test may use the entry.
        log_->windows[label] =
            CreatedWindow{label,
                          request.start_url,
                          request.icon,
                          {request.document_scripts.begin(), request.document_scripts.end()},
                          &request.window_events,
                          &request.webview_events,
                          window.get()};
        return window;
    }
    void post(std::function<void()> task) override {
        const std::lock_guard lock(log_->tasks_mutex);
        log_->tasks.emplace_back(std::chrono::milliseconds{0}, std::move(task));
    }
    // The delay is recorded for the test to check, not waited for. post() stores zero instead, in
    // the same queue, so the order of posting is kept across both.
    void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) override {
        const std::lock_guard lock(log_->tasks_mutex);
        log_->tasks.emplace_back(delay, std::move(task));
    }
    // Returns as soon as the callbacks have returned, instead of waiting for a quit. If on_start
    // calls quit(3), during_run is skipped and the result is 3; if nobody quits, the result is 0.
    int run(std::function<void()> on_start) override {
        log_->calls.push_back("run");
        on_start();
        if (log_->exit_code < 0 && log_->during_run) log_->during_run();
        return log_->exit_code < 0 ? 0 : log_->exit_code;
    }
    void quit(int code) override {
        log_->calls.push_back("quit " + std::to_string(code));
        // The first code wins: quit(3) followed by quit(0) leaves 3, though both calls are
        // recorded.
        if (log_->exit_code < 0) log_->exit_code = code;
    }
    void shutdown() override { log_->calls.push_back("shutdown"); }

    // Window geometry and image blocks.
    std::vector<detail::MonitorInfo> monitors() override { return log_->monitors; }
    std::optional<detail::MonitorInfo> primary_monitor() override { return log_->primary_monitor; }
    std::expected<detail::PhysicalPoint, Error> cursor_position() override {
        if (log_->cursor) return *log_->cursor;
        return std::unexpected(Error{log_->cursor_unknown});
    }
    detail::Theme theme() override { return log_->theme; }
    std::expected<Image, Error> decode_image(std::span<const std::uint8_t> bytes,
                                             std::string_view format,
                                             std::uint64_t pixels) override {
        if (!log_->decode) return std::unexpected(Error{"no decoder"});
        return log_->decode(bytes, format, pixels);
    }

  private:
    // Finds the label by the window's address, since the backend interface has no label to ask
    // for. A window that is not in the log gives "?", which then shows up in the recorded call.
    std::string label_of(const detail::BackendWindow& window) const {
        for (const auto& [label, created] : log_->windows) {
            if (created.window == &window) return label;
        }
        return "?";
    }

    std::shared_ptr<Log> log_;
};

}  // namespace orrery::testing
