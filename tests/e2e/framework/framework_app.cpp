// A small application on the framework alone, with web content of its own in
// the asset table, for end-to-end tests of what the framework does for any
// application: its content origin, the page-load hook and guarded scripts.
//
// usage: framework_app REPORT_URL
// Pages report to REPORT_URL (the test site's /__report) with fetch.
#include <cstdio>
#include <cstring>
#include <string>

#include <orrery/access.hpp>
#include <orrery/app.hpp>

namespace {

// The pages are made at start-up, as they carry the report address, and live
// until the process ends, as the asset table requires.
std::string page(const std::string& report_url, const std::string& body) {
    return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>framework app</title>
<script>
  function report(obj) {
    obj.href = location.href;
    obj.local = window.__FRAMEWORK_LOCAL__ === true;
    return fetch(')" +
           report_url +
           R"(', { method: 'POST', body: JSON.stringify(obj), mode: 'no-cors' }).catch(function () {});
  }
</script></head>
<body>)" + body +
           "</body></html>";
}

std::span<const uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: framework_app REPORT_URL\n");
        return 2;
    }
    const std::string report_url = argv[1];
    static const std::string index = page(report_url, R"(<script>
  addEventListener('load', function () {
    // An address of the content origin that the table does not hold. The
    // navigation waits for both reports, which starting it could cancel: the
    // second is sent once the first is in, so neither is in flight then.
    report({ kind: 'load' }).then(function () {
      return report({ kind: 'going' });
    }).then(function () {
      location.href = 'orrery://localhost/missing.html';
    });
    setInterval(function () { report({ kind: 'alive' }); }, 300);
  });
</script>)");

    orrery::Context context;
    context.config.identifier = "org.orrery.e2e";
    context.package_info.name = "framework app";
    orrery::WindowConfig window;
    window.url = orrery::WindowUrl::app("index.html");
    window.title = "framework app";
    context.config.app.windows.push_back(window);
    context.assets.assets.emplace("index.html", orrery::Asset{"text/html", bytes(index)});

    orrery::Builder builder;
    // Pages of the application's own content get a script marking them; the
    // guard judges the page committed when the script runs.
    builder.on_page_load([](orrery::WebView& webview, const orrery::PageLoad& load) {
        if (load.event != orrery::PageLoadEvent::Started) return;
        const orrery::LocalOrigins& local = webview.app().local_origins();
        (void)webview.eval("window.__FRAMEWORK_LOCAL__ = true;", [&local](const orrery::Url& url) {
            return orrery::classify_page_origin(url, local).is_local();
        });
    });
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "framework_app: %s\n", app.error().message.c_str());
        return 101;
    }
    (*app)->run();
}
