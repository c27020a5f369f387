// Reading the web-platform-tests data files of tests/data/wpt.
#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

namespace vorpel::testing {

// JavaScript strings may hold lone surrogates, which the URL API turns into
// U+FFFD on entry (USVString). nlohmann::json rejects them, so they are
// replaced in the JSON text before parsing.
inline std::string replace_lone_surrogates(const std::string& text) {
    auto surrogate_at = [&](size_t i, unsigned lo, unsigned hi) {
        if (i + 6 > text.size() || text[i] != '\\' || (text[i + 1] != 'u')) {
            return false;
        }
        unsigned value = 0;
        for (size_t k = i + 2; k < i + 6; ++k) {
            const char c = text[k];
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                           ? c - '0'
                                                           : (c | 0x20) - 'a' + 10);
        }
        return value >= lo && value <= hi;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        if (surrogate_at(i, 0xD800, 0xDBFF)) {
            if (surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
                out.append(text, i, 12);
                i += 12;
            } else {
                out.append("\\uFFFD");
                i += 6;
            }
        } else if (surrogate_at(i, 0xDC00, 0xDFFF)) {
            out.append("\\uFFFD");
            i += 6;
        } else {
            out.append(text, i, 2);  // any other escape, including "\\"
            i += 2;
        }
    }
    return out;
}

// Parses a data file, or returns nothing when it is absent.
inline std::optional<nlohmann::json> load_wpt_json(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

}  // namespace vorpel::testing
