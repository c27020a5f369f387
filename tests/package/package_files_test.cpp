// The files the Debian package installs besides the program, made from the
// program's identity.
#include "package/package_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/identity.hpp"

namespace vorpel::package {
namespace {

// 2026-12-16 17:00:00 UTC, a Wednesday.
constexpr std::time_t release = 1797440400;

// The fixed program name and release instant keep the expected texts below constant whatever day
// the tests run. Each call returns a fresh value, so a test may change its copy without affecting
// another.
PackageIdentity identity() { return built_identity("vorpel-dovuva", release); }

// Matches a whole line, not a part of one: looking for "Icon" in "Icon=x\n" finds nothing. The
// newline put before the text lets its first line match too. A last line without a newline at its
// end is not found.
bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(PackageFiles, TheIdentityIsTheProgramsOwn) {
    // Names that the program defines are compared with its own constants. The version and
    // maintainer are literals, so changing either one means changing this test and the generated
    // texts expected further down.
    const PackageIdentity id = identity();
    EXPECT_EQ(id.product_name, identity::product_name);
    EXPECT_EQ(id.version, "0.1.0");
    EXPECT_EQ(id.identifier, identity::app_identifier);
    EXPECT_EQ(id.package_name, identity::package_name);
    EXPECT_EQ(id.summary, identity::description);
    EXPECT_EQ(id.maintainer, "Vorpel Dovuva <packages@vorpeldovuva.com>");
    EXPECT_EQ(id.homepage, "https://" + std::string(build::production_host) + "/");
    // The unchanged identity has to pass, or the refusals in the next test would prove nothing
    // about the field each case spoils.
    EXPECT_TRUE(check(id).has_value());
}

TEST(PackageFiles, ValuesAPackageCannotCarryAreRefused) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers. Each one
        // changes a single field of an otherwise acceptable identity.
        void (*spoil)(PackageIdentity&);
        const char* message;
    };
    const Case cases[] = {
        {"upper-case package name", [](PackageIdentity& i) { i.package_name = "Vorpel"; },
         "is not a Debian package name"},
        {"one-letter package name", [](PackageIdentity& i) { i.package_name = "v"; },
         "is not a Debian package name"},
        {"version with a revision", [](PackageIdentity& i) { i.version = "0.1.0-1"; },
         "is not a Debian version"},
        {"version not starting with a digit", [](PackageIdentity& i) { i.version = "v0.1"; },
         "is not a Debian version"},
        {"program with a space", [](PackageIdentity& i) { i.program = "vorpel dovuva"; },
         "would need quoting"},
        {"program like an option", [](PackageIdentity& i) { i.program = "-x"; },
         "would need quoting"},
        {"identifier with a slash", [](PackageIdentity& i) { i.identifier = "com/x"; },
         "cannot name a desktop entry"},
        {"summary of two lines", [](PackageIdentity& i) { i.summary = "one\ntwo"; },
         "is not one non-empty line"},
        {"empty name", [](PackageIdentity& i) { i.product_name.clear(); },
         "is not one non-empty line"},
        {"maintainer without address", [](PackageIdentity& i) { i.maintainer = "Someone"; },
         "is not of the form Name <address>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new identity for each case keeps one case's bad value from causing the refusal in the
        // next.
        PackageIdentity id = identity();
        c.spoil(id);
        const auto checked = check(id);
        // This has to stop the test on failure, because the lines below read error(), which must
        // not be called on a result that holds a value.
        ASSERT_FALSE(checked.has_value());
        // Only a fragment is compared, so the message may also quote the refused value around it.
        EXPECT_NE(checked.error().message.find(c.message), std::string::npos)
            << checked.error().message;
    }
}

TEST(PackageFiles, TheDesktopEntryStartsTheProgramWithTheIdentifiersIcon) {
    const PackageIdentity id = identity();
    EXPECT_EQ(desktop_file_name(id), std::string(identity::app_identifier) + ".desktop");
    const std::string entry = desktop_entry(id);
    // The group header has to be the very first line, so it is checked by position. The keys after
    // it may come in any order.
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
    // The bytes \xE2\x80\x94 are an em dash in UTF-8. The desktop entry carries it unchanged,
    // while the manual page below expects it written as \(em.
    for (const std::string& line : std::vector<std::string>{
             std::string("Type=Application"),
             "Name=Vorpel Dovuva",
             "Comment=Vorpel Dovuva desktop shell \xE2\x80\x94 loads the production web app",
             "Exec=vorpel-dovuva",
             "TryExec=vorpel-dovuva",
             "Icon=" + std::string(identity::app_identifier),
             "Terminal=false",
             "StartupWMClass=vorpel-dovuva",
         }) {
        EXPECT_TRUE(has_line(entry, line)) << line << "\n" << entry;
    }
}

TEST(PackageFiles, TheMetainfoNamesTheComponentItsLauncherAndRelease) {
    const PackageIdentity id = identity();
    EXPECT_EQ(metainfo_file_name(id), std::string(identity::app_identifier) + ".metainfo.xml");
    const std::string xml = metainfo(id);
    // The parts are searched for as substrings, so indentation and the elements around them can
    // change without breaking the test. The release date is the day of the fixed release time,
    // 2026-12-16.
    for (const std::string& part : std::vector<std::string>{
             "<component type=\"desktop-application\">",
             "<id>" + std::string(identity::app_identifier) + "</id>",
             std::string("<name>Vorpel Dovuva</name>"),
             "<launchable type=\"desktop-id\">" + std::string(identity::app_identifier) +
                 ".desktop</launchable>",
             std::string("<binary>vorpel-dovuva</binary>"),
             std::string("<release version=\"0.1.0\" date=\"2026-12-16\"/>"),
             std::string("<developer_name>Vorpel Dovuva</developer_name>"),
         }) {
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
    }
}

TEST(PackageFiles, EachFormatEscapesWhatItMust) {
    EXPECT_EQ(xml_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    // The leading space becomes \s, the backslash is doubled, and the newline and tab become \n
    // and \t, so the value stays on one line of the entry.
    EXPECT_EQ(desktop_escape(" a\\b\nc\td"), "\\sa\\\\b\\nc\\td");
    // A dot or an apostrophe at the start of a line would make roff read a request, so \& goes
    // before it; the apostrophe case shows that this holds after a newline too. A hyphen becomes
    // \-, a backslash \e and the em dash \(em, while the newline itself stays.
    EXPECT_EQ(roff_escape(".x-y\\z\n'q \xE2\x80\x94 r"), "\\&.x\\-y\\ez\n\\&'q \\(em r");
    // Inside a quoted CMake argument an unescaped quote would end the string and a dollar sign
    // could start a variable reference. The escaped semicolon keeps the text from being split as a
    // list.
    EXPECT_EQ(cmake_quote("a\"b\\c$d;e\nf"), "\"a\\\"b\\\\c\\$d\\;e\\nf\"");

    // Checks that metainfo() really applies the XML escaping to its values, not just that the
    // helper works by itself.
    PackageIdentity id = identity();
    id.product_name = "R&D <Tools>";
    EXPECT_NE(metainfo(id).find("<name>R&amp;D &lt;Tools&gt;</name>"), std::string::npos);
}

TEST(PackageFiles, ChangelogAndCopyrightAreInDebiansFormats) {
    const PackageIdentity id = identity();
    // The whole text is compared because its spacing is part of the format, including the two
    // spaces before the date. The time is expected in UTC, so the result must not follow the time
    // zone of the machine.
    EXPECT_EQ(
        debian_changelog(id),
        std::string(identity::package_name) +
            " (0.1.0) unstable; urgency=medium\n\n"
            "  * Release 0.1.0.\n\n"
            " -- Vorpel Dovuva <packages@vorpeldovuva.com>  Wed, 16 Dec 2026 17:00:00 +0000\n");
    const std::string copyright = debian_copyright(id);
    EXPECT_TRUE(copyright.starts_with(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    EXPECT_TRUE(has_line(copyright, "Upstream-Name: Vorpel Dovuva"));
    EXPECT_TRUE(has_line(copyright, "Copyright: 2026 Vorpel Dovuva"));
    EXPECT_TRUE(has_line(copyright, "License: MIT"));  // the JSON library compiled in
}

TEST(PackageFiles, TheManualPageNamesTheProgramAndItsSummary) {
    const std::string page = manual_page(identity());
    // The title has the program's name in capitals with its hyphen escaped, while the date keeps
    // plain hyphens.
    EXPECT_TRUE(page.starts_with(
        ".TH VORPEL\\-DOVUVA 1 2026-12-16 \"Vorpel Dovuva 0.1.0\" \"User Commands\"\n"));
    EXPECT_TRUE(has_line(page, ".SH NAME"));
    EXPECT_TRUE(has_line(
        page,
        "vorpel\\-dovuva \\- Vorpel Dovuva desktop shell \\(em loads the production web app"));
}

TEST(PackageFiles, CPackGetsTheNameVersionMaintainerAndDescription) {
    const std::string settings = cpack_settings(identity());
    for (const std::string& line : std::vector<std::string>{
             "set(CPACK_PACKAGE_NAME \"" + std::string(identity::package_name) + "\")",
             std::string("set(CPACK_PACKAGE_VERSION \"0.1.0\")"),
             std::string("set(CPACK_DEBIAN_PACKAGE_MAINTAINER \"Vorpel Dovuva "
                         "<packages@vorpeldovuva.com>\")"),
             "set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"" + std::string(identity::description) +
                 "\")",
         }) {
        EXPECT_TRUE(has_line(settings, line)) << line << "\n" << settings;
    }
    // The long description: paragraphs separated by an empty line, in lines
    // Debian's control file takes.
    EXPECT_NE(settings.find("over HTTPS.\\n\\nThe site's pages"), std::string::npos) << settings;
    // Newlines in the description are written as a backslash and an n, so the whole set() command
    // sits on one line of the settings and ends at the first real newline.
    const std::size_t start = settings.find("set(CPACK_DEBIAN_PACKAGE_DESCRIPTION \"");
    // Without a match, start would be npos and the substr() below would throw.
    ASSERT_NE(start, std::string::npos);
    const std::string body = settings.substr(start, settings.find('\n', start) - start);
    std::size_t from = body.find('"') + 1;
    // Steps through the pieces between the two-character \n marks. The last piece has no mark
    // after it, so its end is set just before the closing quote and parenthesis; from then becomes
    // body.size() and the loop ends.
    for (std::size_t at = body.find("\\n", from); from < body.size();
         from = at + 2, at = body.find("\\n", from)) {
        if (at == std::string::npos) at = body.size() - 2;  // before the closing quote and ')'
        // The length is counted in bytes of the escaped text, so an escaped character counts as
        // two.
        EXPECT_LE(at - from, 78u) << body.substr(from, at - from);
    }
}

TEST(PackageFiles, WrappingBreaksAtSpacesWithinTheWidth) {
    struct Case {
        const char* text;
        std::size_t width;
        const char* expected;
    };
    // Widths are inclusive: "one two" is 7 characters and fits in 7, and the full 13 fit in 13. A
    // word longer than the width gets a line of its own and is not cut. Runs of spaces shrink to
    // one, and those at the ends disappear.
    const Case cases[] = {
        {"", 10, ""},
        {"one two three", 7, "one two\nthree"},
        {"one two three", 13, "one two three"},
        {"a verylongword b", 4, "a\nverylongword\nb"},
        {"  spaced   out  ", 20, "spaced out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrap(c.text, c.width), c.expected);
    }
}

}  // namespace
}  // namespace vorpel::package
