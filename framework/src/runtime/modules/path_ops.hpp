// POSIX path text operations for plugin:path, and the base directories of a
// desktop application. Nothing here touches the disk except reading the
// user's folder settings (user-dirs.dirs) through the Environment.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/error.hpp"

namespace orrery::detail::paths {

// The last component, trailing separators ignored: "/a/b/" gives "b"; "/"
// and "" give "".
std::string basename(std::string_view path);
// Everything before the last component: "a/b" gives "a", "a" gives ".",
// "/a" and "/" give "/", "" gives ".".
std::string dirname(std::string_view path);
// The extension of the last component from its last dot: "a.b.c" gives ".c",
// "a." gives "."; a component without a dot after its first character gives
// "" (".bashrc", "..", "a").
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
// Removes "." components and repeated separators and folds ".." into the
// component before it ("/.." is "/"; a relative path keeps its leading
// ".."). A trailing separator stays. "" gives ".".
std::string normalize(std::string_view path);
// The parts joined with "/" and normalised; empty parts are skipped; no
// parts (or only empty ones) give ".".
std::string join(std::span<const std::string> parts);
// The absolute path the parts name, read from right to left until one is
// absolute, the rest relative to `base` (an absolute path); normalised, with
// no trailing separator except for "/".
std::string resolve(std::span<const std::string> parts, std::string_view base);

// What a desktop application's folders are found from.
struct Environment {
    // An environment variable, if set.
    std::function<std::optional<std::string>(std::string_view)> variable;
    // The text of a file, if it can be read (user-dirs.dirs).
    std::function<std::optional<std::string>(const std::string&)> read_file;
    std::string application_identifier;
    // The folder of the program's executable.
    std::optional<std::string> executable_directory;
};

// The names resolve_directory knows, in the reference's order.
std::span<const std::string_view> directory_names();

// The folder `directory` names (see directory_names()), with `relative`
// joined to it when given. `relative` must be relative and stay inside the
// folder. A folder the system does not define is an error.
std::expected<std::string, Error> resolve_directory(const Environment& environment,
                                                    std::string_view directory,
                                                    std::optional<std::string_view> relative);

}  // namespace orrery::detail::paths
