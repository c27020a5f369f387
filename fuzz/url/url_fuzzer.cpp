// Fuzzes the URL parser with arbitrary bytes. Its shortcut for common absolute
// URLs must agree with the state machine. Whatever parses must serialize
// to an href that parses again to the same URL, alone and against a base, and
// so must a URL after one of the URL API's setters took the bytes as its
// value; otherwise the target aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orrery/url.hpp"
#include "url/url_internal.hpp"

namespace {

using orrery::Url;

void require_stable(const Url& url, const char* what, std::string_view input) {
    const auto again = Url::parse(url.href());
    if (!again || again->href() != url.href()) {
        std::fprintf(stderr, "%s: href \"%s\" of input \"%.*s\" %s \"%s\"\n", what,
                     url.href().c_str(), static_cast<int>(input.size()), input.data(),
                     again ? "parses again as" : "does not parse again:",
                     again ? again->href().c_str() : again.error().message.c_str());
        std::abort();
    }
}

const Url& base_url() {
    static const Url base = *Url::parse("http://user:pass@example.com:8080/dir/file?q=1#frag");
    return base;
}

// The parser's shortcut for common absolute URLs must give what the state
// machine gives, down to the getters that read its offsets.
void require_same_as_state_machine(const std::expected<Url, orrery::UrlError>& url,
                                   std::string_view input) {
    const auto slow = orrery::parse_url_without_shortcut(input);
    const bool same =
        url.has_value() == slow.has_value() &&
        (url ? url->href() == slow->href() && url->protocol() == slow->protocol() &&
                   url->username() == slow->username() && url->hostname() == slow->hostname() &&
                   url->port() == slow->port() && url->pathname() == slow->pathname() &&
                   url->search() == slow->search() && url->hash() == slow->hash()
             : url.error().message == slow.error().message);
    if (!same) {
        std::fprintf(stderr, "input \"%.*s\": parse gives \"%s\", the state machine \"%s\"\n",
                     static_cast<int>(input.size()), input.data(),
                     url ? url->href().c_str() : url.error().message.c_str(),
                     slow ? slow->href().c_str() : slow.error().message.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto parsed = Url::parse(input);
    require_same_as_state_machine(parsed, input);
    if (parsed) {
        require_stable(*parsed, "parse", input);
        (void)parsed->origin();
    }
    if (auto url = Url::parse(input, &base_url())) {
        require_stable(*url, "parse against base", input);
    }

    // The input as the value of one setter, on a special, a non-special, a
    // hostless or a file URL; the input's length picks which, so every
    // combination is reached without running all of them on every input.
    static const char* const kHrefs[] = {"https://u:p@h.example:8443/a/b?q#f", "sc://u@h:1/a/b?q#f",
                                         "sc:/a/b", "file:///C:/a/b"};
    using Setter = void (Url::*)(std::string_view);
    static const Setter kSetters[] = {&Url::set_protocol, &Url::set_username, &Url::set_password,
                                      &Url::set_host,     &Url::set_hostname, &Url::set_port,
                                      &Url::set_pathname, &Url::set_search,   &Url::set_hash};
    constexpr size_t kSetterCount = sizeof kSetters / sizeof kSetters[0];
    const char* href = kHrefs[(size / kSetterCount) % 4];
    Url url = *Url::parse(href);
    (url.*kSetters[size % kSetterCount])(input);
    require_stable(url, href, input);
    return 0;
}
