/*
 * Runs a small web server on a thread of its own and records the requests and reports that reach
 * it, so that a test can look at them or wait for them. Site::start launches the thread and blocks
 * until it has the listeners up or has failed. From then on that thread reads, logs, answers and
 * sends each request, trying the built-in paths first, then routes, then directories. Other
 * threads add routes and directories and read the logs through state guarded by one mutex, and a
 * condition variable wakes those that wait. Destroying the Site quits the loop and joins the
 * thread.
 */
#include "e2e/site.hpp"

#include "gtk/gtk_ptr.hpp"
#include "harness_js.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

// In sanitizer builds, LeakSanitizer's check at exit crashes ("Tracer caught
// signal 11") on the dynamic TLS of the threads GLib leaves running once the
// TLS backend, a loadable GIO module, has been used. Not tracking dynamic TLS
// avoids that; the rest of the leak check is unchanged.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace e2e {
namespace {

// Hosts, header names and file extensions pass through here so that they compare without regard to
// case. The unsigned char parameter matters: std::tolower is undefined for a negative char.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool has_header(const Headers& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return lower(h.first) == lower(name); });
}

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// A page on one host may report to another, so any origin is allowed. A POST with a JSON content
// type makes the browser ask first with OPTIONS, and that answer needs these headers as well.
const Headers cors_headers = {{"Access-Control-Allow-Origin", "*"},
                              {"Access-Control-Allow-Methods", "GET, POST"},
                              {"Access-Control-Allow-Headers", "Content-Type"}};

// Maps a percent-encoded request path to a file under `directory`, refusing
// any path that would leave it. Returns an empty path when there is none.
std::filesystem::path file_for(const std::filesystem::path& directory, const std::string& path) {
    // An encoded '/' or NUL makes g_uri_unescape_string fail.
    orrery::gtk::GCharPtr decoded(g_uri_unescape_string(path.c_str(), "/"));
    // The null test has to come first, since a failed decoding leaves nothing to index. The path
    // must be absolute because the loop below starts after its first '/'.
    if (!decoded || decoded.get()[0] != '/') return {};
    std::filesystem::path relative;
    std::string_view rest(decoded.get() + 1);
    // Splitting happens after decoding, so "%2e%2e" is caught as ".." too. Empty and "." segments
    // are dropped: "/a//./b.html" becomes a/b.html. Any ".." is refused, even in "/a/../b", which
    // would stay inside.
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "..") return {};
        if (!segment.empty() && segment != ".") relative /= std::string(segment);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // For "/" the relative part is empty and the result is the directory itself, for which
    // serve_file looks up index.html.
    return directory / relative;
}

}  // namespace

// The first header of that name wins when it is repeated. nullopt means absent, which callers can
// tell from a header with an empty value.
std::optional<std::string> Request::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) return value;
    }
    return std::nullopt;
}

Response Response::make(int status, std::string content_type, std::string body, Headers headers) {
    Response response;
    response.status = status;
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

Response Response::html(std::string body) {
    return make(200, "text/html; charset=utf-8", std::move(body));
}

Response Response::text(std::string body) {
    return make(200, "text/plain; charset=utf-8", std::move(body));
}

Response Response::not_found() { return make(404, "text/plain; charset=utf-8", "not found\n"); }

// Only the flag counts here: respond() sees it first and closes the connection without sending a
// status, headers or body.
Response Response::dropped() {
    Response response;
    response.drop_connection = true;
    return response;
}

// Callable only on a temporary or a moved response, as in Response::html(page).delayed(by), so the
// body is moved along rather than copied.
Response Response::delayed(Duration by) && {
    delay = by;
    return std::move(*this);
}

// Gives an empty string when the body was not a JSON object, the key is missing or its value is
// not a string, so a caller cannot tell these from a field that is really empty.
std::string Report::string(std::string_view key) const {
    if (!json.is_object()) return {};
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The predicate owns its key and value, so it may outlive the caller's strings. A missing field
// does not match even when the wanted value is empty, unlike a comparison with Report::string().
std::function<bool(const Report&)> field_is(std::string key, std::string value) {
    return [key = std::move(key), value = std::move(value)](const Report& report) {
        if (!report.json.is_object()) return false;
        const auto it = report.json.find(key);
        return it != report.json.end() && it->is_string() && it->get<std::string>() == value;
    };
}

// The path has to bring its own leading '/'. No port is added, so the result reaches a site on the
// default HTTPS port, 443.
std::string https_url(std::string_view host, std::string_view path) {
    return "https://" + std::string(host) + std::string(path);
}

std::string content_type_for(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".pdf", "application/pdf"},
        {".woff2", "font/woff2"},
    };
    // The extension includes its dot and is lowercased first, so "PHOTO.JPG" looks up ".jpg" and
    // gives image/jpeg. An unlisted extension or none gives application/octet-stream.
    const auto it = types.find(lower(file.extension().string()));
    return it != types.end() ? it->second : "application/octet-stream";
}

// The server thread and libsoup's handler hold raw pointers to this object. It lives behind Site's
// unique_ptr, so moving a Site leaves its address unchanged.
struct Site::Impl {
    // The options, context and loop are set before the thread starts and not changed while it
    // runs, so they are read without the mutex.
    SiteOptions options;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    // Guards the four containers below. It is mutable, like the condition variable, so that const
    // readers can lock and wait.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Both logs are only appended to, which keeps an index taken earlier valid as a starting point
    // for a later wait.
    std::vector<Request> requests;
    std::vector<Report> reports;
    std::map<std::string, std::filesystem::path> directories;
    // Keyed by lowercase host and path. The host "*" stands for any host without a route of its
    // own for that path.
    std::map<std::pair<std::string, std::string>, Handler> routes;

    // The thread is not joinable if start() already joined it after a failure. The loop and
    // context are released only after the join, because the thread uses them until it ends.
    ~Impl() {
        if (thread.joinable()) {
            // Invoking on the server's context (rather than quitting the loop
            // directly) also works when the loop has not started running yet.
            g_main_context_invoke(
                context,
                [](gpointer data) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(data));
                    return G_SOURCE_REMOVE;
                },
                loop);
            thread.join();
        }
        if (loop != nullptr) g_main_loop_unref(loop);
        if (context != nullptr) g_main_context_unref(context);
    }

    // The server thread: listens, reports the outcome through `started`, and
    // serves until the loop is quit.
    void run(std::promise<std::string>& started) {
        // Sources that GIO and libsoup create on this thread now attach to this context, which is
        // the one the loop runs. Each way out of the function has to pop it again.
        g_main_context_push_thread_default(context);
        GError* raw_error = nullptr;
        orrery::gtk::GObjectPtr<GTlsCertificate> certificate(g_tls_certificate_new_from_files(
            options.certificate_file.c_str(), options.key_file.c_str(), &raw_error));
        orrery::gtk::GErrorPtr error(raw_error);
        if (!certificate) {
            // start() blocks on this promise, so every path sets it exactly once. An empty string
            // means success and anything else is the message to show.
            started.set_value("cannot load the certificate " + options.certificate_file + ": " +
                              error->message);
            g_main_context_pop_thread_default(context);
            return;
        }
        orrery::gtk::GObjectPtr<SoupServer> server(
            SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate.get(),
                                     "server-header", "vorpel-e2e-site", nullptr)));
        // The null path makes this handler receive every request, whichever listener it came in
        // on. Passing a raw pointer works because the destructor joins this thread before the
        // members go away.
        soup_server_add_handler(
            server.get(), nullptr,
            [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
                static_cast<Impl*>(self)->handle(message);
            },
            this, nullptr);

        std::string failure = listen(server.get(), options.https_port, true);
        if (failure.empty() && options.http_port) {
            failure = listen(server.get(), *options.http_port, false);
        }
        // Set only after listening has succeeded, so a client can connect as soon as start()
        // returns. Connections made before the loop runs wait in the socket's queue.
        started.set_value(failure);
        if (failure.empty()) g_main_loop_run(loop);

        // The server is disconnected and released before the context is drained, so no new
        // connections add work while the remaining sources finish.
        soup_server_disconnect(server.get());
        server.reset();
        // Lets the sources that the server's connections left finish.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    // Returns an empty string on success, otherwise a message that run() hands to start().
    std::string listen(SoupServer* server, std::uint16_t port, bool https) {
        orrery::gtk::GObjectPtr<GInetAddress> address(
            g_inet_address_new_from_string(options.address.c_str()));
        // Only a numeric address parses here. A host name such as "localhost" gives null, since no
        // lookup is made.
        if (!address) return "not an IP address: " + options.address;
        orrery::gtk::GObjectPtr<GSocketAddress> socket_address(
            g_inet_socket_address_new(address.get(), port));
        GError* raw_error = nullptr;
        if (!soup_server_listen(server, socket_address.get(),
                                https ? SOUP_SERVER_LISTEN_HTTPS : SoupServerListenOptions{},
                                &raw_error)) {
            orrery::gtk::GErrorPtr error(raw_error);
            return "cannot listen on " + options.address + ":" + std::to_string(port) + ": " +
                   error->message +
                   (port < 1024 ? " (ports below 1024 need the sandbox: run the test through "
                                  "scripts/e2e/run-in-sandbox.sh)"
                                : "");
        }
        return {};
    }

    // Copies everything out of the message, because the Request stays in the log long after
    // libsoup has finished with the message.
    static Request read_request(SoupServerMessage* message) {
        Request request;
        request.received = Clock::now();
        request.method = soup_server_message_get_method(message);
        GUri* uri = soup_server_message_get_uri(message);
        // Lowercased to match the keys of the routes and directories. The host and query may be
        // null, and the fields then stay empty.
        if (const char* host = g_uri_get_host(uri)) request.host = lower(host);
        request.path = g_uri_get_path(uri);
        if (const char* query = g_uri_get_query(uri)) request.query = query;
        soup_message_headers_foreach(
            soup_server_message_get_request_headers(message),
            [](const char* name, const char* value, gpointer data) {
                static_cast<Headers*>(data)->emplace_back(name, value);
            },
            &request.headers);
        orrery::gtk::GBytesPtr body(
            soup_message_body_flatten(soup_server_message_get_request_body(message)));
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
        // An empty body can come back as a null pointer, which must not be passed to assign().
        if (data != nullptr) request.body.assign(data, size);
        return request;
    }

    // The request is logged before it is answered, so a handler that looks at the log finds its
    // own request there. It also means that a waiting test can wake before the response has been
    // sent.
    void handle(SoupServerMessage* message) {
        Request request = read_request(message);
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        changed.notify_all();
        respond(message, answer(request));
    }

    // The built-in paths are tested before the routes, so a route for one of them has no effect.
    // They work the same on each host.
    Response answer(const Request& request) {
        if (request.path == "/__report") {
            // The browser's preflight question is answered but not stored as a report, though
            // handle() has already logged it as a request.
            if (request.method == "OPTIONS") return Response::make(204, "", "", cors_headers);
            Report report{.host = request.host,
                          .origin = request.header("Origin").value_or(""),
                          .referer = request.header("Referer").value_or(""),
                          .text = request.body,
                          .json = nlohmann::json::parse(request.body, nullptr, false),
                          .received = request.received};
            // Parsing runs with exceptions off, so a body that is not JSON gives a discarded
            // value. Turning it into null makes the later is_object() tests fail cleanly, and the
            // raw body remains in text.
            if (report.json.is_discarded()) report.json = nullptr;
            {
                std::lock_guard lock(mutex);
                reports.push_back(std::move(report));
            }
            changed.notify_all();
            return Response::make(204, "", "", cors_headers);
        }
        if (request.path == "/__requests") {
            // How many requests for ?path= (on any host) arrived so far,
            // these questions not counted: a page's way to wait for the site.
            std::string path;
            // The parser also decodes the value, so "path=%2Fa.js" counts requests for "/a.js".
            // The table owns its strings, so the value is copied before the table is released.
            if (GHashTable* params = g_uri_parse_params(request.query.c_str(), -1, "&",
                                                        G_URI_PARAMS_NONE, nullptr)) {
                if (const auto* value =
                        static_cast<const char*>(g_hash_table_lookup(params, "path"))) {
                    path = value;
                }
                g_hash_table_unref(params);
            }
            std::size_t count = 0;
            {
                std::lock_guard lock(mutex);
                count = static_cast<std::size_t>(std::ranges::count_if(
                    requests, [&](const Request& r) { return r.path == path; }));
            }
            return Response::make(200, "application/json", nlohmann::json{{"count", count}}.dump(),
                                  cors_headers);
        }
        if (request.path == "/__harness.js") {
            return Response::make(200, "text/javascript; charset=utf-8",
                                  std::string(detail::harness_js));
        }

        // Both are copied out under the lock, since another thread may replace a route or
        // directory while this request is being answered.
        Handler handler;
        std::filesystem::path directory;
        {
            std::lock_guard lock(mutex);
            // An exact host is tried before "*", and a directory is considered only when neither
            // has a route. A single path of a served directory can therefore be overridden by a
            // route.
            auto route = routes.find({request.host, request.path});
            if (route == routes.end()) route = routes.find({"*", request.path});
            if (route != routes.end()) {
                handler = route->second;
            } else if (auto dir = directories.find(request.host); dir != directories.end()) {
                directory = dir->second;
            }
        }
        // The handler runs without the lock: it may look at the site itself.
        if (handler) {
            // An exception must not unwind into libsoup's C code, so it becomes a 500 whose body
            // shows the message. The handler runs on the server thread, so a slow one holds up the
            // other requests; Response::delayed() does not.
            try {
                return handler(request);
            } catch (const std::exception& e) {
                return Response::make(500, "text/plain; charset=utf-8",
                                      std::string("the test's handler failed: ") + e.what() + "\n");
            }
        }
        if (!directory.empty()) return serve_file(directory, request);
        return Response::not_found();
    }

    static Response serve_file(const std::filesystem::path& directory, const Request& request) {
        std::filesystem::path file = file_for(directory, request.path);
        if (file.empty()) return Response::not_found();
        std::error_code error;
        // With the error code, a missing file gives false instead of throwing, and the failed open
        // below turns it into a 404.
        if (std::filesystem::is_directory(file, error)) {
            // Without the final '/', a page's relative links would resolve one level too high:
            // "style.css" on "/docs" would mean "/style.css", but on "/docs/" it means
            // "/docs/style.css".
            if (!request.path.ends_with('/')) {
                return Response::make(301, "text/plain; charset=utf-8", "",
                                      {{"Location", request.path + "/"}});
            }
            file /= "index.html";
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) return Response::not_found();
        return Response::make(
            200, content_type_for(file),
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }

    void respond(SoupServerMessage* message, const Response& response) {
        if (response.drop_connection) {
            // Stealing the connection hands its ownership to this function, which therefore closes
            // and releases it. The message is not to be answered after that, hence the early
            // return.
            GIOStream* stream = soup_server_message_steal_connection(message);
            g_io_stream_close(stream, nullptr, nullptr);
            g_object_unref(stream);
            return;
        }
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        for (const auto& [name, value] : response.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        // By default nothing is cached, so that a reload reaches the server and its log. A
        // response that brings its own Cache-Control keeps it.
        if (!has_header(response.headers, "Cache-Control")) {
            soup_message_headers_append(headers, "Cache-Control", "no-store");
        }
        soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
        // These two statuses carry no body, so neither a content type nor a length is set for
        // them.
        if (response.status != 204 && response.status != 304) {
            // The body is copied because the response is a temporary in handle() and is gone
            // before libsoup writes it out.
            soup_server_message_set_response(message, response.content_type.c_str(),
                                             SOUP_MEMORY_COPY, response.body.data(),
                                             response.body.size());
        }
        if (response.delay > Duration::zero()) {
            // The timer runs on the server's own context, like the server.
            soup_server_message_pause(message);
            GSource* timer = g_timeout_source_new(static_cast<guint>(response.delay.count()));
            g_source_set_callback(
                timer,
                [](gpointer data) -> gboolean {
                    soup_server_message_unpause(SOUP_SERVER_MESSAGE(data));
                    return G_SOURCE_REMOVE;
                },
                g_object_ref(message), g_object_unref);
            g_source_attach(timer, context);
            // The context keeps the attached source alive, so the local reference can go.
            g_source_unref(timer);
        }
    }

    // The condition is checked once at the start, so an entry already logged at or after `from` is
    // found without waiting. A test that reads report_count() as 3, acts and then waits from 3
    // ignores reports 0 to 2. The match runs with the mutex held, so it must not call Site
    // functions that lock it.
    template <typename Item, typename Match>
    std::optional<Item> wait_for(const std::vector<Item>& items, const Match& match,
                                 Duration timeout, std::size_t from) const {
        std::unique_lock lock(mutex);
        // Kept across wake-ups, so each entry is matched at most once.
        std::size_t next = from;
        std::optional<Item> found;
        changed.wait_for(lock, timeout, [&] {
            for (; next < items.size(); ++next) {
                if (match(items[next])) {
                    // Copied while the lock is held, since a later append may move the vector's
                    // elements. On a timeout it stays empty.
                    found = items[next];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
};

Site::Site(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// These are defined here because unique_ptr needs the complete Impl to delete it. A Site that has
// been moved from has no Impl and may only be destroyed or assigned to.
Site::Site(Site&&) noexcept = default;
Site& Site::operator=(Site&&) noexcept = default;
Site::~Site() = default;

std::expected<Site, std::string> Site::start(SiteOptions options) {
    // Files named in the options win over the environment, and each is looked up separately.
    if (options.certificate_file.empty()) options.certificate_file = env_or("VORPEL_E2E_CERT", "");
    if (options.key_file.empty()) options.key_file = env_or("VORPEL_E2E_KEY", "");
    if (options.certificate_file.empty() || options.key_file.empty()) {
        return std::unexpected(
            "no server certificate: run the test through scripts/e2e/run-in-sandbox.sh, which "
            "sets VORPEL_E2E_CERT and VORPEL_E2E_KEY");
    }

    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);

    std::promise<std::string> started;
    // The future must be taken before the promise moves into the thread's closure, which then
    // keeps it alive for as long as run() uses it.
    auto outcome = started.get_future();
    Impl* raw = impl.get();
    impl->thread =
        std::thread([raw, started = std::move(started)]() mutable { raw->run(started); });
    std::string failure = outcome.get();
    if (!failure.empty()) {
        // The loop never ran in this case and run() is on its way out. Joining here leaves the
        // destructor nothing to quit.
        impl->thread.join();
        return std::unexpected(failure);
    }
    return Site(std::move(impl));
}

// May be called while the site is serving. A second call for the same host replaces the directory,
// and files are read at each request, so later edits to them show up.
void Site::serve_directory(std::string host, std::filesystem::path directory) {
    std::lock_guard lock(impl_->mutex);
    impl_->directories[lower(host)] = std::move(directory);
}

void Site::serve_root(const std::filesystem::path& root) {
    std::error_code error;
    // Only direct subdirectories count: root/a.test is served on host a.test. The list is read
    // once, so a subdirectory added later is not served. A root that cannot be opened adds nothing
    // and does not throw.
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        if (entry.is_directory()) serve_directory(entry.path().filename().string(), entry.path());
    }
}

// Wraps the fixed response in a handler that returns a fresh copy for each request.
void Site::route(std::string host, std::string path, Response response) {
    route(std::move(host), std::move(path),
          [response = std::move(response)](const Request&) { return response; });
}

// The path must match exactly and without the query. Setting the same host and path again replaces
// the handler.
void Site::route(std::string host, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{lower(host), std::move(path)}] = std::move(handler);
}

// Returns a copy, because the server thread may append to the log as soon as the lock is released.
std::vector<Request> Site::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::optional<Request> Site::wait_for_request(const std::function<bool(const Request&)>& match,
                                              Duration timeout, std::size_t from) const {
    return impl_->wait_for(impl_->requests, match, timeout, from);
}

std::vector<Report> Site::reports() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->reports;
}

// Taken before an action, this is the `from` value that makes wait_for_report() skip older
// reports, without copying the whole log.
std::size_t Site::report_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->reports.size();
}

std::optional<Report> Site::wait_for_report(const std::function<bool(const Report&)>& match,
                                            Duration timeout, std::size_t from) const {
    return impl_->wait_for(impl_->reports, match, timeout, from);
}

}  // namespace e2e
