# The site host is compared byte for byte with what the URL parser makes of a
# host, so it must already be in that serialised form: lowercase ASCII labels
# (internationalised labels as A-labels), no trailing dot, no port, and a
# domain name rather than an IP address (a host whose last label is a number
# would be parsed as IPv4).
function(fernlake_check_site_host host)
  set(label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
  if(NOT host MATCHES "^${label}(\\.${label})*$")
    message(FATAL_ERROR
      "FERNLAKE_SITE_HOST \"${host}\" is not a host name in serialised form: "
      "use lowercase ASCII letters, digits, '-' and '.', A-labels for "
      "internationalised names, no port and no trailing dot")
  endif()
  string(LENGTH "${host}" length)
  if(length GREATER 253)
    message(FATAL_ERROR "FERNLAKE_SITE_HOST \"${host}\" is longer than 253 characters")
  endif()
  string(REGEX MATCH "[^.]+$" last "${host}")
  if(last MATCHES "^[0-9]+$" OR last MATCHES "^0x[0-9a-f]*$")
    message(FATAL_ERROR
      "FERNLAKE_SITE_HOST \"${host}\" ends in a number, so it is an IP address, not a domain name")
  endif()
  string(REPLACE "." ";" labels "${host}")
  foreach(l IN LISTS labels)
    string(LENGTH "${l}" n)
    if(n GREATER 63)
      message(FATAL_ERROR "FERNLAKE_SITE_HOST label \"${l}\" is longer than 63 characters")
    endif()
    if(l MATCHES "^..--" AND NOT l MATCHES "^xn--")
      message(FATAL_ERROR
        "FERNLAKE_SITE_HOST label \"${l}\" has hyphens in its third and fourth places but is not an A-label")
    endif()
  endforeach()
endfunction()
