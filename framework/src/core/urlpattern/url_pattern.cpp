/*
 * Builds URL patterns and matches URLs against them, one component at a time. Creation turns a
 * pattern string or a dictionary into eight component strings, fills the absent ones with a
 * wildcard and compiles each. Matching reduces its input to eight plain strings in the same way
 * and succeeds only if every component matches. Both directions share process_init(), whose
 * InitType decides whether values stay as pattern text or are canonicalized at once. Failures come
 * in two kinds: misuse and exceeded match limits are mostly reported as errors, while input that
 * describes no URL simply does not match.
 */
#include "orrery/url_pattern.hpp"

#include <array>
#include <tuple>

#include "orrery/utf8.hpp"
#include "urlpattern/canonicalize.hpp"
#include "urlpattern/component.hpp"
#include "urlpattern/constructor_string.hpp"
#include "urlpattern/pattern.hpp"

namespace orrery {

using urlpattern::Component;
using urlpattern::MatchStatus;

// Everything matching needs, filled in by create() before the UrlPattern exists and only read by
// the methods below.
struct UrlPattern::Compiled {
    Component protocol;
    Component username;
    Component password;
    Component hostname;
    Component port;
    Component pathname;
    Component search;
    Component hash;
    // True if at least one of the eight components has a regular expression group; create() works
    // it out once, after the last compile.
    bool has_regexp_groups = false;
};

namespace {

// Pattern leaves values as pattern text, to be canonicalized through the callbacks create() passes
// to Component::compile. Url treats them as literal text and canonicalizes them straight away.
enum class InitType { Pattern, Url };

std::unexpected<UrlPatternError> type_error(std::string message) {
    return std::unexpected(UrlPatternError{std::move(message)});
}

// An absent value stays absent instead of becoming empty, because process_init() decides by
// presence what to inherit from the base URL.
std::optional<std::string> sanitized(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    return utf8::replace_ill_formed(*value);
}

// Strings reach the algorithms as scalar value strings, as they would
// through a USVString binding.
UrlPatternInit sanitized(const UrlPatternInit& init) {
    return UrlPatternInit{
        sanitized(init.protocol), sanitized(init.username), sanitized(init.password),
        sanitized(init.hostname), sanitized(init.port),     sanitized(init.pathname),
        sanitized(init.search),   sanitized(init.hash),     sanitized(init.base_url)};
}

// Base URL text is literal, so in a pattern it has to be escaped; a "+" in a base path would
// otherwise be read as a modifier.
std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::Pattern) {
        return std::string(input);
    }
    return urlpattern::escape_pattern_string(input);
}

// For a pattern, "\/a" and "{/a}" count as absolute as well as "/a", since both begin with a slash
// once the pattern syntax is taken away. For a URL only a leading "/" counts. The size check
// protects the read of input[1], and an empty string is relative.
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) {
        return false;
    }
    if (input[0] == '/') {
        return true;
    }
    if (type == InitType::Url || input.size() < 2) {
        return false;
    }
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

using Processed = std::expected<std::string, UrlPatternError>;

// Accepts the scheme with or without its colon, so "https:" and "https" give the same result. At
// most one colon is removed.
Processed process_protocol_for_init(std::string_view value, InitType type) {
    std::string_view stripped = value;
    if (!stripped.empty() && stripped.back() == ':') {
        stripped.remove_suffix(1);
    }
    if (type == InitType::Pattern) {
        return std::string(stripped);
    }
    return urlpattern::canonicalize_protocol(stripped);
}

// `protocol` is the processed scheme, given or inherited, so process_init() has to settle the
// protocol before it calls this. In pattern mode it is not consulted, as the scheme may itself be
// a pattern.
Processed process_pathname_for_init(std::string_view value, std::string_view protocol,
                                    InitType type) {
    if (type == InitType::Pattern) {
        return std::string(value);
    }
    // No protocol counts as a special scheme, the most common pathname form.
    if (protocol.empty() || urlpattern::is_special_scheme(protocol)) {
        return urlpattern::canonicalize_pathname(value);
    }
    return urlpattern::canonicalize_opaque_pathname(value);
}

Processed process_search_or_hash_for_init(std::string_view value, char prefix, InitType type,
                                          urlpattern::Canonical (*canonicalize)(std::string_view)) {
    std::string_view stripped = value;
    if (!stripped.empty() && stripped.front() == prefix) {
        stripped.remove_prefix(1);
    }
    if (type == InitType::Pattern) {
        return std::string(stripped);
    }
    return canonicalize(stripped);
}

// "Process a URLPatternInit". `result` comes in holding the initial values.
std::expected<UrlPatternInit, UrlPatternError> process_init(const UrlPatternInit& init,
                                                            InitType type, UrlPatternInit result) {
    // The base URL is used up here, so a result does not carry one.
    result.base_url.reset();
    std::optional<Url> base;
    if (init.base_url) {
        // For each component, a base URL value is inherited only when the
        // dictionary gives no component at least as specific (protocol,
        // hostname, port, pathname, search, hash; and protocol, hostname,
        // port, username, password). A pattern never inherits credentials.
        auto parsed = Url::parse(*init.base_url);
        if (!parsed) {
            return type_error("invalid base URL '" + *init.base_url + "'");
        }
        // Kept beyond this block because a relative pathname needs it again below.
        base = std::move(*parsed);
        const bool p = init.protocol.has_value();
        const bool h = init.hostname.has_value();
        const bool o = init.port.has_value();
        const bool u = init.username.has_value();
        const bool w = init.password.has_value();
        const bool a = init.pathname.has_value();
        const bool s = init.search.has_value();
        if (!p) {
            result.protocol = process_base_url_string(base->scheme(), type);
        }
        if (type != InitType::Pattern && !p && !h && !o && !u) {
            result.username = process_base_url_string(base->username(), type);
        }
        if (type != InitType::Pattern && !p && !h && !o && !u && !w) {
            result.password = process_base_url_string(base->password(), type);
        }
        if (!p && !h) {
            result.hostname = process_base_url_string(base->hostname(), type);
        }
        if (!p && !h && !o) {
            // A port is digits or empty, so it needs no escaping. An empty one is still a present
            // value: in create() it stays "" and is not widened to the wildcard.
            result.port = base->port();
        }
        if (!p && !h && !o && !a) {
            result.pathname = process_base_url_string(base->pathname(), type);
        }
        if (!p && !h && !o && !a && !s) {
            // A base without a query yields "", not an absent value, so a pattern that inherits it
            // requires an empty search. The hash below works the same way.
            result.search = process_base_url_string(base->query().value_or(""), type);
        }
        if (!p && !h && !o && !a && !s && !init.hash) {
            result.hash = process_base_url_string(base->fragment().value_or(""), type);
        }
    }
    // Writes the target only on success; an error leaves it untouched and is handed back to the
    // caller.
    const auto assign = [](std::optional<std::string>& target,
                           Processed value) -> std::expected<void, UrlPatternError> {
        if (!value) {
            return std::unexpected(value.error());
        }
        target = std::move(*value);
        return {};
    };
    const auto as_is_or = [type](const std::string& value,
                                 urlpattern::Canonical (*canonicalize)(std::string_view)) {
        return type == InitType::Pattern ? Processed(value) : canonicalize(value);
    };
    if (init.protocol) {
        if (auto r = assign(result.protocol, process_protocol_for_init(*init.protocol, type)); !r) {
            return std::unexpected(r.error());
        }
    }
    if (init.username) {
        if (auto r = assign(result.username,
                            as_is_or(*init.username, urlpattern::canonicalize_username));
            !r) {
            return std::unexpected(r.error());
        }
    }
    if (init.password) {
        if (auto r = assign(result.password,
                            as_is_or(*init.password, urlpattern::canonicalize_password));
            !r) {
            return std::unexpected(r.error());
        }
    }
    if (init.hostname) {
        if (auto r = assign(result.hostname,
                            as_is_or(*init.hostname, urlpattern::canonicalize_hostname));
            !r) {
            return std::unexpected(r.error());
        }
    }
    // Read only after the protocol step, so that it holds the given scheme or else the inherited
    // one. It is empty when there is neither, which the pathname step treats like a special
    // scheme.
    const std::string protocol = result.protocol.value_or("");
    if (init.port) {
        Processed port = type == InitType::Pattern
                             ? Processed(*init.port)
                             : urlpattern::canonicalize_port_for_protocol(*init.port, protocol);
        if (auto r = assign(result.port, std::move(port)); !r) {
            return std::unexpected(r.error());
        }
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A base with an opaque path has no directory to resolve against, so the pathname is then
        // used as given. An empty pathname is relative and therefore becomes the base's directory.
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            // A relative pathname resolves against the base URL's directory.
            const std::string base_path = process_base_url_string(base->pathname(), type);
            // For a URL with base path "/a/x" and pathname "b", the last slash is at 2, so the
            // first three characters "/a/" are kept and the result is "/a/b". Without a slash the
            // pathname stays as it is.
            const size_t slash = base_path.rfind('/');
            if (slash != std::string::npos) {
                pathname = base_path.substr(0, slash + 1) + pathname;
            }
        }
        if (auto r = assign(result.pathname, process_pathname_for_init(pathname, protocol, type));
            !r) {
            return std::unexpected(r.error());
        }
    }
    if (init.search) {
        if (auto r = assign(result.search,
                            process_search_or_hash_for_init(*init.search, '?', type,
                                                            urlpattern::canonicalize_search));
            !r) {
            return std::unexpected(r.error());
        }
    }
    if (init.hash) {
        if (auto r = assign(result.hash, process_search_or_hash_for_init(
                                             *init.hash, '#', type, urlpattern::canonicalize_hash));
            !r) {
            return std::unexpected(r.error());
        }
    }
    return result;
}

// Recognizes a bracketed address from its first two code points: "[::1]", "{[::1]}" and "\[::1]"
// all qualify. A lone "[" does not, and the size check keeps cps[1] in range. The answer selects
// the hostname callback in create().
bool hostname_pattern_is_ipv6_address(std::string_view input) {
    const std::u32string cps = utf8::decode(input);
    if (cps.size() < 2) {
        return false;
    }
    return cps[0] == U'[' || ((cps[0] == U'{' || cps[0] == U'\\') && cps[1] == U'[');
}

// The eight strings a pattern is matched against.
struct Subject {
    // Both places that build a Subject fill it by position. All members are strings, so a changed
    // order would still compile but match values against the wrong components.
    std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// Copies each part, so the result does not depend on the Url staying alive. A missing query or
// fragment becomes "", which makes it indistinguishable from an empty one when matching.
Subject subject_from_url(const Url& url) {
    return Subject{std::string(url.scheme()),
                   std::string(url.username()),
                   std::string(url.password()),
                   std::string(url.hostname()),
                   url.port(),
                   std::string(url.pathname()),
                   std::string(url.query().value_or("")),
                   std::string(url.fragment().value_or(""))};
}

// Turns a test()/exec() input into the strings to match, or nullopt when the
// input does not describe a URL (which simply does not match).
std::expected<std::optional<Subject>, UrlPatternError> prepare_subject(
    const UrlPatternInput& input, std::optional<std::string_view> base_url,
    std::vector<UrlPatternInput>* inputs) {
    if (const auto* dict = std::get_if<UrlPatternInit>(&input)) {
        // This is misuse by the caller, so it is an error and not a mere mismatch; a dictionary
        // carries its base in its own base_url.
        if (base_url) {
            return type_error("a base URL cannot be given with a dictionary input");
        }
        UrlPatternInit init = sanitized(*dict);
        // Records the input after ill-formed text is replaced but before defaults and the base URL
        // are applied. test() passes null, as it returns no result to hold the inputs.
        if (inputs != nullptr) {
            inputs->emplace_back(init);
        }
        // Starts from empty strings, not absent values. process_init() never clears a component,
        // so all eight are sure to be set when they are dereferenced below.
        UrlPatternInit empty{"", "", "", "", "", "", "", "", std::nullopt};
        auto applied = process_init(init, InitType::Url, std::move(empty));
        // Values that cannot form a URL, such as an unparsable base_url, mean no match, so the
        // error itself is dropped.
        if (!applied) {
            return std::nullopt;
        }
        return Subject{std::move(*applied->protocol), std::move(*applied->username),
                       std::move(*applied->password), std::move(*applied->hostname),
                       std::move(*applied->port),     std::move(*applied->pathname),
                       std::move(*applied->search),   std::move(*applied->hash)};
    }
    const std::string text = utf8::replace_ill_formed(std::get<std::string>(input));
    if (inputs != nullptr) {
        inputs->emplace_back(text);
    }
    std::optional<Url> base;
    if (base_url) {
        const std::string base_text = utf8::replace_ill_formed(*base_url);
        auto parsed = Url::parse(base_text);
        if (!parsed) {
            return std::nullopt;
        }
        base = std::move(*parsed);
        // Recorded after the text, so exec() reports the input first and its base second.
        if (inputs != nullptr) {
            inputs->emplace_back(base_text);
        }
    }
    auto url = Url::parse(text, base ? &*base : nullptr);
    if (!url) {
        return std::nullopt;
    }
    return subject_from_url(*url);
}

}  // namespace

// The order of steps matters: process_init() settles inheritance, then the defaults are filled in,
// then the components are compiled, the protocol before the pathname. The first error ends the
// work, and no partly built pattern is returned.
std::expected<UrlPattern, UrlPatternError> UrlPattern::create(
    const UrlPatternInput& input, std::optional<std::string_view> base_url,
    UrlPatternOptions options) {
    UrlPatternInit init;
    if (const auto* text = std::get_if<std::string>(&input)) {
        auto parsed = parse_constructor_string(*text);
        if (!parsed) {
            return std::unexpected(parsed.error());
        }
        // Without a protocol or a base, a string such as "/books" does not say which site it
        // belongs to, so it is refused instead of matching every host.
        if (!base_url && !parsed->protocol) {
            return type_error("a relative pattern string needs a base URL");
        }
        if (base_url) {
            parsed->base_url = utf8::replace_ill_formed(*base_url);
        }
        init = std::move(*parsed);
    } else {
        if (base_url) {
            return type_error("a base URL cannot be given with a dictionary pattern");
        }
        init = sanitized(std::get<UrlPatternInit>(input));
    }
    // Starts with all components absent, unlike the matching side, so that those neither given nor
    // inherited can be told apart and filled in below.
    auto processed = process_init(init, InitType::Pattern, UrlPatternInit{});
    if (!processed) {
        return std::unexpected(processed.error());
    }
    UrlPatternInit& p = *processed;
    // An absent component matches anything, while one present as "" is left alone and matches only
    // an empty value. A dictionary with just a hostname therefore gets "*" in the other seven
    // places.
    for (auto* field : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                        &p.search, &p.hash}) {
        if (!*field) {
            *field = "*";
        }
    }
    // A parsed URL leaves out its scheme's default port, so "https" with port "443" has to become
    // "" or it could not match. This looks at the protocol's text, so it applies only when that is
    // exactly a special scheme, not a pattern such as "http{s}?".
    if (urlpattern::is_special_scheme(*p.protocol) &&
        urlpattern::default_port(*p.protocol) == *p.port) {
        p.port = "";
    }

    auto compiled = std::make_shared<Compiled>();
    // Returns the error, or nullopt on success, so in the checks below a true result means
    // failure.
    const auto compile =
        [](Component& target, const std::string& value, urlpattern::EncodingCallback callback,
           const urlpattern::Options& options_for) -> std::optional<UrlPatternError> {
        auto c = Component::compile(value, callback, options_for);
        if (!c) {
            return c.error();
        }
        target = std::move(*c);
        return std::nullopt;
    };
    const urlpattern::Options defaults = urlpattern::default_options();
    if (auto e =
            compile(compiled->protocol, *p.protocol, urlpattern::canonicalize_protocol, defaults)) {
        return std::unexpected(*e);
    }
    if (auto e =
            compile(compiled->username, *p.username, urlpattern::canonicalize_username, defaults)) {
        return std::unexpected(*e);
    }
    if (auto e =
            compile(compiled->password, *p.password, urlpattern::canonicalize_password, defaults)) {
        return std::unexpected(*e);
    }
    // Bracketed IPv6 text needs its own canonicalization, and the choice has to be made before
    // compiling because the callback is passed to the compile step.
    const auto hostname_callback = hostname_pattern_is_ipv6_address(*p.hostname)
                                       ? urlpattern::canonicalize_ipv6_hostname
                                       : urlpattern::canonicalize_hostname;
    if (auto e = compile(compiled->hostname, *p.hostname, hostname_callback,
                         urlpattern::hostname_options())) {
        return std::unexpected(*e);
    }
    if (auto e = compile(compiled->port, *p.port, urlpattern::canonicalize_port, defaults)) {
        return std::unexpected(*e);
    }
    // ignore_case reaches only the pathname, search and hash. The other components are compiled
    // with options that do not take the caller's setting.
    urlpattern::Options compile_options = defaults;
    compile_options.ignore_case = options.ignore_case;
    // Asks the compiled protocol component, not its text, so the protocol must be compiled by now.
    // The answer picks both the canonicalization and the options for the pathname.
    if (urlpattern::matches_special_scheme(compiled->protocol)) {
        urlpattern::Options path_options = urlpattern::pathname_options();
        path_options.ignore_case = options.ignore_case;
        if (auto e = compile(compiled->pathname, *p.pathname, urlpattern::canonicalize_pathname,
                             path_options)) {
            return std::unexpected(*e);
        }
    } else if (auto e = compile(compiled->pathname, *p.pathname,
                                urlpattern::canonicalize_opaque_pathname, compile_options)) {
        return std::unexpected(*e);
    }
    if (auto e = compile(compiled->search, *p.search, urlpattern::canonicalize_search,
                         compile_options)) {
        return std::unexpected(*e);
    }
    if (auto e = compile(compiled->hash, *p.hash, urlpattern::canonicalize_hash, compile_options)) {
        return std::unexpected(*e);
    }
    for (const Component* c :
         {&compiled->protocol, &compiled->username, &compiled->password, &compiled->hostname,
          &compiled->port, &compiled->pathname, &compiled->search, &compiled->hash}) {
        compiled->has_regexp_groups = compiled->has_regexp_groups || c->has_regexp_groups();
    }
    return UrlPattern(std::move(compiled));
}

// Replaces ill-formed text before parsing, which is why create() passes its string here without
// cleaning it first.
std::expected<UrlPatternInit, UrlPatternError> UrlPattern::parse_constructor_string(
    std::string_view input) {
    return urlpattern::parse_constructor_string(utf8::replace_ill_formed(input));
}

std::expected<bool, UrlPatternError> UrlPattern::test(
    const UrlPatternInput& input, std::optional<std::string_view> base_url) const {
    if (const auto* text = std::get_if<std::string>(&input); text != nullptr && !base_url) {
        // A URL string without a base: its components are matched where
        // they lie in the parsed URL, without copying them out. The parser
        // replaces ill-formed UTF-8 with U+FFFD as a USVString would.
        const auto url = Url::parse(*text);
        // Text that is not a URL is an ordinary mismatch, not an error.
        if (!url) {
            return false;
        }
        const Compiled& c = *compiled_;
        // port() yields a string by value, so it needs a name here to outlive the string_view
        // stored in the array. The other views point into `url`, which has to stay alive through
        // the loop.
        const std::string port = url->port();
        const std::pair<const Component*, std::string_view> pairs[] = {
            {&c.protocol, url->scheme()},
            {&c.username, url->username()},
            {&c.password, url->password()},
            {&c.hostname, url->hostname()},
            {&c.port, port},
            {&c.pathname, url->pathname()},
            {&c.search, url->query().value_or("")},
            {&c.hash, url->fragment().value_or("")},
        };
        for (const auto& [component, value] : pairs) {
            const MatchStatus status = component->test(value);
            // Hitting the limit leaves it unknown whether the component matches, so it is reported
            // as an error and not as false. An earlier mismatch returns first and hides it.
            if (status == MatchStatus::LimitExceeded) {
                return type_error("regular expression match limit exceeded");
            }
            if (status == MatchStatus::NoMatch) {
                return false;
            }
        }
        return true;
    }
    auto subject = prepare_subject(input, base_url, nullptr);
    // The result has two layers: the outer one holds an error to pass on, the inner one is empty
    // when the input describes no URL.
    if (!subject) {
        return std::unexpected(subject.error());
    }
    if (!*subject) {
        return false;
    }
    const Subject& s = **subject;
    const Compiled& c = *compiled_;
    // The standard's order, as exec() uses, so that both stop at the same
    // component when one of them exceeds PCRE2's limits.
    const std::pair<const Component*, const std::string*> pairs[] = {
        {&c.protocol, &s.protocol}, {&c.username, &s.username}, {&c.password, &s.password},
        {&c.hostname, &s.hostname}, {&c.port, &s.port},         {&c.pathname, &s.pathname},
        {&c.search, &s.search},     {&c.hash, &s.hash},
    };
    for (const auto& [component, value] : pairs) {
        const MatchStatus status = component->test(*value);
        if (status == MatchStatus::LimitExceeded) {
            return type_error("regular expression match limit exceeded");
        }
        if (status == MatchStatus::NoMatch) {
            return false;
        }
    }
    return true;
}

std::expected<std::optional<UrlPatternResult>, UrlPatternError> UrlPattern::exec(
    const UrlPatternInput& input, std::optional<std::string_view> base_url) const {
    UrlPatternResult result;
    // Also fills result.inputs, which reaches the caller only if every component matches.
    auto subject = prepare_subject(input, base_url, &result.inputs);
    if (!subject) {
        return std::unexpected(subject.error());
    }
    if (!*subject) {
        return std::nullopt;
    }
    const Subject& s = **subject;
    const Compiled& c = *compiled_;
    // Each row ties a component to its subject string and to the place for its result, so the
    // three entries must name the same component.
    const std::tuple<const Component*, const std::string*, UrlPatternComponentResult*> rows[] = {
        {&c.protocol, &s.protocol, &result.protocol},
        {&c.username, &s.username, &result.username},
        {&c.password, &s.password, &result.password},
        {&c.hostname, &s.hostname, &result.hostname},
        {&c.port, &s.port, &result.port},
        {&c.pathname, &s.pathname, &result.pathname},
        {&c.search, &s.search, &result.search},
        {&c.hash, &s.hash, &result.hash},
    };
    for (const auto& [component, value, out] : rows) {
        const MatchStatus status = component->exec(*value, *out);
        if (status == MatchStatus::LimitExceeded) {
            return type_error("regular expression match limit exceeded");
        }
        // Results already written by earlier components are discarded along with `result`.
        if (status == MatchStatus::NoMatch) {
            return std::nullopt;
        }
    }
    return result;
}

bool UrlPattern::test(const Url& url) const {
    // Most selective components first; each fast-path component compares
    // strings without touching PCRE2. A match that exceeds PCRE2's limits
    // counts as no match.
    const Compiled& c = *compiled_;
    // Only Match lets the chain continue, so the order cannot change the answer and is free to
    // differ from the one exec() uses. The temporary string from port() lives until the whole
    // expression ends.
    return c.protocol.test(url.scheme()) == MatchStatus::Match &&
           c.hostname.test(url.hostname()) == MatchStatus::Match &&
           c.port.test(url.port()) == MatchStatus::Match &&
           c.pathname.test(url.pathname()) == MatchStatus::Match &&
           c.search.test(url.query().value_or("")) == MatchStatus::Match &&
           c.hash.test(url.fragment().value_or("")) == MatchStatus::Match &&
           c.username.test(url.username()) == MatchStatus::Match &&
           c.password.test(url.password()) == MatchStatus::Match;
}

// These accessors return references into the compiled data, so a reference must not be used after
// that data is gone.
const std::string& UrlPattern::protocol() const { return compiled_->protocol.pattern_string(); }
const std::string& UrlPattern::username() const { return compiled_->username.pattern_string(); }
const std::string& UrlPattern::password() const { return compiled_->password.pattern_string(); }
const std::string& UrlPattern::hostname() const { return compiled_->hostname.pattern_string(); }
const std::string& UrlPattern::port() const { return compiled_->port.pattern_string(); }
const std::string& UrlPattern::pathname() const { return compiled_->pathname.pattern_string(); }
const std::string& UrlPattern::search() const { return compiled_->search.pattern_string(); }
const std::string& UrlPattern::hash() const { return compiled_->hash.pattern_string(); }
bool UrlPattern::has_regexp_groups() const { return compiled_->has_regexp_groups; }

}  // namespace orrery
