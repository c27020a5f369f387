#include "lib/run.hpp"

// The shell takes no command line: arguments are ignored.
int main() { vorpel::run(); }
