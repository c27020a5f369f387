// libFuzzer target: compiles arbitrary URL patterns and matches them.
//
// Input: one flags byte, then text. Flags bit 0 sets ignoreCase; bit 1 reads
// the text as a URLPatternInit whose fields (protocol, username, password,
// hostname, port, pathname, search, hash, baseURL) are separated by NUL
// bytes; otherwise the text up to the first NUL is a constructor string and
// what follows, if anything, its base URL.
//
// A pattern that compiles is run with test() and exec() against fixed URLs,
// against the input text itself (as a URL and as a pathname), and through
// UrlPattern::test(const Url&). Besides crashes and hangs, it checks that
// test() and exec() agree and that the parsed-URL fast path agrees with the
// string path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/url.hpp"
#include "orrery/url_pattern.hpp"

namespace {

using orrery::Url;
using orrery::UrlPattern;
using orrery::UrlPatternInit;
using orrery::UrlPatternInput;

std::vector<std::string_view> split_nul(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        const size_t nul = text.find('\0', start);
        out.push_back(text.substr(start, nul == std::string_view::npos ? nul : nul - start));
        if (nul == std::string_view::npos) {
            return out;
        }
        start = nul + 1;
    }
}

// Well-formed UTF-8 (no surrogates, overlongs or values above U+10FFFF).
bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        unsigned lo = 0x80;
        unsigned hi = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) {
                return false;
            }
            const auto c = static_cast<unsigned char>(s[i + k]);
            if (c < lo || c > hi) {
                return false;
            }
            lo = 0x80;
            hi = 0xBF;
        }
        i += n + 1;
    }
    return true;
}

void check(const UrlPattern& pattern, const UrlPatternInput& input,
           std::optional<std::string_view> base = std::nullopt) {
    const auto tested = pattern.test(input, base);
    const auto executed = pattern.exec(input, base);
    if (tested.has_value() != executed.has_value()) {
        __builtin_trap();  // both fail or neither does (base with a dictionary, limits)
    }
    if (tested && *tested != executed->has_value()) {
        __builtin_trap();
    }
    // UrlPattern turns ill-formed UTF-8 into U+FFFD before parsing, as a
    // USVString binding would, while Url::parse decodes only after removing
    // tabs and newlines; on such input the two URLs can differ, so the
    // comparison below needs well-formed text.
    if (base || !std::holds_alternative<std::string>(input) ||
        !is_valid_utf8(std::get<std::string>(input))) {
        return;
    }
    // The parsed-URL path must give the string path's answer.
    const auto url = Url::parse(std::get<std::string>(input));
    if (url && tested && pattern.test(*url) != *tested) {
        __builtin_trap();
    }
}

const char* const kUrls[] = {
    "https://example.com/",
    "https://user:pw@sub.example.com:8080/a/b/c?x=1&y=2#frag",
    "http://EXAMPLE.com/%7Efoo/bar.html?q",
    "data:text/plain,hello world",
    "file:///etc/passwd",
    "http://[::1]:80/",
    "foo://host/path",
    "wss://vorpeldovuva.com/socket",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t flags = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const orrery::UrlPatternOptions options{(flags & 1) != 0};

    std::optional<UrlPattern> pattern;
    const std::vector<std::string_view> parts = split_nul(text);
    if ((flags & 2) != 0) {
        UrlPatternInit init;
        std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password,
                                                &init.hostname, &init.port,     &init.pathname,
                                                &init.search,   &init.hash,     &init.base_url};
        for (size_t i = 0; i < parts.size() && i < std::size(fields); ++i) {
            *fields[i] = std::string(parts[i]);
        }
        if (auto p = UrlPattern::create(init, std::nullopt, options)) {
            pattern = std::move(*p);
        }
    } else {
        const std::optional<std::string_view> base =
            parts.size() > 1 ? std::optional(parts[1]) : std::nullopt;
        (void)UrlPattern::parse_constructor_string(parts[0]);
        if (auto p = UrlPattern::create(std::string(parts[0]), base, options)) {
            pattern = std::move(*p);
        }
    }
    if (!pattern) {
        return 0;
    }
    (void)pattern->has_regexp_groups();
    for (const char* url : kUrls) {
        check(*pattern, std::string(url));
    }
    check(*pattern, std::string(parts[0]));
    check(*pattern, std::string(parts[0]), "https://example.com/base/");
    UrlPatternInit as_path;
    as_path.pathname = std::string(parts[0]);
    check(*pattern, as_path);
    check(*pattern, as_path, "https://example.com/");  // an error, never a crash
    // Patterns built from the normalized component strings.
    UrlPatternInit again;
    again.protocol = pattern->protocol();
    again.username = pattern->username();
    again.password = pattern->password();
    again.hostname = pattern->hostname();
    again.port = pattern->port();
    again.pathname = pattern->pathname();
    again.search = pattern->search();
    again.hash = pattern->hash();
    if (auto p = UrlPattern::create(again, std::nullopt, options)) {
        check(*p, std::string(kUrls[1]));
    }
    return 0;
}
