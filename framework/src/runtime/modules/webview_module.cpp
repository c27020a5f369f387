// plugin:webview: the application's web views, where they sit and how large
// they are. It also routes the page's window.print to plugin:webview|print,
// so that printing goes through the access policy like every native call;
// the module has no print command, so a granted call finds none.
#include "builtin.hpp"
#include "geometry.hpp"
#include "orrery/app.hpp"
#include "orrery/module_host.hpp"
#include "targets.hpp"

namespace orrery::detail {
namespace {

const ArgSpec label_arg{"label", ArgType::String, true,
                        "a web view label (default: the calling web view)"};

// window.print() hands the request to the native side and returns the
// call's promise, which settles with its answer (a refusal where printing
// is not granted). No print dialog opens.
constexpr std::string_view print_script = R"js((function () {
  'use strict';
  var bridge = window.__ORRERY__;
  if (!bridge) return;
  var invoke = bridge.invoke;
  Object.defineProperty(window, 'print', {
    configurable: true,
    writable: true,
    value: function print() {
      var answer = invoke('plugin:webview|print', {});
      answer.catch(function () {});
      return answer;
    }
  });
})();
)js";

class WebViewModule final : public Module {
  public:
    WebViewModule() {
        commands_ = {
            {"get_all_webviews",
             "The application's web views, in the order their windows were created.",
             {},
             "array of {label, windowLabel}",
             "",
             [](Call& call) {
                 nlohmann::json list = nlohmann::json::array();
                 for (const Window* window : ModuleHost::of(call.app).windows()) {
                     for (const WebView* webview : window->webviews()) {
                         list.push_back(
                             {{"label", webview->label()}, {"windowLabel", window->label()}});
                     }
                 }
                 call.responder.resolve(std::move(list));
             }},
            {"webview_position",
             "Where the web view sits in its window's client area (below a menu bar, if the "
             "window shows one).",
             {label_arg},
             "{x, y} in physical pixels from the client area's top-left corner",
             "web view not found",
             [](Call& call) {
                 std::string error;
                 NativeWebView* webview = target_webview(call, error);
                 if (webview == nullptr) return call.responder.reject(error);
                 call.responder.resolve(to_json(webview->bounds().position));
             }},
            {"webview_size",
             "The size of the web view.",
             {label_arg},
             "{width, height} in physical pixels",
             "web view not found",
             [](Call& call) {
                 std::string error;
                 NativeWebView* webview = target_webview(call, error);
                 if (webview == nullptr) return call.responder.reject(error);
                 call.responder.resolve(to_json(webview->bounds().size));
             }},
            {"internal_toggle_devtools",
             "Would open or close the developer tools. This program contains no web inspector: "
             "the call succeeds and nothing opens.",
             {label_arg},
             "null",
             "web view not found",
             [](Call& call) {
                 std::string error;
                 if (target_webview(call, error) == nullptr) return call.responder.reject(error);
                 call.responder.resolve(nullptr);
             }},
        };
    }

    std::string_view name() const override { return "webview"; }
    std::span<const CommandSpec> commands() const override { return commands_; }
    std::vector<std::string> document_scripts() const override {
        return {std::string(print_script)};
    }

  private:
    std::vector<CommandSpec> commands_;
};

}  // namespace

std::unique_ptr<Module> make_webview_module() { return std::make_unique<WebViewModule>(); }

}  // namespace orrery::detail
