// Which shell binary an end-to-end run drives: the one this build made
// (VORPEL_SHELL_PATH), unless VORPEL_E2E_SHELL names another, such as the
// program installed from the Debian package (tests/package/). How that
// program was installed is then given as VORPEL_E2E_BUNDLE_TYPE.
#pragma once

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#ifndef VORPEL_SHELL_PATH
#error "VORPEL_SHELL_PATH must be defined by the build"
#endif

namespace e2e {

inline std::string shell_path() {
    const char* other = std::getenv("VORPEL_E2E_SHELL");
    return other != nullptr && *other != '\0' ? other : VORPEL_SHELL_PATH;
}

// What `plugin:app|bundle_type` answers in the program under test: null for
// a build tree's.
inline nlohmann::json expected_bundle_type() {
    const char* type = std::getenv("VORPEL_E2E_BUNDLE_TYPE");
    return type != nullptr && *type != '\0' ? nlohmann::json(type) : nlohmann::json(nullptr);
}

}  // namespace e2e
