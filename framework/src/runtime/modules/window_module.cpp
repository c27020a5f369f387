// plugin:window: what a window is and where it is, and the monitors it may be
// on. Every command takes an optional window label (default: the window of
// the calling page). Sizes and positions are physical pixels.
#include <algorithm>
#include <functional>

#include "builtin.hpp"
#include "geometry.hpp"
#include "orrery/app.hpp"
#include "orrery/module_host.hpp"
#include "targets.hpp"

namespace orrery::detail {
namespace {

// The commands below share this one description. The `true` marks the argument as optional, which
// matches target_window: it reads the label as an optional string and falls back to the calling
// window.
const ArgSpec label_arg{"label", ArgType::String, true,
                        "a window label (default: the calling page's window)"};

using Pick = nlohmann::json (*)(const WindowStatus&);
using PickGeometry = nlohmann::json (*)(const WindowGeometry&);

// A command that answers one fact of the window's status.
CommandSpec status_query(std::string_view name, std::string_view summary, std::string_view result,
                         Pick pick) {
    // `pick` is a plain function pointer held by value in the handler, so it stays usable after
    // this function has returned. The status is read anew on each call, never when the table is
    // built. Use this helper only for facts that cannot fail once the window is found, since it
    // has no second way to reject.
    return {name, summary, {label_arg}, result, "window not found", [pick](Call& call) {
                std::string error;
                NativeWindow* window = target_window(call, error);
                // `error` was filled by target_window, so the page reads for example: window
                // "settings" not found. Returning here also keeps the null pointer from being used
                // below.
                if (window == nullptr) return call.responder.reject(error);
                call.responder.resolve(pick(window->status()));
            }};
}

// A command that answers where the window is or how large.
CommandSpec geometry_query(std::string_view name, std::string_view summary, std::string_view result,
                           PickGeometry pick) {
    // Works like status_query but reads the geometry. It does not look at position_unknown, so
    // sizes are answered even where the position cannot be known; a position must go through
    // position_query instead.
    return {name, summary, {label_arg}, result, "window not found", [pick](Call& call) {
                std::string error;
                NativeWindow* window = target_window(call, error);
                if (window == nullptr) return call.responder.reject(error);
                call.responder.resolve(pick(window->geometry()));
            }};
}

// A command that answers where the window is on the screen, or says why the
// display system does not tell (Wayland).
CommandSpec position_query(std::string_view name, std::string_view summary, std::string_view result,
                           std::string_view errors, PhysicalPoint WindowGeometry::*member) {
    // The pointer to member chooses which of the geometry's points is answered, so the inner and
    // outer position share one handler and one check for an unknown position.
    return {name, summary, {label_arg}, result, errors, [member](Call& call) {
                std::string error;
                NativeWindow* window = target_window(call, error);
                if (window == nullptr) return call.responder.reject(error);
                // One copy serves both the check and the answer, so the reason and the point come
                // from the same reading.
                const WindowGeometry geometry = window->geometry();
                // An empty text means the position is known. Otherwise the text is itself the
                // error the page receives, and the point is not sent.
                if (!geometry.position_unknown.empty()) {
                    return call.responder.reject(geometry.position_unknown);
                }
                call.responder.resolve(to_json(geometry.*member));
            }};
}

// A command that exists on mobile platforms only.
CommandSpec mobile_only(std::string_view name, std::string_view summary) {
    // The handler keeps `name` as a view, so the text behind it must outlive the command table;
    // the string literals passed by WindowModule do. The label is not looked up, so a call with an
    // unknown label gets the same "not supported" text.
    return {name,
            summary,
            {label_arg},
            "none: every call is rejected",
            "always: \"<command> is not supported on this platform\"",
            [name](Call& call) { call.responder.reject(unsupported_on_platform_text(name)); }};
}

// Facts that belong to the whole display, such as the theme, the pointer and the monitors, are
// read through this reference. The caller does not own the object.
Desktop& desktop(Call& call) { return ModuleHost::of(call.app).desktop(); }

// The handlers the command table below points to, in its order.
void handle_is_minimized(Call& call) {
    std::string error;
    NativeWindow* window = target_window(call, error);
    if (window == nullptr) return call.responder.reject(error);
    // A single snapshot is used so that the reason and the flag belong together.
    const WindowStatus status = window->status();
    // This second way to fail is why the command does not use status_query: a state that cannot be
    // known is rejected with its reason instead of being answered as false.
    if (!status.minimized_unknown.empty()) {
        return call.responder.reject(status.minimized_unknown);
    }
    call.responder.resolve(status.minimized);
}

void handle_theme(Call& call) {
    std::string error;
    // The window is looked up only to refuse an unknown label. The theme comes from the desktop,
    // so the answer does not depend on which window was named.
    if (target_window(call, error) == nullptr) return call.responder.reject(error);
    // Only Theme::Dark gives "dark"; any other value is reported as "light".
    call.responder.resolve(desktop(call).theme() == Theme::Dark ? "dark" : "light");
}

void handle_cursor_position(Call& call) {
    std::string error;
    if (target_window(call, error) == nullptr) return call.responder.reject(error);
    auto point = desktop(call).cursor_position();
    // The label was valid, but the desktop may still be unable to give the pointer's position. Its
    // own message goes to the page unchanged.
    if (!point) return call.responder.reject(point.error().message);
    call.responder.resolve(to_json(*point));
}

void handle_current_monitor(Call& call) {
    std::string error;
    NativeWindow* window = target_window(call, error);
    if (window == nullptr) return call.responder.reject(error);
    // A window without a monitor is not an error: the command promises null for it, and the only
    // rejection here is for a label that matches no window.
    call.responder.resolve(to_json(window->current_monitor()));
}

void handle_primary_monitor(Call& call) {
    std::string error;
    if (target_window(call, error) == nullptr) return call.responder.reject(error);
    // The label has been checked but does not influence the result, which is a fact of the
    // display.
    call.responder.resolve(to_json(desktop(call).primary_monitor()));
}

void handle_available_monitors(Call& call) {
    std::string error;
    if (target_window(call, error) == nullptr) return call.responder.reject(error);
    // The list is made an array explicitly because a default JSON value is null: with no monitors
    // the page gets [] and can still loop over the answer.
    nlohmann::json list = nlohmann::json::array();
    for (const MonitorInfo& monitor : desktop(call).monitors()) {
        list.push_back(to_json(monitor));
    }
    call.responder.resolve(std::move(list));
}

void handle_monitor_from_point(Call& call) {
    std::string error;
    if (target_window(call, error) == nullptr) return call.responder.reject(error);
    // The page sends floating-point numbers, and the cast drops the fraction toward zero: 10.9
    // becomes 10 and -3.7 becomes -3. The limit of 1e15 lies well within the range of a 64-bit
    // integer, which ends near 9.2e18.
    const auto coordinate = [&](std::string_view name) {
        const double value = call.args.number(name);
        // Beyond any screen either way; keeps the conversion defined.
        return static_cast<std::int64_t>(std::clamp(value, -1e15, 1e15));
    };
    // The braces read "x" before "y" and do not compile if a member of PhysicalPoint is too narrow
    // for the 64-bit values.
    const PhysicalPoint point{coordinate("x"), coordinate("y")};
    // The list, the search and the conversion stand in one expression, so even a temporary list
    // lives until the answer has been made. A point outside the monitors is answered with null,
    // not rejected.
    call.responder.resolve(to_json(monitor_at(desktop(call).monitors(), point)));
}

// This command takes no label, so it skips target_window and has no path that rejects. The
// explicit array makes an application without windows answer [] instead of null.
void handle_get_all_windows(Call& call) {
    nlohmann::json labels = nlohmann::json::array();
    for (const Window* window : ModuleHost::of(call.app).windows()) {
        labels.push_back(window->label());
    }
    call.responder.resolve(std::move(labels));
}

void handle_internal_toggle_maximize(Call& call) {
    std::string error;
    NativeWindow* window = target_window(call, error);
    if (window == nullptr) return call.responder.reject(error);
    // The two permissions and the current state come from one snapshot, so the new state is the
    // opposite of the one that was checked.
    const WindowStatus status = window->status();
    // Both flags are required. A window that is resizable but not maximizable is left alone, and
    // the call still succeeds.
    if (status.resizable && status.maximizable) {
        window->set_maximized(!status.maximized);
    }
    // The page gets null whether or not the window was changed; it has to ask is_maximized to
    // learn the outcome.
    call.responder.resolve(nullptr);
}

// Publishes the handlers above as one command table, built once with the module. The object holds
// nothing else: handlers get the application, the calling page and the responder from the Call, so
// they need no pointer back to the module.
class WindowModule final : public Module {
  public:
    // An entry lists name, summary, arguments, result text, error text and handler, and the
    // helpers fill in the same fields. The small lambdas must capture nothing and return exactly
    // nlohmann::json, or they do not convert to Pick or PickGeometry; that is why plain values
    // such as s.title are wrapped. The texts are written by hand, so a handler that gains a new
    // error or changes its result needs its texts changed as well.
    WindowModule() {
        commands_ = {
            status_query("title", "The window's title.", "string",
                         [](const WindowStatus& s) { return nlohmann::json(s.title); }),
            geometry_query("inner_size",
                           "The size of the window's client area, without its frame. The same "
                           "on Wayland, where the compositor sets it.",
                           "{width, height} in physical pixels",
                           [](const WindowGeometry& g) { return to_json(g.inner_size); }),
            geometry_query("outer_size",
                           "The size of the window with the frame the window manager draws. On "
                           "Wayland the frame is the title bar GTK draws itself (client-side "
                           "decorations), without its shadow.",
                           "{width, height} in physical pixels",
                           [](const WindowGeometry& g) { return to_json(g.outer_size); }),
            position_query("inner_position",
                           "Where the window's client area is on the screen (its top-left "
                           "corner). Wayland does not let an application know this.",
                           "{x, y} in physical pixels",
                           "window not found; on Wayland always: "
                           "\"Wayland does not let an application know where its window is "
                           "on the screen\"",
                           &WindowGeometry::inner_position),
            position_query("outer_position",
                           "Where the window's frame is on the screen (its top-left corner). "
                           "Wayland does not let an application know this.",
                           "{x, y} in physical pixels",
                           "window not found; on Wayland always the error of inner_position",
                           &WindowGeometry::outer_position),
            status_query("scale_factor",
                         "How many physical pixels make one logical pixel in the window. On "
                         "Wayland the scale of the output the compositor shows it on.",
                         "number, e.g. 1 or 2",
                         [](const WindowStatus& s) { return nlohmann::json(s.scale_factor); }),
            status_query("is_focused",
                         "Whether the window has the keyboard focus. On Wayland: whether the "
                         "compositor has made it the active window.",
                         "boolean",
                         [](const WindowStatus& s) { return nlohmann::json(s.focused); }),
            status_query("is_visible", "Whether the window is shown (a minimized window is).",
                         "boolean",
                         [](const WindowStatus& s) { return nlohmann::json(s.visible); }),
            status_query("is_decorated",
                         "Whether the window has its frame and title bar (drawn by the window "
                         "manager, or on Wayland by GTK itself).",
                         "boolean",
                         [](const WindowStatus& s) { return nlohmann::json(s.decorated); }),
            status_query("is_resizable", "Whether the user may resize the window.", "boolean",
                         [](const WindowStatus& s) { return nlohmann::json(s.resizable); }),
            status_query("is_closable", "Whether the window offers a close button.", "boolean",
                         [](const WindowStatus& s) { return nlohmann::json(s.closable); }),
            status_query("is_minimizable", "Whether the window may be minimized.", "boolean",
                         [](const WindowStatus& s) { return nlohmann::json(s.minimizable); }),
            status_query("is_maximizable", "Whether the window may be maximized.", "boolean",
                         [](const WindowStatus& s) { return nlohmann::json(s.maximizable); }),
            status_query("is_maximized", "Whether the window is maximized.", "boolean",
                         [](const WindowStatus& s) { return nlohmann::json(s.maximized); }),
            {"is_minimized",
             "Whether the window is minimized (iconified). Wayland does not tell an application "
             "this.",
             {label_arg},
             "boolean",
             "window not found; on Wayland always: \"Wayland does not tell an application "
             "whether its window is minimized\"",
             handle_is_minimized},
            status_query("is_fullscreen", "Whether the window fills its monitor.", "boolean",
                         [](const WindowStatus& s) { return nlohmann::json(s.fullscreen); }),
            status_query("is_enabled", "Whether the window accepts input.", "boolean",
                         [](const WindowStatus& s) { return nlohmann::json(s.enabled); }),
            status_query("is_always_on_top",
                         "Whether the window is kept above other windows. Always false on "
                         "Wayland, where an application cannot ask for it.",
                         "boolean",
                         [](const WindowStatus& s) { return nlohmann::json(s.always_on_top); }),
            {"theme",
             "The colour scheme the user chose for applications (GTK's dark-theme preference, "
             "or a theme whose name ends in \"-dark\" or \":dark\").",
             {label_arg},
             "\"light\" or \"dark\"",
             "window not found",
             handle_theme},
            {"cursor_position",
             "Where the mouse pointer is on the screen. Wayland does not let an application "
             "know this.",
             {label_arg},
             "{x, y} in physical pixels",
             "window not found; \"the pointer's position is not known\" (no pointer); on "
             "Wayland always: \"Wayland does not let an application know where the pointer is "
             "on the screen\"",
             handle_cursor_position},
            {"current_monitor",
             "The monitor that holds most of the window. On Wayland the output the compositor "
             "shows the window on; null until it is shown.",
             {label_arg},
             "a monitor {name, size: {width, height}, position: {x, y}, workArea: {size, "
             "position}, scaleFactor} (physical pixels; the work area leaves out panels), or null",
             "window not found",
             handle_current_monitor},
            {"primary_monitor",
             "The monitor the system calls primary. Wayland names none: null there.",
             {label_arg},
             "a monitor (see current_monitor), or null when the system names none",
             "window not found",
             handle_primary_monitor},
            {"available_monitors",
             "Every monitor of the display.",
             {label_arg},
             "an array of monitors (see current_monitor)",
             "window not found",
             handle_available_monitors},
            {"monitor_from_point",
             "The monitor that holds a point of the screen.",
             {{"x", ArgType::Number, false, "physical pixels from the screen's left edge"},
              {"y", ArgType::Number, false, "physical pixels from the screen's top edge"},
              label_arg},
             "a monitor (see current_monitor), or null when no monitor holds the point",
             "window not found",
             handle_monitor_from_point},
            {"get_all_windows",
             "The labels of the application's windows, in the order they were created.",
             {},
             "array of strings",
             "",
             handle_get_all_windows},
            {"internal_toggle_maximize",
             "Maximizes the window, or restores a maximized one, as a double click on a title "
             "bar does. A window that is not both resizable and maximizable is left as it is.",
             {label_arg},
             "null",
             "window not found",
             handle_internal_toggle_maximize},
            mobile_only("activity_name", "The name of the window's Android activity."),
            mobile_only("scene_identifier", "The identifier of the window's iOS scene."),
        };
    }

    // This is the module's part of a command's address, the "window" in plugin:window, so changing
    // it would break the pages that call these commands.
    std::string_view name() const override { return "window"; }
    // The span points into `commands_` without copying, so it must not be used after the module is
    // destroyed.
    std::span<const CommandSpec> commands() const override { return commands_; }

  private:
    // Filled in the constructor and not changed afterwards; adding entries later could move the
    // storage and leave earlier spans dangling.
    std::vector<CommandSpec> commands_;
};

}  // namespace

// The class is local to this source file, so other code gets it only through this function, as a
// Module that the caller owns.
std::unique_ptr<Module> make_window_module() { return std::make_unique<WindowModule>(); }

}  // namespace orrery::detail
