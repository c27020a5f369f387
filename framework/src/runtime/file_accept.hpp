// The `accept` attribute of a file input, read as a filter for the system's
// file chooser: MIME types ("image/png", "image/*") and file name extensions
// (".pdf"). Tokens that are neither are ignored, as browsers do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orrery::detail {

struct FileAccept {
    std::vector<std::string> mime_types;  // lower case
    std::vector<std::string> extensions;  // with the dot, as written
    bool empty() const { return mime_types.empty() && extensions.empty(); }
};

FileAccept parse_file_accept(std::string_view accept);

// A shell glob that matches names ending in `extension` in any letter case:
// ".pdf" gives "*.[pP][dD][fF]". Glob metacharacters in it match themselves.
std::string extension_glob(std::string_view extension);

}  // namespace orrery::detail
