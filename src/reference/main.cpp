// Prints the native command reference (docs/commands.md) to standard output.
#include <cstdio>

#include "reference/command_reference.hpp"

int main() {
    const std::string text = vorpel::command_reference();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
