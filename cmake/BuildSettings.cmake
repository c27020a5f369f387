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
  if(host_length GREATER 249)
    # The longest host the shell grants is "www." + this one; DNS allows 253.
    message(FATAL_ERROR "VORPEL_PRODUCTION_HOST is longer than 249 characters")
  endif()
  string(REPLACE "." ";" host_labels "${host}")
  foreach(host_label IN LISTS host_labels)
    string(LENGTH "${host_label}" label_length)
    if(label_length GREATER 63)
      message(FATAL_ERROR
        "VORPEL_PRODUCTION_HOST has a label longer than 63 characters: \"${host_label}\"")
    endif()
  endforeach()
  # A host whose last label is a number is read as an IPv4 address by URL
  # parsers, and "www." or "api." in front of it would not parse at all.
  list(GET host_labels -1 last_label)
  if(last_label MATCHES "^[0-9]+$")
    message(FATAL_ERROR
      "VORPEL_PRODUCTION_HOST must be a domain name, not an IPv4 address; got \"${host}\"")
  endif()
  # Segments of letters, digits and hyphens, as bundle identifiers allow;
  # the identifier also names the application's folders, so nothing else.
  set(segment "[A-Za-z][A-Za-z0-9-]*")
  if(NOT VORPEL_APP_IDENTIFIER MATCHES "^${segment}(\\.${segment})+$")
    message(FATAL_ERROR
      "VORPEL_APP_IDENTIFIER must be a reverse-domain identifier such as "
      "com.vorpeldovuva.desktop (dot-separated segments of letters, digits and "
      "hyphens, each starting with a letter); got \"${VORPEL_APP_IDENTIFIER}\"")
  endif()
endfunction()
