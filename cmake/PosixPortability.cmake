# Features of the C library that the device sources choose between when they
# are built, and a build of those sources as a plain POSIX system sees them.
include(CheckSymbolExists)

# Defines VORPEL_HAVE_SPAWN_ADDCLOSEFROM_NP on <target> when posix_spawn can
# close every descriptor above a number in the child
# (posix_spawn_file_actions_addclosefrom_np, glibc 2.34 and later).
function(vorpel_use_spawn_features target)
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  set(CMAKE_REQUIRED_QUIET ON)
  check_symbol_exists(posix_spawn_file_actions_addclosefrom_np "spawn.h"
                      VORPEL_HAVE_SPAWN_ADDCLOSEFROM_NP)
  if(VORPEL_HAVE_SPAWN_ADDCLOSEFROM_NP)
    target_compile_definitions(${target} PRIVATE VORPEL_HAVE_SPAWN_ADDCLOSEFROM_NP=1)
  endif()
endfunction()
