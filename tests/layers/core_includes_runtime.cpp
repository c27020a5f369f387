// Must not compile: the core may not see the runtime.
#include "runtime/state.hpp"
