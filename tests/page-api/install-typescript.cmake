# Installs the TypeScript compiler that package-lock.json pins into TOOLS
# with `npm ci`, unless the same lock file was installed there before.
file(MAKE_DIRECTORY ${TOOLS})
file(READ ${SOURCE}/package-lock.json wanted)
set(installed "")
if(EXISTS ${TOOLS}/installed-lock.json AND EXISTS ${TOOLS}/node_modules/typescript/bin/tsc)
  file(READ ${TOOLS}/installed-lock.json installed)
endif()
if(installed STREQUAL wanted)
  message(STATUS "TypeScript from package-lock.json is installed")
  return()
endif()
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${TOOLS})
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --ignore-scripts
  WORKING_DIRECTORY ${TOOLS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${status})")
endif()
configure_file(${SOURCE}/package-lock.json ${TOOLS}/installed-lock.json COPYONLY)
