/*
 * Turns monitor descriptions into the JSON that pages receive, and finds the monitor under a given
 * point.
 */
#include "geometry.hpp"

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

// A missing monitor is written as JSON null, not as an empty object, so pages can test for it
// directly.
nlohmann::json to_json(const std::optional<MonitorInfo>& monitor) {
    return monitor ? to_json(*monitor) : nlohmann::json(nullptr);
}

// The result is a copy, so it does not depend on the span afterwards.
std::optional<MonitorInfo> monitor_at(std::span<const MonitorInfo> monitors, PhysicalPoint point) {
    for (const MonitorInfo& monitor : monitors) {
        if (monitor.bounds.contains(point)) return monitor;
    }
    return std::nullopt;
}

}  // namespace orrery::detail
