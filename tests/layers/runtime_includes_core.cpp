// Compiles: the runtime builds on the core.
#include "menu/install.hpp"
#include "runtime/state.hpp"
