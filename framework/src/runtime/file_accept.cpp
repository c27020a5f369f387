/*
 * Cuts an accept attribute at its commas, trims each token and sorts it into extensions or MIME
 * types, dropping the rest. extension_glob then makes one extension into a case-insensitive
 * pattern. Case is changed for ASCII letters only, whatever the locale.
 */
#include "runtime/file_accept.hpp"

namespace orrery::detail {
namespace {

constexpr std::string_view whitespace = " \t\n\r\f";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool valid_mime_type(std::string_view type) {
    const auto slash = type.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
    if (type.find('/', slash + 1) != std::string_view::npos) return false;
    return type.find_first_of(" \t;,") == std::string_view::npos;
}

}  // namespace

FileAccept parse_file_accept(std::string_view accept) {
    FileAccept result;
    while (!accept.empty()) {
        const auto comma = accept.find(',');
        std::string_view token = accept.substr(0, comma);
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        const auto first = token.find_first_not_of(whitespace);
        if (first == std::string_view::npos) continue;
        // For " .pdf " the first kept index is 1 and the last is 4, so the length is 4.
        token = token.substr(first, token.find_last_not_of(whitespace) - first + 1);
        // A lone "." goes on to the MIME test and fails there for want of a slash.
        if (token.size() > 1 && token.front() == '.') {
            result.extensions.emplace_back(token);
        } else if (valid_mime_type(token)) {
            std::string type;
            for (const char c : token) type += lower(c);
            result.mime_types.push_back(std::move(type));
        }
    }
    return result;
}

std::string extension_glob(std::string_view extension) {
    std::string glob = "*";
    for (const char c : extension) {
        // Only letters differ between their two cases, so this picks them out.
        if (lower(c) != upper(c)) {
            glob += '[';
            glob += lower(c);
            glob += upper(c);
            glob += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // A one-character bracket takes away the special meaning: ".p*" gives "*.[pP][*]".
            glob += '[';
            glob += c;
            glob += ']';
        } else {
            glob += c;
        }
    }
    return glob;
}

}  // namespace orrery::detail
