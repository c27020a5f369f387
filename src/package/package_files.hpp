// The files that make the shell an installed desktop application: desktop
// entry, AppStream metainfo, manual page, Debian changelog and copyright, and
// the package's control values for CPack. Each is made from the program's
// identity (config/identity.hpp and the build settings), so the package
// carries no second copy of the name, version, identifier or description.
#pragma once

#include <ctime>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <orrery/error.hpp>

namespace vorpel::package {

struct PackageIdentity {
    std::string product_name;    // "Vorpel Dovuva"
    std::string version;         // "0.1.0"
    std::string identifier;      // reverse-domain application identifier
    std::string package_name;    // Debian package name
    std::string summary;         // one line
    std::string maintainer;      // "Name <address>"
    std::string homepage;        // https://<production host>/
    std::string program;         // file name of the installed program
    std::time_t release_time{};  // when this version was made (UTC)
};

// The identity compiled into this build, for the installed program `program`.
PackageIdentity built_identity(std::string program, std::time_t release_time);

// Refuses values a package cannot carry: a program name that would need
// quoting on a command line, a package name or version Debian does not allow,
// line breaks in one-line values.
std::expected<void, orrery::Error> check(const PackageIdentity& identity);

// The package's longer description, in paragraphs.
std::vector<std::string> description_paragraphs(const PackageIdentity& identity);

std::string desktop_entry(const PackageIdentity& identity);
std::string metainfo(const PackageIdentity& identity);
std::string manual_page(const PackageIdentity& identity);
std::string debian_changelog(const PackageIdentity& identity);
std::string debian_copyright(const PackageIdentity& identity);
// CMake code that sets the CPack variables naming and describing the package.
std::string cpack_settings(const PackageIdentity& identity);

// Names of the files, as installed.
std::string desktop_file_name(const PackageIdentity& identity);   // <identifier>.desktop
std::string metainfo_file_name(const PackageIdentity& identity);  // <identifier>.metainfo.xml

// Escaping for each format, exposed for tests.
std::string desktop_escape(std::string_view value);
std::string xml_escape(std::string_view text);
std::string roff_escape(std::string_view text);
std::string cmake_quote(std::string_view text);
// `text` with its spaces turned into line breaks where a line would pass
// `width` bytes; a longer word stands on a line of its own.
std::string wrap(std::string_view text, std::size_t width);

}  // namespace vorpel::package
