#include "app/run_sequence.hpp"

// The shell takes no command line: arguments are ignored.
int main() { vorpel::run_sequence(); }
