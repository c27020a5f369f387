// Must not compile: the runtime may not see a platform backend.
#include "gtk/gtk_backend.hpp"
