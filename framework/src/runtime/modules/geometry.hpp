// How the window and webview modules write sizes, positions and monitors for
// pages, and how they find the window or web view a call names.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "orrery/command.hpp"
#include "runtime/backend.hpp"

namespace orrery::detail {

struct AppState;
struct WindowState;
struct WebViewState;

inline nlohmann::json to_json(const PhysicalSize& size) {
    return {{"width", size.width}, {"height", size.height}};
}
inline nlohmann::json to_json(const PhysicalPoint& point) {
    return {{"x", point.x}, {"y", point.y}};
}
// {name, size, position, workArea: {size, position}, scaleFactor}
nlohmann::json to_json(const MonitorInfo& monitor);
nlohmann::json to_json(const std::optional<MonitorInfo>& monitor);

// The first monitor whose bounds hold `point`, if any.
std::optional<MonitorInfo> monitor_at(std::span<const MonitorInfo> monitors, PhysicalPoint point);

// The window named by the optional argument "label" (default: the calling
// page's), with a native window; else the error text in `error`.
WindowState* target_window(Call& call, std::string& error);
// The web view named by the optional argument "label" (default: the caller).
WebViewState* target_webview(Call& call, std::string& error);
AppState& app_state(Call& call);

}  // namespace orrery::detail
