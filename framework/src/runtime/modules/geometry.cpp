#include "runtime/modules/geometry.hpp"

#include "runtime/state.hpp"

namespace orrery::detail {

nlohmann::json to_json(const MonitorInfo& monitor) {
    return {{"name", monitor.name},
            {"size", to_json(monitor.bounds.size)},
            {"position", to_json(monitor.bounds.position)},
            {"workArea",
             {{"size", to_json(monitor.work_area.size)},
              {"position", to_json(monitor.work_area.position)}}},
            {"scaleFactor", monitor.scale_factor}};
}

nlohmann::json to_json(const std::optional<MonitorInfo>& monitor) {
    return monitor ? to_json(*monitor) : nlohmann::json(nullptr);
}

std::optional<MonitorInfo> monitor_at(std::span<const MonitorInfo> monitors, PhysicalPoint point) {
    for (const MonitorInfo& monitor : monitors) {
        if (monitor.bounds.contains(point)) return monitor;
    }
    return std::nullopt;
}

AppState& app_state(Call& call) { return BuilderAccess::state(call.app); }

WindowState* target_window(Call& call, std::string& error) {
    const std::string label = call.args.optional_string("label").value_or(call.window.label());
    WindowState* window = app_state(call).find_window(label);
    if (window == nullptr || !window->backend) {
        error = "window \"" + label + "\" not found";
        return nullptr;
    }
    return window;
}

WebViewState* target_webview(Call& call, std::string& error) {
    const std::string label = call.args.optional_string("label").value_or(call.webview.label());
    WebViewState* webview = app_state(call).find_webview(label);
    if (webview == nullptr || webview->backend == nullptr) {
        error = "web view \"" + label + "\" not found";
        return nullptr;
    }
    return webview;
}

}  // namespace orrery::detail
