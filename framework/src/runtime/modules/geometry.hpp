// How the window and webview modules write sizes, positions and monitors for
// pages.
#pragma once

#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "orrery/native.hpp"

namespace orrery::detail {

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

}  // namespace orrery::detail
