// Modules plug behaviour into the framework: they see navigations and the
// ready notification, and (with the command bridge) answer native commands.
#pragma once

#include <string>
#include <string_view>

#include "orrery/url.hpp"

namespace orrery {

class App;

class Module {
public:
    virtual ~Module() = default;
    virtual std::string_view name() const = 0;
    // Called once after the application is built.
    virtual void initialize(App&) {}
    // Called after the ready step has created the configured windows.
    virtual void on_ready(App&) {}
    // Asked before every navigation of every frame; false refuses it.
    virtual bool allow_navigation(std::string_view /*webview_label*/, const Url& /*target*/) {
        return true;
    }
};

}  // namespace orrery
