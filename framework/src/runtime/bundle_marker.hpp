// How an installed program learns the way it was installed: the package that
// installs it leaves a one-line file, `bundle-type`, in the program's own
// library folder (beside its web-process extension). A build tree has none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orrery::detail {

inline constexpr const char* bundle_marker_file = "bundle-type";

// The bundle type named by `directory`/bundle-type: its first line without
// the line end, when that is a short name of lower-case letters, digits and
// '-' ("deb"). A missing, unreadable, empty or malformed file gives nothing.
std::optional<std::string> read_bundle_marker(const std::filesystem::path& directory);

}  // namespace orrery::detail
