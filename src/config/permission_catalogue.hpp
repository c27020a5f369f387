// The permission declarations of the framework's command modules, as this
// shell compiles them in. The access policy is resolved from them.
#pragma once

#include <orrery/access.hpp>

namespace vorpel {

// Every module declares, for each of its commands C, an entry "allow-" + C′
// that allows C and an entry "deny-" + C′ that denies it (C′ is C with "_"
// written as "-"), and a group "default" of the entries pages get by default.
// The module "core" declares no commands; its default group gathers the
// default groups of the core modules.
orrery::PermissionCatalogue build_permission_catalogue();

}  // namespace vorpel
