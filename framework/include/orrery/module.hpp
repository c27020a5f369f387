// Modules plug behaviour into the framework: they see navigations and the
// ready notification, and answer the native commands pages call through the
// command bridge ("plugin:" + name() + "|" + command).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/command.hpp"
#include "orrery/url.hpp"

namespace orrery {

class App;
class WebView;

class Module {
  public:
    virtual ~Module() = default;
    virtual std::string_view name() const = 0;
    // The commands pages may call, by name. The table must outlive the module.
    virtual std::span<const CommandSpec> commands() const { return {}; }
    // Scripts the module adds to every document of every frame, run before
    // the page's own scripts (and after the bridge's, so they may use
    // window.__ORRERY__). Asked once, when the application is built.
    virtual std::vector<std::string> document_scripts() const { return {}; }
    // Called once after the application is built.
    virtual void initialize(App&) {}
    // Called after the ready step has created the configured windows.
    virtual void on_ready(App&) {}
    // Asked before every navigation of every frame; false refuses it.
    virtual bool allow_navigation(std::string_view /*webview_label*/, const Url& /*target*/) {
        return true;
    }
    // Documents of a web view are gone: replaced by a navigation, or all of
    // them (`documents` empty) when the web view's content process ended or
    // the web view was destroyed. Channels to them are dead.
    virtual void on_documents_gone(std::string_view /*webview_label*/,
                                   std::span<const std::uint64_t> /*documents*/) {}
};

// The framework's built-in modules as the builder registers them, in this
// order: path, event, window, webview, app, resources, image, menu. Also for
// tools that list their commands.
std::vector<std::unique_ptr<Module>> builtin_modules();

}  // namespace orrery
