#pragma once

#include <string>

namespace orrery {

// A failure described in words, for diagnostics and for callers to pass on.
struct Error {
    std::string message;
};

}  // namespace orrery
