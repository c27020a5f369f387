/*
 * Builds the package's texts as strings in memory; nothing here opens a file or reads the clock.
 * built_identity gathers the compiled-in values, check has to pass before the generators run
 * because several of them insert fields unescaped, and the caller writes the results out.
 * metainfo, manual_page and cpack_settings share the long text from description_paragraphs, and
 * each passes it through the escaper of its own format. Dates come from release_time through utc,
 * so the same identity gives the same text on any day and in any time zone.
 */
#include "package/package_files.hpp"

#include <algorithm>
#include <array>

#include "config/identity.hpp"

namespace vorpel::package {

namespace {

constexpr std::string_view em_dash = "\xE2\x80\x94";

// strftime returns 0 when the result does not fit the 64 bytes, which yields an empty string. The
// longest format used here, the changelog's, takes 31: "Thu, 01 Jan 1970 00:00:00 +0000" for time
// 0. Day and month names follow the C locale, so they stay English unless the program calls
// setlocale.
std::string utc(std::time_t time, const char* format) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    std::array<char, 64> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), format, &parts);
    return std::string(text.data(), length);
}

// True for an empty text, so check tests for emptiness separately before relying on it.
bool all_of(std::string_view text, auto allowed) { return std::ranges::all_of(text, allowed); }

// Plain ASCII ranges, independent of the locale; bytes of multi-byte UTF-8 characters fail whether
// char is signed or not.
bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_alnum(char c) { return is_lower_or_digit(c) || (c >= 'A' && c <= 'Z'); }

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: it would be found at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The maintainer's name: the text before " <address>".
std::string maintainer_name(const PackageIdentity& identity) {
    // Without " <" find gives npos and substr returns the whole string; check refuses such a
    // maintainer beforehand.
    const std::size_t open = identity.maintainer.find(" <");
    return identity.maintainer.substr(0, open);
}

}  // namespace

// Joins authors and address into the "Name <address>" form that maintainer_name splits again, and
// builds the homepage from the bare host name. Nothing is validated here; that is left to check.
PackageIdentity built_identity(std::string program, std::time_t release_time) {
    return PackageIdentity{
        .product_name = std::string(identity::product_name),
        .version = std::string(identity::version),
        .identifier = std::string(identity::app_identifier),
        .package_name = std::string(identity::package_name),
        .summary = std::string(identity::description),
        .maintainer =
            std::string(identity::authors) + " <" + std::string(identity::maintainer_address) + ">",
        .homepage = "https://" + std::string(build::production_host) + "/",
        .program = std::move(program),
        .release_time = release_time,
    };
}

// Tests run in order and the first failure is returned, so a caller learns of one bad value at a
// time. Emptiness is tested before front() or back() is used, as both are undefined on an empty
// string. A rule loosened here must be matched by escaping in the generators that insert the field
// as it stands.
std::expected<void, orrery::Error> check(const PackageIdentity& identity) {
    using Unexpected = std::unexpected<orrery::Error>;
    // Debian package names: lower-case letters, digits, '+', '-', '.',
    // at least two characters, starting with a letter or digit.
    if (identity.package_name.size() < 2 || !is_lower_or_digit(identity.package_name.front()) ||
        !all_of(identity.package_name,
                [](char c) { return is_lower_or_digit(c) || c == '+' || c == '-' || c == '.'; })) {
        return Unexpected("the package name \"" + identity.package_name +
                          "\" is not a Debian package name");
    }
    // A native package's version: starts with a digit, no revision.
    if (identity.version.empty() || identity.version.front() < '0' ||
        identity.version.front() > '9' || !all_of(identity.version, [](char c) {
            // '-' is left out because Debian reads what follows it as the revision: "0.1.0"
            // passes, "0.1.0-1" does not.
            return is_alnum(c) || c == '.' || c == '+' || c == '~';
        })) {
        return Unexpected("the version \"" + identity.version + "\" is not a Debian version");
    }
    // The program is named on the desktop entry's command line unquoted.
    if (identity.program.empty() || identity.program.front() == '-' ||
        !all_of(identity.program,
                [](char c) { return is_alnum(c) || c == '-' || c == '_' || c == '.'; })) {
        return Unexpected("the program name \"" + identity.program +
                          "\" would need quoting on a command line");
    }
    // With '/' excluded, the identifier stays a single path component in the file names made from
    // it and in the directories the manual page lists.
    if (identity.identifier.empty() || !all_of(identity.identifier, [](char c) {
            return is_alnum(c) || c == '-' || c == '_' || c == '.';
        })) {
        return Unexpected("the identifier \"" + identity.identifier +
                          "\" cannot name a desktop entry or an icon");
    }
    for (const std::string* line :
         {&identity.product_name, &identity.summary, &identity.maintainer, &identity.homepage}) {
        if (line->empty() || line->find_first_of("\r\n") != std::string::npos) {
            return Unexpected("\"" + *line + "\" is not one non-empty line");
        }
    }
    // back() relies on the loop above having refused an empty maintainer.
    if (identity.maintainer.find(" <") == std::string::npos || identity.maintainer.back() != '>') {
        return Unexpected("the maintainer \"" + identity.maintainer +
                          "\" is not of the form Name <address>");
    }
    return {};
}

// The paragraphs are plain text without markup or line breaks; escaping and wrapping belong to the
// callers, so a change here reaches the metainfo, the manual page and the Debian description
// together.
std::vector<std::string> description_paragraphs(const PackageIdentity& identity) {
    return {
        "A native desktop window for the " + identity.product_name +
            " web application. It opens one window whose embedded web view loads the "
            "production web site over HTTPS.",
        "The site's pages get what a browser does not give them: a device identity record, "
        "a guarded bridge to a fixed list of native commands, and the standard application "
        "menu. The program takes no command line and reads no configuration file.",
    };
}

// A leading space is replaced only after the loop, or its backslash would be doubled. One
// replacement is enough, since the value then no longer begins with a space: two spaces and "a"
// become "\s a".
std::string desktop_escape(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    // Leading spaces would be taken as part of the separator.
    if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
    return out;
}

// Reads the input once, so the '&' of an inserted entity is not escaped again: "a<b & c" gives
// "a&lt;b &amp; c". Both quote characters are covered, which lets the result stand in an
// attribute, as the release version does in metainfo.
std::string xml_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Makes text print literally in a manual page. A '.' or an apostrophe at the start of a line would
// be read as a request, so the zero-width \& goes before it; ".a-b" becomes "\&.a\-b".
std::string roff_escape(std::string_view text) {
    std::string out;
    // Starts true because callers may place the result at the beginning of a line, as manual_page
    // does with paragraphs. Elsewhere the extra \& prints nothing.
    bool line_start = true;
    for (const char c : text) {
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        line_start = c == '\n';
        switch (c) {
            case '\\': out += "\\e"; break;
            case '-': out += "\\-"; break;
            default: out.push_back(c);
        }
    }
    // Done after the loop, which would otherwise turn the backslash of "\(em" into "\e". The
    // dash's own bytes match no case above and arrive here intact.
    return replace_all(std::move(out), em_dash, "\\(em");
}

// Returns the argument with its surrounding quotes. Escaping '$' keeps CMake from expanding a
// variable reference in the text, and writing line breaks as \n keeps a multi-paragraph value on
// one line of code.
std::string cmake_quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '$': out += "\\$"; break;
            case ';': out += "\\;"; break;
            case '\n': out += "\\n"; break;
            default: out.push_back(c);
        }
    }
    return out + "\"";
}

// metainfo repeats this name in its launchable element, which ties the component to the installed
// entry, so both must come from here.
std::string desktop_file_name(const PackageIdentity& identity) {
    return identity.identifier + ".desktop";
}

std::string metainfo_file_name(const PackageIdentity& identity) {
    return identity.identifier + ".metainfo.xml";
}

// Only the name and the summary are escaped; program and identifier go in as they are and depend
// on the character sets check allows. The Version key is that of the desktop entry format, not the
// program's.
std::string desktop_entry(const PackageIdentity& identity) {
    // GTK names the window's class after the program, which lets the
    // launcher match the running window to this entry.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.4\n"
           "Name=" +
           desktop_escape(identity.product_name) + "\nComment=" + desktop_escape(identity.summary) +
           "\nExec=" + identity.program + "\nTryExec=" + identity.program +
           "\nIcon=" + identity.identifier +
           "\nTerminal=false\n"
           "Categories=Office;Finance;\n"
           "StartupNotify=true\n"
           "StartupWMClass=" +
           identity.program + "\n";
}

// The developer name is the maintainer without the address. The release list holds just the
// current version, dated by its UTC day.
std::string metainfo(const PackageIdentity& identity) {
    std::string description;
    for (const std::string& paragraph : description_paragraphs(identity)) {
        description += "    <p>" + xml_escape(paragraph) + "</p>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<component type=\"desktop-application\">\n"
           "  <id>" +
           xml_escape(identity.identifier) +
           "</id>\n"
           "  <metadata_license>FSFAP</metadata_license>\n"
           "  <project_license>LicenseRef-proprietary</project_license>\n"
           "  <name>" +
           xml_escape(identity.product_name) + "</name>\n  <summary>" +
           xml_escape(identity.summary) + "</summary>\n  <developer_name>" +
           xml_escape(maintainer_name(identity)) + "</developer_name>\n  <description>\n" +
           description + "  </description>\n  <launchable type=\"desktop-id\">" +
           xml_escape(desktop_file_name(identity)) + "</launchable>\n  <url type=\"homepage\">" +
           xml_escape(identity.homepage) + "</url>\n  <provides>\n    <binary>" +
           xml_escape(identity.program) +
           "</binary>\n  </provides>\n"
           "  <content_rating type=\"oars-1.1\"/>\n"
           "  <releases>\n    <release version=\"" +
           xml_escape(identity.version) + "\" date=\"" + utc(identity.release_time, "%Y-%m-%d") +
           "\"/>\n  </releases>\n</component>\n";
}

// Only inserted values go through roff_escape; the literals are roff source, and their requests
// must begin a line, so each piece before one ends in a line break. The "\-" between name and
// summary is the separator that manual page indexers look for in the NAME section.
std::string manual_page(const PackageIdentity& identity) {
    std::string upper = identity.program;
    std::ranges::transform(upper, upper.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    std::string page =
        ".TH " + roff_escape(upper) + " 1 " + utc(identity.release_time, "%Y-%m-%d") + " \"" +
        roff_escape(identity.product_name + " " + identity.version) +
        "\" \"User Commands\"\n"
        ".SH NAME\n" +
        roff_escape(identity.program) + " \\- " + roff_escape(identity.summary) +
        "\n.SH SYNOPSIS\n.B " + roff_escape(identity.program) + "\n.SH DESCRIPTION\n";
    // The .SH request already opens a paragraph, so .PP goes only before the later ones.
    bool first = true;
    for (const std::string& paragraph : description_paragraphs(identity)) {
        if (!first) page += ".PP\n";
        page += roff_escape(paragraph) + "\n";
        first = false;
    }
    page +=
        ".PP\nIt is started from the desktop's application launcher, or by its name. It needs "
        "a graphical display.\n"
        ".SH EXIT STATUS\n"
        "0 when its window is closed; 101 when it cannot start, for example without a display.\n"
        ".SH FILES\n"
        ".TP\n.I ~/.local/share/" +
        roff_escape(identity.identifier) +
        "/\nThe web view's stored data: cookies, local storage, caches of pages.\n"
        ".TP\n.I ~/.cache/" +
        roff_escape(identity.identifier) + "/\nThe web view's disk cache.\n";
    return page;
}

// The spacing is part of the format: two spaces before the change, one before "--", and two
// between maintainer and date. The literal +0000 holds because utc breaks the time down with
// gmtime_r.
std::string debian_changelog(const PackageIdentity& identity) {
    return identity.package_name + " (" + identity.version +
           ") unstable; urgency=medium\n\n"
           "  * Release " +
           identity.version + ".\n\n -- " + identity.maintainer + "  " +
           utc(identity.release_time, "%a, %d %b %Y %H:%M:%S +0000") + "\n";
}

std::string debian_copyright(const PackageIdentity& identity) {
    const std::string name = maintainer_name(identity);
    // An empty line ends a stanza, so blank lines inside the licence text are written as " ." and
    // its other lines start with a space. The "Files: *" stanza comes first because the last
    // matching one applies, letting the nlohmann stanza override it.
    return "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
           "Upstream-Name: " +
           identity.product_name + "\nUpstream-Contact: " + identity.maintainer +
           "\nSource: " + identity.homepage +
           "\n\nFiles: *\nCopyright: " + utc(identity.release_time, "%Y") + " " + name +
           "\nLicense: proprietary\n"
           " All rights reserved.\n"
           "\n"
           "Files: */nlohmann/*\n"
           "Copyright: 2013-2022 Niels Lohmann <https://nlohmann.me>\n"
           "License: MIT\n"
           " The program includes code of the JSON for Modern C++ library.\n"
           " .\n"
           " Permission is hereby granted, free of charge, to any person obtaining a copy\n"
           " of this software and associated documentation files (the \"Software\"), to deal\n"
           " in the Software without restriction, including without limitation the rights\n"
           " to use, copy, modify, merge, publish, distribute, sublicense, and/or sell\n"
           " copies of the Software, and to permit persons to whom the Software is\n"
           " furnished to do so, subject to the following conditions:\n"
           " .\n"
           " The above copyright notice and this permission notice shall be included in all\n"
           " copies or substantial portions of the Software.\n"
           " .\n"
           " THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
           " IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,\n"
           " FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE\n"
           " AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER\n"
           " LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,\n"
           " OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE\n"
           " SOFTWARE.\n";
}

// Breaks greedily: "aa bb cc" at width 5 gives "aa bb" and then "cc", as 2+1+2 fits but 5+1+2 does
// not. Runs of spaces shrink to one, and those at either end vanish. Line breaks already in the
// text are not recognised and count as part of a word.
std::string wrap(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t line = 0;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        // The last word needs its own case: npos + 1 wraps to 0, so substr would return the same
        // text and the loop would not end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (word.empty()) continue;
        // The 1 counts the joining space. Requiring line > 0 keeps an overlong first word from
        // producing an empty line before it.
        if (line > 0 && line + 1 + word.size() > width) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
    }
    return out;
}

// Wrapping comes before quoting, so that the backslashes cmake_quote adds do not count towards the
// line width.
std::string cpack_settings(const PackageIdentity& identity) {
    // Debian's control file wants description lines of at most 80 columns,
    // each indented by one space.
    std::string description;
    for (const std::string& paragraph : description_paragraphs(identity)) {
        if (!description.empty()) description += "\n\n";
        // Each paragraph is wrapped by itself, so its column count starts at zero; 78 bytes plus
        // the one-space indent make 79, inside the limit.
        description += wrap(paragraph, 78);
    }
    // The variable name is written unquoted and must be a plain CMake identifier; only the value
    // is escaped.
    const auto set = [](std::string_view variable, std::string_view value) {
        return "set(" + std::string(variable) + " " + cmake_quote(value) + ")\n";
    };
    return "# Made by vorpel-package-files from the program's identity.\n" +
           set("CPACK_PACKAGE_NAME", identity.package_name) +
           set("CPACK_PACKAGE_VERSION", identity.version) +
           set("CPACK_PACKAGE_VENDOR", maintainer_name(identity)) +
           set("CPACK_PACKAGE_CONTACT", identity.maintainer) +
           set("CPACK_DEBIAN_PACKAGE_MAINTAINER", identity.maintainer) +
           set("CPACK_PACKAGE_DESCRIPTION_SUMMARY", identity.summary) +
           set("CPACK_DEBIAN_PACKAGE_DESCRIPTION", description) +
           set("CPACK_DEBIAN_PACKAGE_HOMEPAGE", identity.homepage);
}

}  // namespace vorpel::package
