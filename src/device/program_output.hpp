// Running a helper program and reading what it prints.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace vorpel {

// Runs `program` (looked up on PATH, no shell) with `args`, and returns what
// it wrote to standard output, read to its end. Standard input and standard
// error are /dev/null, the child inherits no other descriptor, its exit status
// is ignored and it is always reaped. Nothing when it cannot be started.
// Its pipe is made close-on-exec just after it is made, not at once: call it
// where no other thread starts a process that keeps inherited descriptors.
std::optional<std::string> run_for_output(const char* program, std::span<const char* const> args);

}  // namespace vorpel
