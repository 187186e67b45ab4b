# cmake -DHOST=<host> [-DREJECTION=<regex>] -P check_site_host.cmake
#
# Runs the configure-time site host check on HOST in a cmake process of its
# own. Without REJECTION the host must be accepted: that process succeeds
# and says nothing. With REJECTION it must be rejected for that reason: the
# process fails and its message matches REJECTION. Any other outcome (a
# rejection for another reason, a script error, a crash) fails this test.
if(DEFINED CHECK_ONLY)
  include("$ENV{FERNLAKE_CMAKE_DIR}/SiteHost.cmake")
  fernlake_check_site_host("${HOST}")
  return()
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -DCHECK_ONLY=1 "-DHOST=${HOST}" -P "${CMAKE_CURRENT_LIST_FILE}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
# The message as one line: cmake wraps long messages.
string(REGEX REPLACE "[\n ]+" " " said "${out}${err}")

if(NOT DEFINED REJECTION)
  if(NOT status EQUAL 0 OR NOT said STREQUAL "")
    message(FATAL_ERROR "host \"${HOST}\" was not accepted (status ${status}): ${said}")
  endif()
  return()
endif()

if(status EQUAL 0)
  message(FATAL_ERROR "host \"${HOST}\" was accepted; expected a rejection matching \"${REJECTION}\"")
endif()
if(NOT said MATCHES "CMake Error at [^ ]*SiteHost\\.cmake:[0-9]+ \\(message\\):")
  message(FATAL_ERROR "host \"${HOST}\": the check did not reject it itself: ${said}")
endif()
if(NOT said MATCHES "${REJECTION}")
  message(FATAL_ERROR
    "host \"${HOST}\" was rejected for another reason than \"${REJECTION}\": ${said}")
endif()
