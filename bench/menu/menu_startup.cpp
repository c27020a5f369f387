// What the default application menu adds to start-up on GTK. In one process
// on a display, windows of the framework's GTK backend are started in turn
// without and with the menu, in ABBA order, each until its first frame is
// drawn and its page (about:blank) has loaded. With the menu, a run also builds the default menu
// with its factory and installs it through the installation step, as the application build does,
// before the window is created. Prints the medians of both, their difference, for the wall clock
// and for the main thread's processor time (the steadier figure on a busy machine), and the median
// time of building and installing the menu alone.
#include <gtk/gtk.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gtk/gtk_backend.hpp"
#include "gtk/gtk_window.hpp"
#include "menu/default_menu.hpp"
#include "menu/install.hpp"

namespace {

using namespace orrery;
using Clock = std::chrono::steady_clock;

struct NullWindowEvents final : detail::WindowEvents {
    bool on_close_requested() noexcept override { return true; }
    void on_destroyed() noexcept override {}
};

struct NullWebViewEvents final : detail::WebViewEvents {
    bool loaded = false;
    void on_load_changed(PageLoadEvent event, std::string_view) noexcept override {
        if (event == PageLoadEvent::Finished) loaded = true;
    }
    void on_load_failed(std::string_view, std::string_view, detail::LoadFailure) noexcept override {
    }
    void on_retry_requested() noexcept override {}
    void on_network_available() noexcept override {}
    bool on_navigation(std::string_view) noexcept override { return true; }
    void on_web_process_terminated() noexcept override {}
    void on_drag(const detail::DragEvent&) noexcept override {}
    void on_invoke(detail::Invocation) noexcept override {}
    void on_documents_gone(std::span<const std::uint64_t>) noexcept override {}
};

void on_draw_done(GtkWidget*, cairo_t*, gpointer drawn) { *static_cast<bool*>(drawn) = true; }

double median(std::vector<double> values) {
    std::ranges::sort(values);
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Processor time of the calling thread, in milliseconds: the main thread's
// own work, without the time it waits for the display, the web process or
// the other programs on the machine.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 40;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(2, std::atoi(argv[i + 1]));
    }
    Context context;
    context.config.identifier = "org.example.menubench";
    context.package_info.name = "Menu Bench";
    context.package_info.version = *SemVer::parse("1.0.0");
    WindowConfig config;
    config.label = "main";
    config.width = 1280;
    config.height = 800;
    config.url = WindowUrl::external(*Url::parse("about:blank"));

    // One backend that never has a menu, one that gets it each run: a
    // backend keeps the menu it was given for the windows it creates later.
    gtk::GtkBackend plain;
    gtk::GtkBackend with_menu;
    for (gtk::GtkBackend* backend : {&plain, &with_menu}) {
        if (auto opened = backend->init(context, "0123456789abcdef0123456789abcdef"); !opened) {
            std::fprintf(stderr, "menu_startup: %s\n", opened.error().message.c_str());
            return 1;
        }
    }
    NullWindowEvents window_events;
    NullWebViewEvents webview_events;

    // One start-up: the menu (if any), the window, its first frame and load.
    std::vector<double> cpu_without, cpu_with;
    const auto start = [&](bool menu, double& menu_ms) -> double {
        const double cpu0 = thread_cpu_ms();
        const auto t0 = Clock::now();
        gtk::GtkBackend& backend = menu ? with_menu : plain;
        if (menu) {
            const Menu bar = detail::default_menu(context.package_info, context.config.bundle,
                                                  backend.application_name());
            if (auto installed = detail::install_menu(bar, backend.menus()); !installed) {
                std::fprintf(stderr, "menu_startup: %s\n", installed.error().message.c_str());
                std::exit(1);
            }
            menu_ms = ms(Clock::now() - t0);
        }
        detail::WindowRequest request{config, "about:blank", nullptr,
                                      {},     window_events, webview_events};
        auto window = backend.create_window(request);
        if (!window) {
            std::fprintf(stderr, "menu_startup: %s\n", window.error().message.c_str());
            std::exit(1);
        }
        auto& impl = static_cast<gtk::GtkWindowImpl&>(**window);
        bool drawn = false;
        const gulong handler =
            g_signal_connect_after(impl.gtk_window(), "draw", G_CALLBACK(on_draw_done), &drawn);
        webview_events.loaded = false;
        while (!drawn || !webview_events.loaded) gtk_main_iteration();
        const double elapsed = ms(Clock::now() - t0);
        (menu ? cpu_with : cpu_without).push_back(thread_cpu_ms() - cpu0);
        g_signal_handler_disconnect(impl.gtk_window(), handler);
        window->reset();
        while (gtk_events_pending()) gtk_main_iteration();
        return elapsed;
    };

    double ignored = 0;
    start(false, ignored);  // warm-up: web contexts, fonts, theme
    start(true, ignored);
    std::vector<double> without, with, menu_only;
    for (int i = 0; i < runs; ++i) {
        // ABBA: neither variant always goes first.
        const bool order[2] = {i % 2 == 0 ? false : true, i % 2 == 0 ? true : false};
        for (const bool menu : order) {
            double menu_ms = 0;
            const double elapsed = start(menu, menu_ms);
            (menu ? with : without).push_back(elapsed);
            if (menu) menu_only.push_back(menu_ms);
        }
    }
    const double a = median(without);
    const double b = median(with);
    std::printf("runs of each:                          %d\n", runs);
    std::printf("start to frame and load, without menu: %.3f ms (median)\n", a);
    std::printf("start to frame and load, default menu: %.3f ms (median)\n", b);
    std::printf("difference:                            %+.3f ms (target: at most 2 ms)\n", b - a);
    std::printf("ratio:                                 %.4f\n", b / a);
    std::printf("building and installing the menu:      %.3f ms (median)\n", median(menu_only));
    const double ca = median(cpu_without);
    const double cb = median(cpu_with);
    std::printf("main thread's processor time to frame and load:\n");
    std::printf("  without menu:                        %.3f ms (median)\n", ca);
    std::printf("  default menu:                        %.3f ms (median)\n", cb);
    std::printf("  difference:                          %+.3f ms (target: at most 2 ms)\n",
                cb - ca);
    return 0;
}
