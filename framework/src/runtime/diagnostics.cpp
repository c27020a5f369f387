#include "runtime/diagnostics.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/modules/page_listeners.hpp"
#include "runtime/state.hpp"

namespace orrery::detail {
namespace {

constexpr std::chrono::milliseconds period{2000};

// Tests build applications on several threads at once.
std::mutex tables_mutex;
std::vector<const PageListeners*>& listener_tables() {
    static std::vector<const PageListeners*> tables;
    return tables;
}

// The live sources of GLib's default main context, when GLib is in the
// process (looked up at run time: the runtime does not link the toolkit).
// GLib has no count, so source ids are probed: each sample looks up the ids
// issued since the last one and the ids found alive before, which keeps a
// sample cheap however many sources came and went.
class SourceCensus {
  public:
    SourceCensus() {
        default_context_ =
            reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "g_main_context_default"));
        find_ = reinterpret_cast<void* (*)(void*, unsigned)>(
            dlsym(RTLD_DEFAULT, "g_main_context_find_source_by_id"));
        idle_add_ = reinterpret_cast<unsigned (*)(int (*)(void*), void*)>(
            dlsym(RTLD_DEFAULT, "g_idle_add"));
        remove_ = reinterpret_cast<int (*)(unsigned)>(dlsym(RTLD_DEFAULT, "g_source_remove"));
    }

    std::optional<std::size_t> count() {
        if (!default_context_ || !find_ || !idle_add_ || !remove_) return std::nullopt;
        void* context = default_context_();
        // The next id the context issues, found by taking one.
        const unsigned top = idle_add_([](void*) { return 0; }, nullptr);
        remove_(top);
        std::erase_if(live_, [&](unsigned id) { return find_(context, id) == nullptr; });
        for (unsigned id = next_; id < top; ++id) {
            if (find_(context, id) != nullptr) live_.insert(id);
        }
        next_ = top + 1;
        return live_.size();
    }

  private:
    void* (*default_context_)() = nullptr;
    void* (*find_)(void*, unsigned) = nullptr;
    unsigned (*idle_add_)(int (*)(void*), void*) = nullptr;
    int (*remove_)(unsigned) = nullptr;
    std::set<unsigned> live_;
    unsigned next_ = 1;
};

struct Diagnostics {
    std::string path;
    SourceCensus sources;
    std::uint64_t samples = 0;
};

nlohmann::json counts(AppState& app, Diagnostics& diagnostics) {
    std::size_t webviews = 0, resources = 0, pending_calls = 0;
    std::uint64_t resource_bytes = 0, channel_bytes = 0;
    for (const auto& window : app.windows) {
        if (!window->webview) continue;
        const WebViewState& webview = *window->webview;
        ++webviews;
        resources += webview.resources.size();
        resource_bytes += webview.resources.held_bytes();
        if (app.bridge) {
            pending_calls += app.bridge->pending_calls(webview.label);
            channel_bytes += app.bridge->channel_bytes(webview.label);
        }
    }
    std::size_t page_listeners = 0;
    const std::lock_guard lock(tables_mutex);
    for (const PageListeners* table : listener_tables()) page_listeners += table->size();
    nlohmann::json line = {
        {"sample", ++diagnostics.samples},
        {"windows", app.windows.size()},
        {"webviews", webviews},
        {"resources", resources},
        {"resource_bytes", resource_bytes},
        {"page_listeners", page_listeners},
        {"pending_calls", pending_calls},
        {"channel_bytes", channel_bytes},
        {"menu_installs", app.menu_installs},
    };
    const auto sources = diagnostics.sources.count();
    line["glib_sources"] = sources ? nlohmann::json(*sources) : nlohmann::json(nullptr);
    return line;
}

// Replaces the file whole, so a reader never sees half a line.
void write(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "w");
    if (file == nullptr) return;
    const bool written = std::fputs(text.c_str(), file) >= 0;
    if (std::fclose(file) == 0 && written) std::rename(partial.c_str(), path.c_str());
}

void sample(AppState& app, std::shared_ptr<Diagnostics> diagnostics) {
    if (app.exiting) return;
    write(diagnostics->path, counts(app, *diagnostics).dump() + "\n");
    app.post_delayed(period, [&app, diagnostics] { sample(app, diagnostics); });
}

}  // namespace

void start_diagnostics(AppState& app) {
    const char* path = std::getenv("ORRERY_DIAGNOSTICS_FILE");
    if (path == nullptr || *path == '\0') return;
    auto diagnostics = std::make_shared<Diagnostics>();
    diagnostics->path = path;
    sample(app, std::move(diagnostics));
}

void track_page_listeners(const PageListeners* table, bool live) {
    const std::lock_guard lock(tables_mutex);
    auto& tables = listener_tables();
    if (live) {
        tables.push_back(table);
    } else {
        std::erase(tables, table);
    }
}

}  // namespace orrery::detail
