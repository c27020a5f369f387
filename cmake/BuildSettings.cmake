# Checks the two build settings at configure time, so that a bad value fails
# the build instead of producing a shell that cannot reach its site.
function(vorpel_check_build_settings)
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  set(host "${VORPEL_PRODUCTION_HOST}")
  string(TOLOWER "${host}" lower)
  if(NOT host MATCHES "^${label}(\\.${label})+$")
    message(FATAL_ERROR
      "VORPEL_PRODUCTION_HOST must be a host name such as vorpeldovuva.com, "
      "without scheme, port or path; got \"${host}\"")
  endif()
  if(NOT host STREQUAL lower)
    message(FATAL_ERROR "VORPEL_PRODUCTION_HOST must be lower case; got \"${host}\"")
  endif()
  string(LENGTH "${host}" host_length)
  if(host_length GREATER 253)
    message(FATAL_ERROR "VORPEL_PRODUCTION_HOST is longer than 253 characters")
  endif()
  set(segment "[A-Za-z][A-Za-z0-9_-]*")
  if(NOT VORPEL_APP_IDENTIFIER MATCHES "^${segment}(\\.${segment})+$")
    message(FATAL_ERROR
      "VORPEL_APP_IDENTIFIER must be a reverse-domain identifier such as "
      "com.vorpeldovuva.desktop; got \"${VORPEL_APP_IDENTIFIER}\"")
  endif()
endfunction()
