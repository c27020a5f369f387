// Must not compile: a module may not see the runtime's records.
#include "runtime/state.hpp"
