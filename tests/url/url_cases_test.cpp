// Edge cases of the URL parser, one row each: the input, an optional base and
// the serialization the WHATWG URL Standard gives (or failure). These run
// without the web-platform-tests data.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "orrery/url.hpp"

namespace {

using orrery::Url;

struct ParseCase {
    const char* input;
    const char* base;  // nullptr: no base
    const char* href;  // nullptr: the parse fails
};

std::ostream& operator<<(std::ostream& out, const ParseCase& c) {
    return out << "<" << c.input << "> against <" << (c.base ? c.base : "no base") << ">";
}

class UrlParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, GivesTheStandardSerialization) {
    const ParseCase& c = GetParam();
    const auto url = c.base ? Url::parse(c.input, std::string_view(c.base)) : Url::parse(c.input);
    if (c.href == nullptr) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
        return;
    }
    ASSERT_TRUE(url.has_value()) << "failed with " << url.error().message;
    EXPECT_EQ(url->href(), c.href);
    // The serialization parses back to the same URL.
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(
    Backslashes, UrlParse,
    testing::Values(ParseCase{"http:\\\\example.com\\a\\b", nullptr, "http://example.com/a/b"},
                    ParseCase{"\\x", "http://h/a/b", "http://h/x"},
                    ParseCase{"\\\\server\\share", "http://h/", "http://server/share"},
                    // Only special URLs treat a backslash as a slash.
                    ParseCase{"foo:/a\\b", nullptr, "foo:/a\\b"},
                    ParseCase{"foo://host\\a", nullptr, nullptr}));

INSTANTIATE_TEST_SUITE_P(
    TabsNewlinesAndSpaces, UrlParse,
    testing::Values(ParseCase{"ht\ttp://ex\nample.com/a\rb", nullptr, "http://example.com/ab"},
                    ParseCase{" \t http://example.com/ \x01", nullptr, "http://example.com/"},
                    ParseCase{"http://example.com/a b", nullptr, "http://example.com/a%20b"},
                    ParseCase{"\x1F http://h/\x7F", nullptr, "http://h/%7F"},
                    ParseCase{"  ", "http://h/a", "http://h/a"}));

INSTANTIATE_TEST_SUITE_P(
    Credentials, UrlParse,
    testing::Values(
        // Only the first ':' separates the password; later ones are encoded.
        ParseCase{"http://user:pa:ss@host/", nullptr, "http://user:pa%3Ass@host/"},
        // Every '@' but the last belongs to the credentials.
        ParseCase{"http://a@b@host/", nullptr, "http://a%40b@host/"},
        ParseCase{"http://us er:p@ss@host", nullptr, "http://us%20er:p%40ss@host/"},
        ParseCase{"http://@host/", nullptr, "http://host/"},
        ParseCase{"http://:@host/", nullptr, "http://host/"},
        ParseCase{"http://user:@host/", nullptr, "http://user@host/"},
        ParseCase{"http://user@/", nullptr, nullptr},
        ParseCase{"http://user@:80/", nullptr, nullptr},
        ParseCase{"sc://ü:ß@h", nullptr, "sc://%C3%BC:%C3%9F@h"}));

INSTANTIATE_TEST_SUITE_P(
    Ipv4, UrlParse,
    testing::Values(ParseCase{"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
                    ParseCase{"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
                    ParseCase{"http://127.1/", nullptr, "http://127.0.0.1/"},
                    ParseCase{"http://127.0.1/", nullptr, "http://127.0.0.1/"},
                    ParseCase{"http://2130706433/", nullptr, "http://127.0.0.1/"},
                    ParseCase{"http://0X7F000001/", nullptr, "http://127.0.0.1/"},
                    ParseCase{"http://4294967295/", nullptr, "http://255.255.255.255/"},
                    ParseCase{"http://4294967296/", nullptr, nullptr},
                    ParseCase{"http://0xffffffff1/", nullptr, nullptr},
                    ParseCase{"http://99999999999999999999999999/", nullptr, nullptr},
                    ParseCase{"http://256.0.0.1/", nullptr, nullptr},
                    ParseCase{"http://1.2.3.256/", nullptr, nullptr},
                    ParseCase{"http://1.2.65536/", nullptr, nullptr},
                    ParseCase{"http://1.2.3.4.5/", nullptr, nullptr},
                    ParseCase{"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
                    ParseCase{"http://0x/", nullptr, "http://0.0.0.0/"},
                    ParseCase{"http://0/", nullptr, "http://0.0.0.0/"},
                    ParseCase{"http://09.1/", nullptr, nullptr},
                    ParseCase{"http://08/", nullptr, nullptr},
                    // The last label decides: a number makes it an address.
                    ParseCase{"http://foo.09/", nullptr, nullptr},
                    ParseCase{"http://foo.0x1/", nullptr, nullptr},
                    ParseCase{"http://1.2.3.09a/", nullptr, "http://1.2.3.09a/"},
                    ParseCase{"http://0x1g/", nullptr, "http://0x1g/"},
                    // Full-width digits become ASCII through IDNA first.
                    ParseCase{"http://\uFF11\uFF12\uFF17.0.0.1/", nullptr, "http://127.0.0.1/"},
                    ParseCase{"http://%31%32%37.1/", nullptr, "http://127.0.0.1/"},
                    // Opaque hosts of non-special URLs are never addresses.
                    ParseCase{"foo://0x7f.1/", nullptr, "foo://0x7f.1/"}));

INSTANTIATE_TEST_SUITE_P(
    Ipv6, UrlParse,
    testing::Values(
        ParseCase{"http://[::1]/", nullptr, "http://[::1]/"},
        ParseCase{"http://[0:0:0:0:0:0:0:1]", nullptr, "http://[::1]/"},
        ParseCase{"http://[ABCD::EF]/", nullptr, "http://[abcd::ef]/"},
        ParseCase{"http://[1:0::]/", nullptr, "http://[1::]/"},
        ParseCase{"http://[::]/", nullptr, "http://[::]/"},
        // The first of two equally long zero runs is compressed,
        // and a single zero piece never is.
        ParseCase{"http://[1:0:0:2::3:0]/", nullptr, "http://[1::2:0:0:3:0]/"},
        ParseCase{"http://[1:0:0:0:1:0:0:0]/", nullptr, "http://[1::1:0:0:0]/"},
        ParseCase{"http://[0:1:0:1:0:1:0:1]/", nullptr, "http://[0:1:0:1:0:1:0:1]/"},
        ParseCase{"http://[0001:02:003::]/", nullptr, "http://[1:2:3::]/"},
        ParseCase{"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
        ParseCase{"http://[1:2:3:4:5:6:1.2.3.4]/", nullptr, "http://[1:2:3:4:5:6:102:304]/"},
        ParseCase{"sc://[::1]/", nullptr, "sc://[::1]/"},
        ParseCase{"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
        ParseCase{"http://[1:2:3:4:5:6:7]/", nullptr, nullptr},
        ParseCase{"http://[1::2::3]/", nullptr, nullptr},
        ParseCase{"http://[:1]/", nullptr, nullptr}, ParseCase{"http://[1:]/", nullptr, nullptr},
        ParseCase{"http://[12345::]/", nullptr, nullptr},
        ParseCase{"http://[::1.2.3]/", nullptr, nullptr},
        ParseCase{"http://[::1.2.3.4.5]/", nullptr, nullptr},
        ParseCase{"http://[::127.0.0.01]/", nullptr, nullptr},
        ParseCase{"http://[::1.2.3.256]/", nullptr, nullptr},
        ParseCase{"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, nullptr},
        ParseCase{"http://[::1", nullptr, nullptr}, ParseCase{"http://[::1]x/", nullptr, nullptr},
        ParseCase{"http://[::%31]/", nullptr, nullptr},
        ParseCase{"http://[www.example.com]/", nullptr, nullptr}));

INSTANTIATE_TEST_SUITE_P(
    Idna, UrlParse,
    testing::Values(
        ParseCase{"http://B\u00FCcher.example/", nullptr, "http://xn--bcher-kva.example/"},
        ParseCase{"http://xn--bcher-kva.example/", nullptr, "http://xn--bcher-kva.example/"},
        ParseCase{"http://fa\u00DF.de/", nullptr, "http://xn--fa-hia.de/"},
        ParseCase{"http://\u2615.example/", nullptr, "http://xn--53h.example/"},
        ParseCase{"http://EXAMPLE.com./", nullptr, "http://example.com./"},
        ParseCase{"http://%F0%9F%92%A9.com", nullptr, "http://xn--ls8h.com/"},
        ParseCase{"http://exa%6Dple.com/", nullptr, "http://example.com/"},
        // Ideographic full stop separates labels.
        ParseCase{"http://a\u3002b/", nullptr, "http://a.b/"},
        // Soft hyphen is ignored; ZWNJ outside its allowed context is not.
        ParseCase{"http://ex\u00ADample.com/", nullptr, "http://example.com/"},
        ParseCase{"http://a\u200Cb.com/", nullptr, nullptr},
        // ASCII hosts are kept, lowercased, even when ToASCII would refuse
        // them: hyphens anywhere and invalid Punycode.
        ParseCase{"http://-x.example/", nullptr, "http://-x.example/"},
        ParseCase{"http://ab--c.example/", nullptr, "http://ab--c.example/"},
        ParseCase{"http://XN--A/", nullptr, "http://xn--a/"},
        // With a non-ASCII label elsewhere the whole domain goes through
        // ToASCII, and the invalid Punycode label fails it.
        ParseCase{"http://xn--a.\u00DF/", nullptr, nullptr},
        // A Punycode label must not decode to something starting "xn--".
        ParseCase{"http://\u00DF.xn--xn---3ra/", nullptr, nullptr},
        ParseCase{"http://xn--te\u0161la.example/", nullptr, nullptr},
        // Georgian capitals and U+1E9E map as in current UTS #46 data.
        ParseCase{"http://\u10A0.com/", nullptr, "http://xn--rkj.com/"},
        ParseCase{"http://\u1E9E.com/", nullptr, "http://xn--zca.com/"},
        // Forbidden domain code points, also when percent-encoded or
        // produced by mapping; ill-formed UTF-8 after percent-decoding.
        ParseCase{"http://ex%00ample.com/", nullptr, nullptr},
        ParseCase{"http://a%25b/", nullptr, nullptr}, ParseCase{"http://a<b/", nullptr, nullptr},
        ParseCase{"http://a%7Cb/", nullptr, nullptr},
        ParseCase{"http://\uFF05\uFF14\uFF11.com/", nullptr, nullptr},
        ParseCase{"http://%ff.com/", nullptr, nullptr},
        ParseCase{"http://a\uFFFDb/", nullptr, nullptr},
        ParseCase{"http://\u0378.net/", nullptr, nullptr},
        ParseCase{"http://%2e/", nullptr, "http://./"}));

INSTANTIATE_TEST_SUITE_P(
    PercentEncoding, UrlParse,
    testing::Values(
        ParseCase{"http://h/a b?c d#e f", nullptr, "http://h/a%20b?c%20d#e%20f"},
        // "'" is encoded only in the query of a special URL.
        ParseCase{"http://h/'?'#'", nullptr, "http://h/'?%27#'"},
        ParseCase{"foo://h/'?'#'", nullptr, "foo://h/'?'#'"},
        // Each component has its own set.
        ParseCase{"http://h/{}^`|?{}^`|#{}^`|", nullptr, "http://h/%7B%7D%5E%60|?{}^`|#{}^%60|"},
        ParseCase{"http://h/\"<>?\"<>#\"<>", nullptr, "http://h/%22%3C%3E?%22%3C%3E#%22%3C%3E"},
        ParseCase{"http://h/a?b#c#d", nullptr, "http://h/a?b#c#d"},
        ParseCase{"http://h/?a?b", nullptr, "http://h/?a?b"},
        // Existing escapes and lone '%' stay as they are.
        ParseCase{"http://h/%zz%41%", nullptr, "http://h/%zz%41%"},
        ParseCase{"http://h/\u00E9?\u00E9#\u00E9", nullptr, "http://h/%C3%A9?%C3%A9#%C3%A9"},
        ParseCase{"http://h/\U0001F4A9", nullptr, "http://h/%F0%9F%92%A9"},
        // Ill-formed UTF-8 becomes U+FFFD, one per maximal bad sequence.
        ParseCase{"http://h/\xFF", nullptr, "http://h/%EF%BF%BD"},
        ParseCase{"http://h/\xE2\x82x", nullptr, "http://h/%EF%BF%BDx"},
        ParseCase{"http://h/\xED\xA0\x80", nullptr, "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        ParseCase{"http://h/\xC0\xAF", nullptr, "http://h/%EF%BF%BD%EF%BF%BD"},
        ParseCase{"http://h/#\x01\x1Fx", nullptr, "http://h/#%01%1Fx"},
        // Decoding comes before tabs and newlines are removed: the bytes on
        // either side of a tab stay apart.
        ParseCase{"https://h/\xE2\t\x82\xAC", nullptr, "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        ParseCase{"s:\xF3\n\x96", nullptr, "s:%EF%BF%BD%EF%BF%BD"}));

INSTANTIATE_TEST_SUITE_P(DotSegments, UrlParse,
                         testing::Values(ParseCase{"http://h/a/b/../c", nullptr, "http://h/a/c"},
                                         ParseCase{"http://h/a/./b", nullptr, "http://h/a/b"},
                                         ParseCase{"http://h/a/%2e%2E/b", nullptr, "http://h/b"},
                                         ParseCase{"http://h/a/.%2e", nullptr, "http://h/"},
                                         ParseCase{"http://h/a/%2e", nullptr, "http://h/a/"},
                                         ParseCase{"http://h/a/b/..", nullptr, "http://h/a/"},
                                         ParseCase{"http://h/../../x", nullptr, "http://h/x"},
                                         ParseCase{"http://h/a/..%2f", nullptr, "http://h/a/..%2f"},
                                         ParseCase{"http://h/a/...", nullptr, "http://h/a/..."},
                                         ParseCase{"http://h/a\\..\\b", nullptr, "http://h/b"},
                                         ParseCase{"../x", "http://h/a/b/c", "http://h/a/x"},
                                         ParseCase{"./", "http://h/a/b", "http://h/a/"},
                                         ParseCase{"foo:/a/../../b", nullptr, "foo:/b"},
                                         // A leading empty segment without a host is kept from
                                         // reading as a host by "/.".
                                         ParseCase{"foo:/.//p", nullptr, "foo:/.//p"},
                                         ParseCase{"web+demo:/path/..//not-a-host/", nullptr,
                                                   "web+demo:/.//not-a-host/"}));

INSTANTIATE_TEST_SUITE_P(
    FileUrls, UrlParse,
    testing::Values(ParseCase{"file:///C|/x", nullptr, "file:///C:/x"},
                    ParseCase{"file:C:/x", nullptr, "file:///C:/x"},
                    ParseCase{"file:/C|/", nullptr, "file:///C:/"},
                    ParseCase{"file://C:/x", nullptr, "file:///C:/x"},
                    ParseCase{"file://localhost/x", nullptr, "file:///x"},
                    ParseCase{"file://LOCALHOST/x", nullptr, "file:///x"},
                    ParseCase{"file://host/x", nullptr, "file://host/x"},
                    ParseCase{"file://[::1]/x", nullptr, "file://[::1]/x"},
                    ParseCase{"file://0x7f.1/x", nullptr, "file://127.0.0.1/x"},
                    ParseCase{"file://host:8080/", nullptr, nullptr},
                    ParseCase{"file://user@host/", nullptr, nullptr},
                    ParseCase{"file:", nullptr, "file:///"},
                    ParseCase{"FILE:\\\\\\x", nullptr, "file:///x"},
                    ParseCase{"\\\\server\\share\\f", "file:///x", "file://server/share/f"},
                    // The drive letter of a base survives relative paths.
                    ParseCase{"..", "file:///C:/", "file:///C:/"},
                    ParseCase{"../../..", "file:///C:/a/b", "file:///C:/"},
                    ParseCase{"/x", "file:///C:/a", "file:///C:/x"},
                    ParseCase{"x", "file:///C:/a/b", "file:///C:/a/x"},
                    ParseCase{"/d:", "file:///C:/a", "file:///d:"},
                    ParseCase{"C|/foo", "file:///tmp/x", "file:///C:/foo"},
                    ParseCase{"?q", "file:///a/b?x#y", "file:///a/b?q"},
                    // A drive letter is only recognised at the path's start.
                    ParseCase{"file:///a/C|/x", nullptr, "file:///a/C|/x"},
                    ParseCase{"file:///Cx|/", nullptr, "file:///Cx|/"}));

INSTANTIATE_TEST_SUITE_P(
    NonSpecialAndOpaque, UrlParse,
    testing::Values(
        ParseCase{"mailto:User@Example.COM", nullptr, "mailto:User@Example.COM"},
        ParseCase{"javascript:alert(1)", nullptr, "javascript:alert(1)"},
        // A space stays, except right before '?' or '#'.
        ParseCase{"sc:a b", nullptr, "sc:a b"}, ParseCase{"sc:a ?b", nullptr, "sc:a%20?b"},
        ParseCase{"sc:a #b", nullptr, "sc:a%20#b"},
        ParseCase{"sc:\x01\xC3\xA9", nullptr, "sc:%01%C3%A9"}, ParseCase{"sc:", nullptr, "sc:"},
        ParseCase{"sc:#f", nullptr, "sc:#f"}, ParseCase{"sc:/", nullptr, "sc:/"},
        ParseCase{"sc://", nullptr, "sc://"}, ParseCase{"sc://?q", nullptr, "sc://?q"},
        ParseCase{"SC://Ho%20St/P", nullptr, "sc://Ho%20St/P"},
        ParseCase{"sc://\u00FF/", nullptr, "sc://%C3%BF/"},
        ParseCase{"sc://h st/", nullptr, nullptr}, ParseCase{"sc://h^/", nullptr, nullptr},
        ParseCase{"#x", "sc:opaque?q", "sc:opaque?q#x"}, ParseCase{"x", "sc:opaque", nullptr},
        ParseCase{"x", "sc://h/a/b", "sc://h/a/x"},
        ParseCase{"//other/p", "sc://h/a", "sc://other/p"}, ParseCase{"x", nullptr, nullptr},
        ParseCase{"1sc:x", nullptr, nullptr}, ParseCase{"a+b-c.d:x", nullptr, "a+b-c.d:x"}));

INSTANTIATE_TEST_SUITE_P(Ports, UrlParse,
                         testing::Values(ParseCase{"http://h:80/", nullptr, "http://h/"},
                                         ParseCase{"http://h:0080/", nullptr, "http://h/"},
                                         ParseCase{"https://h:80/", nullptr, "https://h:80/"},
                                         ParseCase{"ws://h:80", nullptr, "ws://h/"},
                                         ParseCase{"wss://h:443", nullptr, "wss://h/"},
                                         ParseCase{"ftp://h:21/", nullptr, "ftp://h/"},
                                         ParseCase{"sc://h:21/", nullptr, "sc://h:21/"},
                                         ParseCase{"http://h:0/", nullptr, "http://h:0/"},
                                         ParseCase{"http://h:65535/", nullptr, "http://h:65535/"},
                                         ParseCase{"http://h:65536/", nullptr, nullptr},
                                         ParseCase{"http://h:999999999999999999999/", nullptr,
                                                   nullptr},
                                         ParseCase{"http://h:/", nullptr, "http://h/"},
                                         ParseCase{"http://h:8a/", nullptr, nullptr},
                                         ParseCase{"http://h: 80/", nullptr, nullptr},
                                         ParseCase{"http://:80/", nullptr, nullptr},
                                         ParseCase{"sc://:80/", nullptr, nullptr}));

TEST(UrlComponents, ExposeTheRecordThroughTheApiGetters) {
    const auto url = Url::parse("https://u:p@[::1]:8443/a/b?q=1#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->protocol(), "https:");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "u");
    EXPECT_EQ(url->password(), "p");
    EXPECT_EQ(url->host(), "[::1]:8443");
    EXPECT_EQ(url->hostname(), "[::1]");
    EXPECT_EQ(url->port(), "8443");
    EXPECT_EQ(url->port_number(), 8443);
    EXPECT_EQ(url->pathname(), "/a/b");
    EXPECT_EQ(url->search(), "?q=1");
    EXPECT_EQ(url->query(), "q=1");
    EXPECT_EQ(url->hash(), "#frag");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_TRUE(url->is_special());
    EXPECT_TRUE(url->has_credentials());
    EXPECT_TRUE(url->has_host());
    EXPECT_FALSE(url->has_opaque_path());
}

TEST(UrlComponents, DistinguishEmptyFromAbsentQueryAndFragment) {
    const auto empty = Url::parse("http://h/?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->query(), "");
    EXPECT_EQ(empty->fragment(), "");
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->hash(), "");
    const auto absent = Url::parse("http://h/");
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->query(), std::nullopt);
    EXPECT_EQ(absent->fragment(), std::nullopt);
}

TEST(UrlComponents, OpaquePathsAndHostlessUrls) {
    const auto mail = Url::parse("mailto:a@b?subject=x");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_FALSE(mail->has_host());
    EXPECT_EQ(mail->pathname(), "a@b");
    EXPECT_EQ(mail->username(), "");
    const auto hostless = Url::parse("foo:/.//p");
    ASSERT_TRUE(hostless);
    EXPECT_EQ(hostless->pathname(), "//p");
    const auto empty_host = Url::parse("file:///x");
    ASSERT_TRUE(empty_host);
    EXPECT_TRUE(empty_host->has_host());
    EXPECT_EQ(empty_host->hostname(), "");
}

TEST(UrlErrors, NameTheValidationErrorThatFailed) {
    struct Case {
        const char* input;
        const char* message;
    };
    for (const Case& c :
         {Case{"x", "missing-scheme-non-relative-URL"}, Case{"http://h:70000", "port-out-of-range"},
          Case{"http://h:7z", "port-invalid"}, Case{"http://[::1", "IPv6-unclosed"},
          Case{"http://[1::1::1]", "IPv6-multiple-compression"},
          Case{"http://1.2.3.4.5", "IPv4-too-many-parts"}, Case{"http://u@", "host-missing"},
          Case{"sc://a b", "host-invalid-code-point"}}) {
        const auto url = Url::parse(c.input);
        ASSERT_FALSE(url) << c.input;
        EXPECT_EQ(url.error().message, c.message) << c.input;
    }
    const auto bad_base = Url::parse("x", std::string_view("not a base"));
    ASSERT_FALSE(bad_base);
    EXPECT_EQ(bad_base.error().message, "base-missing-scheme-non-relative-URL");
}

TEST(UrlOrigin, FollowsTheSchemeAndBlobInnerUrl) {
    struct Case {
        const char* input;
        const char* origin;
    };
    for (const Case& c :
         {Case{"http://h:8080/x", "http://h:8080"}, Case{"https://h:443/", "https://h"},
          Case{"ws://[::1]/", "ws://[::1]"}, Case{"ftp://h/", "ftp://h"},
          Case{"blob:https://a.com:443/uuid", "https://a.com"},
          Case{"blob:http://a.com:81/uuid", "http://a.com:81"},
          Case{"blob:ws://a.com/uuid", "null"}, Case{"blob:file:///x", "null"},
          Case{"blob:blob:https://a.com/", "null"}, Case{"blob:not a url", "null"},
          Case{"file:///x", "null"}, Case{"sc://h/", "null"}, Case{"data:text/plain,x", "null"}}) {
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->origin().serialize(), c.origin) << c.input;
    }
    const auto origin = Url::parse("https://h:8443/")->origin();
    EXPECT_FALSE(origin.opaque);
    EXPECT_EQ(origin.scheme, "https");
    EXPECT_EQ(origin.host, "h");
    EXPECT_EQ(origin.port, 8443);
}

TEST(UrlParseApi, CanParseAgreesWithParseAndBasesAreReused) {
    const auto base = Url::parse("http://h/dir/page");
    ASSERT_TRUE(base);
    EXPECT_TRUE(Url::can_parse("other", &*base));
    EXPECT_FALSE(Url::can_parse("other"));
    EXPECT_FALSE(Url::can_parse("http://[::1"));
    EXPECT_EQ(Url::parse("other", &*base)->href(), "http://h/dir/other");
    EXPECT_EQ(Url::parse("?q", &*base)->href(), "http://h/dir/page?q");
    EXPECT_EQ(Url::parse("#f", &*base)->href(), "http://h/dir/page#f");
    EXPECT_EQ(Url::parse("", &*base)->href(), "http://h/dir/page");
    EXPECT_EQ(Url::parse("https:x", &*base)->href(), "https://x/");
    EXPECT_EQ(Url::parse("http:x", &*base)->href(), "http://h/dir/x");
}

TEST(UrlParseApi, InputWithNulBytesIsParsedNotTruncated) {
    const std::string input("http://h/a\0b", 12);
    const auto url = Url::parse(input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "http://h/a%00b");
}

TEST(UrlParseApi, NewUrlRecordIsEmpty) {
    const Url url;
    EXPECT_EQ(url.href(), ":");
    EXPECT_EQ(url.scheme(), "");
    EXPECT_FALSE(url.has_host());
    EXPECT_EQ(url.pathname(), "");
    EXPECT_FALSE(url.is_special());
    EXPECT_EQ(url.origin().serialize(), "null");
}

}  // namespace

namespace {

TEST(DomainToAscii, StrictModeAddsHyphenStd3AndLengthRules) {
    struct Case {
        const char* domain;
        const char* relaxed;  // nullptr: failure
        const char* strict;   // nullptr: failure
    };
    const std::string long_label(64, 'a');
    const std::string long_domain = long_label + ".com";
    for (const Case& c :
         {Case{"Example.COM", "example.com", "example.com"},
          Case{"fa\u00DF.de", "xn--fa-hia.de", "xn--fa-hia.de"}, Case{"-x.com", "-x.com", nullptr},
          Case{"ab--c.com", "ab--c.com", nullptr}, Case{"a_b.com", "a_b.com", nullptr},
          Case{"a..b", "a..b", nullptr}, Case{long_domain.c_str(), long_domain.c_str(), nullptr},
          Case{"xn--a", "xn--a", nullptr}, Case{"a%b", nullptr, nullptr},
          Case{"a b", nullptr, nullptr}, Case{"", nullptr, nullptr}, Case{"\xFF", nullptr, nullptr},
          Case{"\u0378", nullptr, nullptr}}) {
        const auto relaxed = orrery::domain_to_ascii(c.domain, false);
        const auto strict = orrery::domain_to_ascii(c.domain, true);
        if (c.relaxed) {
            EXPECT_EQ(relaxed.value_or("<failure>"), c.relaxed) << c.domain;
        } else {
            EXPECT_FALSE(relaxed) << c.domain << " gave " << *relaxed;
        }
        if (c.strict) {
            EXPECT_EQ(strict.value_or("<failure>"), c.strict) << c.domain;
        } else {
            EXPECT_FALSE(strict) << c.domain << " gave " << *strict;
        }
    }
}

// Hosts are mapped with the Unicode data of the linked ICU (Unicode 15.0 in
// Debian 12's ICU 72). A code point assigned only in a later version is
// unassigned to it and fails the host, as UTS #46 requires of unassigned code
// points; with an ICU that knows it, the host is valid.
TEST(DomainToAscii, CodePointsFollowTheUnicodeVersionOfIcu) {
    UVersionInfo version;
    u_getUnicodeVersion(version);
    // U+1E5D0 OL ONAL LETTER O, a letter added in Unicode 16.0.
    const std::string host = "\xF0\x9E\x97\x90.example";
    const auto url = orrery::Url::parse("https://" + host + "/");
    const auto ascii = orrery::domain_to_ascii(host, false);
    if (version[0] < 16) {
        ASSERT_FALSE(url.has_value()) << url->href();
        EXPECT_EQ(url.error().message, "domain-to-ASCII");
        EXPECT_FALSE(ascii.has_value());
    } else {
        ASSERT_TRUE(url.has_value()) << url.error().message;
        EXPECT_TRUE(url->hostname().starts_with("xn--")) << url->hostname();
        EXPECT_EQ(ascii.value_or(""), url->hostname());
    }
}

}  // namespace
