// The URL API's setters and the state-override parses that URL Pattern's
// canonicalization builds on, one row per edge case.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orrery/url.hpp"

namespace {

using orrery::Url;
using orrery::UrlParserState;

// Lets a table row pick a setter as plain data. A new value needs a branch in both name() and
// apply(), because neither switch has a default to catch it.
enum class Setter { Protocol, Username, Password, Host, Hostname, Port, Pathname, Search, Hash };

// Used only to print a row. The results are string literals, so the returned pointer stays valid
// for the whole run.
const char* name(Setter setter) {
    switch (setter) {
        case Setter::Protocol: return "protocol";
        case Setter::Username: return "username";
        case Setter::Password: return "password";
        case Setter::Host: return "host";
        case Setter::Hostname: return "hostname";
        case Setter::Port: return "port";
        case Setter::Pathname: return "pathname";
        case Setter::Search: return "search";
        case Setter::Hash: return "hash";
    }
    // Reached only by a value outside the enumerators; it gives the function a result on every
    // path.
    return "?";
}

// Returning the call's result from a void function compiles only while the setters return void.
// They therefore report nothing to the caller, and a refused value shows up only as an unchanged
// href.
void apply(Url& url, Setter setter, std::string_view value) {
    switch (setter) {
        case Setter::Protocol: return url.set_protocol(value);
        case Setter::Username: return url.set_username(value);
        case Setter::Password: return url.set_password(value);
        case Setter::Host: return url.set_host(value);
        case Setter::Hostname: return url.set_hostname(value);
        case Setter::Port: return url.set_port(value);
        case Setter::Pathname: return url.set_pathname(value);
        case Setter::Search: return url.set_search(value);
        case Setter::Hash: return url.set_hash(value);
    }
}

// One row: parse href, assign value through setter, compare with expected. A refusal is written by
// repeating href as expected. The strings are NUL-terminated, so a value cannot carry an embedded
// NUL through the conversion to string_view in apply().
struct SetterCase {
    const char* href;
    Setter setter;
    const char* value;
    const char* expected;  // the href afterwards
};

// GoogleTest picks this overload up when it prints the parameter of a failing row; without it the
// struct would appear as raw bytes. The expected href is left out because EXPECT_EQ prints it
// anyway.
std::ostream& operator<<(std::ostream& out, const SetterCase& c) {
    return out << "<" << c.href << ">." << name(c.setter) << " = \"" << c.value << "\"";
}

// Holds no state of its own; it only binds the tables below to the one test body. Rows are named
// by their index within a table, so inserting one in the middle renumbers those after it.
class UrlSetter : public testing::TestWithParam<SetterCase> {};

TEST_P(UrlSetter, ChangesTheUrlAsTheStandardSays) {
    const SetterCase& c = GetParam();
    auto url = Url::parse(c.href);
    // A start URL that does not parse is a mistake in the row. ASSERT ends the row here, before
    // *url is dereferenced.
    ASSERT_TRUE(url) << url.error().message;
    apply(*url, c.setter, c.value);
    EXPECT_EQ(url->href(), c.expected);
    // Whatever a setter leaves parses back to itself.
    const auto again = Url::parse(url->href());
    // The reparse has to succeed before its href is read, so this is an ASSERT as well.
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, UrlSetter,
    testing::Values(SetterCase{"http://h/", Setter::Protocol, "https", "https://h/"},
                    SetterCase{"http://h/", Setter::Protocol, "WS", "ws://h/"},
                    // Parsing stops at the first ':'.
                    SetterCase{"http://h/", Setter::Protocol, "https:junk", "https://h/"},
                    SetterCase{"http://h/", Setter::Protocol, "ht tp", "http://h/"},
                    SetterCase{"http://h/", Setter::Protocol, "1http", "http://h/"},
                    // Special and non-special schemes do not trade places.
                    SetterCase{"http://h/", Setter::Protocol, "foo", "http://h/"},
                    SetterCase{"foo://h/", Setter::Protocol, "http", "foo://h/"},
                    SetterCase{"foo://h/", Setter::Protocol, "bar", "bar://h/"},
                    // "file" takes no credentials or port, and leaves no empty host.
                    SetterCase{"http://u@h/", Setter::Protocol, "file", "http://u@h/"},
                    SetterCase{"http://h:81/", Setter::Protocol, "file", "http://h:81/"},
                    SetterCase{"file:///x", Setter::Protocol, "http", "file:///x"},
                    SetterCase{"file://h/x", Setter::Protocol, "http", "http://h/x"},
                    // A port that becomes the default is dropped.
                    SetterCase{"https://h:80/", Setter::Protocol, "http", "http://h/"},
                    SetterCase{"http://h:443/", Setter::Protocol, "wss", "wss://h/"}));

INSTANTIATE_TEST_SUITE_P(
    Credentials, UrlSetter,
    testing::Values(SetterCase{"http://h/", Setter::Username, "a b@c:d", "http://a%20b%40c%3Ad@h/"},
                    SetterCase{"http://u:p@h/", Setter::Username, "", "http://:p@h/"},
                    SetterCase{"http://h/", Setter::Password, "p:q", "http://:p%3Aq@h/"},
                    SetterCase{"http://u:p@h/", Setter::Password, "", "http://u@h/"},
                    SetterCase{"http://h/", Setter::Username, "\xC3\xA9", "http://%C3%A9@h/"},
                    // No host, the empty host or "file": no credentials.
                    SetterCase{"file:///x", Setter::Username, "u", "file:///x"},
                    SetterCase{"file://h/x", Setter::Password, "p", "file://h/x"},
                    SetterCase{"sc:opaque", Setter::Username, "u", "sc:opaque"},
                    SetterCase{"sc:///x", Setter::Password, "p", "sc:///x"}));

// Host accepts "x:2" and changes both parts, while Hostname refuses the same value whole. In
// "x:8a" the digits before 'a' count, giving port 8; 99999 is above 65535, so port 1 survives
// beside the new host. "0x7f.1" is an IPv4 address: 0x7f is 127 and the last part fills the
// remaining three bytes, giving 127.0.0.1. "1.2.3.4.5" ends in a number but has five parts, so it
// is refused.
INSTANTIATE_TEST_SUITE_P(
    HostAndHostname, UrlSetter,
    testing::Values(SetterCase{"http://h:1/", Setter::Host, "x:2", "http://x:2/"},
                    // Without a port the old one stays; a default port is dropped.
                    SetterCase{"http://h:1/", Setter::Host, "x", "http://x:1/"},
                    SetterCase{"http://h:1/", Setter::Host, "x:80", "http://x/"},
                    // The host is already set when the port fails.
                    SetterCase{"http://h:1/", Setter::Host, "x:99999", "http://x:1/"},
                    SetterCase{"http://h/", Setter::Host, "x:8a", "http://x:8/"},
                    SetterCase{"http://h/", Setter::Host, "", "http://h/"},
                    SetterCase{"http://h/", Setter::Host, "a b", "http://h/"},
                    SetterCase{"http://h/", Setter::Hostname, "EXAMPLE.com", "http://example.com/"},
                    SetterCase{"http://h:1/", Setter::Hostname, "x:2", "http://h:1/"},
                    SetterCase{"http://h/", Setter::Hostname, "a/b?c#d", "http://a/"},
                    SetterCase{"http://h/", Setter::Hostname, "0x7f.1", "http://127.0.0.1/"},
                    SetterCase{"http://h/", Setter::Hostname, "[::1]", "http://[::1]/"},
                    SetterCase{"http://h/", Setter::Hostname,
                               "B\xC3\xBC"
                               "cher",
                               "http://xn--bcher-kva/"},
                    SetterCase{"http://h/", Setter::Hostname, "", "http://h/"},
                    SetterCase{"http://h/", Setter::Hostname, "1.2.3.4.5", "http://h/"},
                    // Non-special URLs may have the empty host, unless they have
                    // credentials or a port.
                    SetterCase{"foo://h/p", Setter::Hostname, "", "foo:///p"},
                    SetterCase{"foo://u@h/p", Setter::Hostname, "", "foo://u@h/p"},
                    SetterCase{"foo://h:1/p", Setter::Host, "", "foo://h:1/p"},
                    SetterCase{"foo://h/p", Setter::Hostname, "X\xC3\xBF", "foo://X%C3%BF/p"},
                    SetterCase{"foo:/p", Setter::Hostname, "h", "foo://h/p"},
                    // File hosts: "localhost" is the empty host; no port.
                    SetterCase{"file://h/x", Setter::Hostname, "localhost", "file:///x"},
                    SetterCase{"file://h/x", Setter::Host, "", "file:///x"},
                    SetterCase{"file://h/x", Setter::Host, "x:1", "file://h/x"},
                    SetterCase{"file:///x", Setter::Host, "C:", "file:///x"},
                    SetterCase{"sc:opaque", Setter::Hostname, "h", "sc:opaque"}));

// An empty value removes the port, whereas one without a leading digit, such as "stuff" or "-1",
// leaves it alone. The number is compared, not the text: "0080" is 80, the http default, and is
// dropped. 65536 is one past the largest port. Tabs and newlines are removed before parsing, so
// "\t8\n0\r81" reads as 8081. URLs with a file scheme, an empty host or an opaque path take no
// port.
INSTANTIATE_TEST_SUITE_P(
    Port, UrlSetter,
    testing::Values(SetterCase{"http://h/", Setter::Port, "8080", "http://h:8080/"},
                    SetterCase{"http://h:1/", Setter::Port, "80", "http://h/"},
                    SetterCase{"http://h:1/", Setter::Port, "0080", "http://h/"},
                    SetterCase{"https://h/", Setter::Port, "80", "https://h:80/"},
                    SetterCase{"http://h:1/", Setter::Port, "", "http://h/"},
                    // Digits up to the first other character count.
                    SetterCase{"http://h/", Setter::Port, "8080stuff", "http://h:8080/"},
                    SetterCase{"http://h/", Setter::Port, "8080/x", "http://h:8080/"},
                    SetterCase{"http://h:1/", Setter::Port, "stuff", "http://h:1/"},
                    SetterCase{"http://h:1/", Setter::Port, "65536", "http://h:1/"},
                    SetterCase{"http://h:1/", Setter::Port, "-1", "http://h:1/"},
                    SetterCase{"http://h/", Setter::Port, "\t8\n0\r81", "http://h:8081/"},
                    SetterCase{"foo://h/", Setter::Port, "21", "foo://h:21/"},
                    SetterCase{"file://h/x", Setter::Port, "1", "file://h/x"},
                    SetterCase{"foo:///x", Setter::Port, "1", "foo:///x"},
                    SetterCase{"sc:opaque", Setter::Port, "1", "sc:opaque"}));

INSTANTIATE_TEST_SUITE_P(
    Pathname, UrlSetter,
    testing::Values(SetterCase{"http://h/a?q#f", Setter::Pathname, "b c", "http://h/b%20c?q#f"},
                    SetterCase{"http://h/a", Setter::Pathname, "x/../y/./z", "http://h/y/z"},
                    // '?' and '#' are path code points here.
                    SetterCase{"http://h/a", Setter::Pathname, "?#", "http://h/%3F%23"},
                    SetterCase{"http://h/a", Setter::Pathname, "\\a\\b", "http://h/a/b"},
                    SetterCase{"http://h/a", Setter::Pathname, "", "http://h/"},
                    SetterCase{"foo://h/a", Setter::Pathname, "b", "foo://h/b"},
                    SetterCase{"foo://h/a", Setter::Pathname, "\\b", "foo://h/\\b"},
                    SetterCase{"foo://h/a", Setter::Pathname, "", "foo://h"},
                    // Without a host an empty path stays one empty segment, and a path
                    // that starts with an empty segment gets the "/." prefix.
                    SetterCase{"foo:/a", Setter::Pathname, "", "foo:/"},
                    SetterCase{"foo:/a", Setter::Pathname, "//x", "foo:/.//x"},
                    SetterCase{"file:///x", Setter::Pathname, "C|/a", "file:///C:/a"},
                    SetterCase{"file:///C:/a", Setter::Pathname, "..", "file:///"},
                    SetterCase{"sc:opaque", Setter::Pathname, "x", "sc:opaque"}));

INSTANTIATE_TEST_SUITE_P(
    SearchAndHash, UrlSetter,
    testing::Values(SetterCase{"http://h/?x#y", Setter::Search, "", "http://h/#y"},
                    SetterCase{"http://h/", Setter::Search, "?a b'", "http://h/?a%20b%27"},
                    SetterCase{"foo://h/", Setter::Search, "a'", "foo://h/?a'"},
                    SetterCase{"http://h/", Setter::Search, "#", "http://h/?%23"},
                    SetterCase{"http://h/", Setter::Search, "??", "http://h/??"},
                    SetterCase{"http://h/", Setter::Search, "?", "http://h/?"},
                    SetterCase{"http://h/#f", Setter::Hash, "", "http://h/"},
                    SetterCase{"http://h/", Setter::Hash, "#a b`#", "http://h/#a%20b%60#"},
                    SetterCase{"http://h/", Setter::Hash, "#", "http://h/#"},
                    SetterCase{"sc:opaque", Setter::Search, "q", "sc:opaque?q"},
                    SetterCase{"sc:opaque", Setter::Hash, "f", "sc:opaque#f"},
                    // An opaque path that ends in a space keeps it encoded
                    // when the query goes.
                    SetterCase{"sc:a ?q", Setter::Search, "", "sc:a%20"}));

// Unlike the setters driven by apply(), set_href returns a result that converts to bool.
TEST(UrlSetters, SetHrefReplacesTheUrlOrReportsFailure) {
    auto url = Url::parse("http://h/a");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->set_href("https://x/y?z"));
    EXPECT_EQ(url->href(), "https://x/y?z");
    // "relative" has no scheme and there is no base URL to resolve it against, so parsing fails
    // and the previous href must survive.
    EXPECT_FALSE(url->set_href("relative"));
    EXPECT_EQ(url->href(), "https://x/y?z");
}

// URL Pattern canonicalizes each component by running the parser with a state
// override on a new URL record.
TEST(UrlStateOverride, CanonicalizesAPortForAScheme) {
    // The port is checked on failing rows too, where it is expected to stay empty.
    struct Case {
        const char* scheme;  // empty: none set
        const char* value;
        bool ok;
        const char* port;
    };
    // Whether a port is a default depends on the scheme: "80" vanishes under http but stays "80"
    // when no scheme is set. "12x" succeeds with 12 because a non-digit ends the number, while "x"
    // has no digit to start from and fails.
    for (const Case& c : {Case{"http", "80", true, ""}, Case{"http", "8080", true, "8080"},
                          Case{"https", "443", true, ""}, Case{"", "80", true, "80"},
                          Case{"foo", "00021", true, "21"}, Case{"http", "65536", false, ""},
                          Case{"http", "x", false, ""}, Case{"http", "12x", true, "12"}}) {
        // A new record for each row keeps a port from an earlier row from being mistaken for this
        // row's result.
        Url url;
        if (*c.scheme != '\0') {
            // The scheme has to be in place before the parse, since the parser consults it to
            // recognize a default port.
            url.assign_scheme(c.scheme);
        }
        EXPECT_EQ(Url::parse_with_state_override(c.value, url, UrlParserState::Port), c.ok)
            << c.scheme << " " << c.value;
        EXPECT_EQ(url.port(), c.port) << c.scheme << " " << c.value;
    }
}

TEST(UrlStateOverride, CanonicalizesPathnames) {
    struct Case {
        const char* scheme;
        const char* value;
        const char* pathname;
    };
    // With no scheme the record is not special, so "/a\\b" keeps its backslash; under http the
    // same input becomes "/a/b". "%2e%2E" counts as ".." in either letter case, so it leaves only
    // "/x". Empty input still yields "/", with or without a scheme.
    for (const Case& c :
         {Case{"", "/a/../b/./c", "/b/c"}, Case{"", "/a b", "/a%20b"}, Case{"", "/a\\b", "/a\\b"},
          Case{"", "/%2e%2E/x", "/x"}, Case{"", "/?#", "/%3F%23"}, Case{"http", "/a\\b", "/a/b"},
          Case{"", "", "/"}, Case{"http", "", "/"}}) {
        Url url;
        if (*c.scheme != '\0') {
            url.assign_scheme(c.scheme);
        }
        EXPECT_TRUE(Url::parse_with_state_override(c.value, url, UrlParserState::PathStart));
        EXPECT_EQ(url.pathname(), c.pathname) << c.scheme << " " << c.value;
    }
}

TEST(UrlStateOverride, CanonicalizesOpaquePathsSearchesAndHashes) {
    Url opaque;
    // The OpaquePath state appends to an opaque path that already exists, so the record is given
    // an empty one first. The query and fragment below are prepared in the same way.
    opaque.assign_opaque_path("");
    EXPECT_TRUE(
        Url::parse_with_state_override("a b\x01\xC3\xA9", opaque, UrlParserState::OpaquePath));
    EXPECT_TRUE(opaque.has_opaque_path());
    // Spaces inside an opaque path stay as they are, while the control byte 01 and both bytes of
    // the non-ASCII character are encoded.
    EXPECT_EQ(opaque.pathname(), "a b%01%C3%A9");

    Url search;
    search.assign_query("");
    EXPECT_TRUE(Url::parse_with_state_override("a b#'", search, UrlParserState::Query));
    // No scheme is set, so the apostrophe stays. query() returns the text without a leading '?'.
    EXPECT_EQ(search.query(), "a%20b%23'");

    Url hash;
    hash.assign_fragment("");
    EXPECT_TRUE(Url::parse_with_state_override("a b#`", hash, UrlParserState::Fragment));
    // The fragment rules differ from the query's: '#' stays and the backtick becomes "%60".
    EXPECT_EQ(hash.fragment(), "a%20b#%60");
}

TEST(UrlStateOverride, CanonicalizesHostnames) {
    struct Case {
        const char* scheme;
        const char* value;
        bool ok;
        const char* hostname;
    };
    // Without a special scheme the host is opaque and keeps its case, while http lowercases it and
    // converts non-ASCII names to Punycode. IPv6 addresses are normalized either way. The empty
    // host is accepted only without a special scheme, and "a:1" fails because this state takes no
    // port. The literal is split after \xBC because a hex escape would otherwise swallow the
    // following 'c'.
    for (const Case& c :
         {Case{"", "Example.COM", true, "Example.COM"},
          Case{"http", "Example.COM", true, "example.com"},
          Case{"http",
               "b\xC3\xBC"
               "cher",
               true, "xn--bcher-kva"},
          Case{"", "[::A]", true, "[::a]"}, Case{"", "a:1", false, ""}, Case{"", "a b", false, ""},
          Case{"http", "", false, ""}, Case{"", "", true, ""}}) {
        Url url;
        if (*c.scheme != '\0') {
            url.assign_scheme(c.scheme);
        }
        EXPECT_EQ(Url::parse_with_state_override(c.value, url, UrlParserState::Hostname), c.ok)
            << c.scheme << " " << c.value;
        // On failing rows this checks that no partial host was written to the record.
        EXPECT_EQ(url.hostname(), c.hostname) << c.scheme << " " << c.value;
    }
}

TEST(UrlStateOverride, SchemeOverrideReturnsEarlyWithoutFailing) {
    // All the parses below share this record, so each href check also fixes the starting point of
    // the next step.
    auto url = Url::parse("http://h/");
    ASSERT_TRUE(url);
    // Special to non-special: the parser returns (no failure), nothing changes.
    EXPECT_TRUE(Url::parse_with_state_override("foo:", *url, UrlParserState::SchemeStart));
    EXPECT_EQ(url->href(), "http://h/");
    // A first character that cannot start a scheme is a failure.
    EXPECT_FALSE(Url::parse_with_state_override("1x:", *url, UrlParserState::SchemeStart));
    // Here the first letter is valid and the failure comes at '^'. The characters read so far must
    // not reach the record.
    EXPECT_FALSE(Url::parse_with_state_override("ht^tp:", *url, UrlParserState::SchemeStart));
    EXPECT_EQ(url->href(), "http://h/");
    // Both http and wss are special, so this change is accepted. A true result alone does not
    // prove that the scheme changed, as the "foo:" step shows, hence the href check after it.
    EXPECT_TRUE(Url::parse_with_state_override("wss:", *url, UrlParserState::SchemeStart));
    EXPECT_EQ(url->href(), "wss://h/");
}

TEST(UrlStateOverride, AssignmentsSkipTheSetterChecks) {
    Url url;
    // The assign functions still percent-encode: "a b@" is stored as "a%20b%40" and ":" as "%3A".
    // What they skip is the refusal that set_username gives a URL without a host.
    url.assign_username("a b@");
    url.assign_password(":");
    // Without a host the serialization has no credentials, the record does.
    EXPECT_EQ(url.href(), ":");
    EXPECT_EQ(url.username(), "a%20b%40");
    EXPECT_EQ(url.password(), "%3A");
    // The scheme is set before the host is parsed because it decides which host rules apply; "sc"
    // is not special.
    url.assign_scheme("sc");
    EXPECT_TRUE(Url::parse_with_state_override("h", url, UrlParserState::Host));
    // Now that there is a host, the stored credentials appear in the href. Nothing follows "h"
    // because the path is still empty.
    EXPECT_EQ(url.href(), "sc://a%20b%40:%3A@h");
    // Read again to show that parsing the host neither cleared the credentials nor encoded them a
    // second time.
    EXPECT_EQ(url.username(), "a%20b%40");
    EXPECT_EQ(url.password(), "%3A");
}

}  // namespace
