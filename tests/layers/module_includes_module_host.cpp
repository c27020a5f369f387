// Compiles: a module reaches the application through the module host.
#include "orrery/module_host.hpp"
