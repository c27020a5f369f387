// The test web site: an HTTPS server on 127.0.0.1:443 that plays every test
// host (the sandbox maps their names to loopback and makes the web view trust
// its certificate). It serves a directory per host and handlers registered by
// path, logs every request, and collects the reports that pages send.
//
// Every host also serves three harness paths:
//   /__harness.js  a script defining report(obj), which POSTs obj as JSON to
//                  /__report on the origin the script was loaded from, and
//                  the helpers rectOf(element) and requested(path);
//   /__report      where those reports arrive (any method but OPTIONS; CORS
//                  is allowed, so a frame may report to another host too);
//   /__requests    ?path=P answers {"count": N}, the number of requests for
//                  P so far on any host (requested(path) asks it).
#pragma once

#include <e2e/process.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the site received it.
struct Request {
    std::string method;
    std::string host;   // lower case, without port
    std::string path;   // as sent, still percent-encoded
    std::string query;  // without '?'; empty when there is none
    Headers headers;
    std::string body;
    Clock::time_point received;

    // The first header of that name (compared without case), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// What the site answers. Unless `headers` sets Cache-Control, the answer
// carries "Cache-Control: no-store", so a page that is loaded again is
// requested again.
struct Response {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    Headers headers;
    // Holds the answer back this long (for pages that load slowly).
    Duration delay{0};
    // Closes the connection instead of answering, as a server that fails
    // half way does.
    bool drop_connection = false;

    static Response html(std::string body);
    static Response text(std::string body);
    static Response not_found();
    // Any answer, e.g. a download:
    //   Response::make(200, "application/octet-stream", bytes,
    //                  {{"Content-Disposition", "attachment; filename=\"a.bin\""}})
    static Response make(int status, std::string content_type, std::string body,
                         Headers headers = {});
    // No answer: the connection is closed as soon as the request is read.
    static Response dropped();
    // The same answer, held back by `delay`.
    Response delayed(Duration delay) &&;
};

using Handler = std::function<Response(const Request&)>;

// One call of report(obj) in a page.
struct Report {
    std::string host;     // the host the report was posted to
    std::string origin;   // the Origin header: the reporting page's origin
    std::string referer;  // the Referer header: usually the page's address
    std::string text;     // the body as sent
    nlohmann::json json;  // the body parsed; null when it is not JSON
    Clock::time_point received;

    // json[key] as a string, or "" when it is absent or not a string.
    std::string string(std::string_view key) const;
};

struct SiteOptions {
    // PEM files of the server certificate and its key. Empty: the sandbox's
    // ($VORPEL_E2E_CERT and $VORPEL_E2E_KEY).
    std::string certificate_file;
    std::string key_file;
    std::string address = "127.0.0.1";
    std::uint16_t https_port = 443;
    // Also serve plain http on this port.
    std::optional<std::uint16_t> http_port;
};

// The server runs its own GLib main context on a thread of its own; handlers
// are called there. Every member function may be called from any thread.
class Site {
  public:
    static std::expected<Site, std::string> start(SiteOptions options = {});

    Site(Site&&) noexcept;
    Site& operator=(Site&&) noexcept;
    ~Site();

    // Serves the files under `directory` on `host` ("/" is index.html).
    void serve_directory(std::string host, std::filesystem::path directory);
    // Serves every subdirectory of `root` on the host it is named after.
    void serve_root(const std::filesystem::path& root);
    // Answers `path` (without query) on `host`, or on every host when host is
    // "*". A route wins over a served directory; a later route for the same
    // host and path replaces an earlier one.
    void route(std::string host, std::string path, Response response);
    void route(std::string host, std::string path, Handler handler);

    // Every request so far, in order of arrival.
    std::vector<Request> requests() const;
    // The first request at index `from` or later that satisfies `match`,
    // waiting up to timeout for it to arrive.
    std::optional<Request> wait_for_request(const std::function<bool(const Request&)>& match,
                                            Duration timeout, std::size_t from = 0) const;

    // Every report so far, in order of arrival.
    std::vector<Report> reports() const;
    std::size_t report_count() const;
    // The first report at index `from` or later that satisfies `match`,
    // waiting up to timeout for it to arrive.
    std::optional<Report> wait_for_report(const std::function<bool(const Report&)>& match,
                                          Duration timeout, std::size_t from = 0) const;

    struct Impl;

  private:
    explicit Site(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A match for wait_for_report: json[key] is the string `value`.
std::function<bool(const Report&)> field_is(std::string key, std::string value);

// "https://" + host + path.
std::string https_url(std::string_view host, std::string_view path = "/");

// The content type the site gives a file, from its extension.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace e2e
