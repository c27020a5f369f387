#include "runtime/bundle_marker.hpp"

#include <algorithm>
#include <fstream>

namespace orrery::detail {

namespace {

constexpr std::size_t longest_name = 32;

bool is_name(const std::string& text) {
    return !text.empty() && text.size() <= longest_name && text.front() != '-' &&
           std::ranges::all_of(text, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
}

}  // namespace

std::optional<std::string> read_bundle_marker(const std::filesystem::path& directory) {
    std::ifstream in(directory / bundle_marker_file, std::ios::binary);
    if (!in) return std::nullopt;
    // Read one byte more than a name may hold, so an overlong line is seen.
    std::string line;
    char c = 0;
    while (line.size() <= longest_name && in.get(c) && c != '\n') line.push_back(c);
    if (!is_name(line)) return std::nullopt;
    return line;
}

}  // namespace orrery::detail
