# Features of the C library that the device sources choose between when they
# are built, and a build of those sources as a plain POSIX system sees them.
include(CheckCXXSymbolExists)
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

# vorpel_add_posix_library(<name> SOURCES ... LIBS ...): a static library of
# the sources compiled the way a plain POSIX.1-2008 system declares its C
# library, with no GNU or other extension: a call that some systems lack,
# such as pipe2 or posix_spawn_file_actions_addclosefrom_np, fails to
# compile. No feature definition is added, so the generic branches are the
# ones built. g++ defines _GNU_SOURCE for C++ on its own, hence the -U.
# On glibc, libstdc++'s <memory>, <mutex>, <atomic> and <thread> need GNU
# declarations, so sources built this way cannot include those headers.
function(vorpel_add_posix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(flags -U_GNU_SOURCE -D_POSIX_C_SOURCE=200809L)
  # The check means something only if these flags hide an extension here.
  list(JOIN flags " " CMAKE_REQUIRED_FLAGS)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_symbol_exists(pipe2 "unistd.h" VORPEL_POSIX_FLAGS_SHOW_PIPE2)
  if(VORPEL_POSIX_FLAGS_SHOW_PIPE2)
    message(WARNING "${flags} still declare pipe2 here; ${name} catches no extension")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${flags})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE project_warnings)
endfunction()
