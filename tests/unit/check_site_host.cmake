# cmake -DHOST=<host> -P check_site_host.cmake: fails when the configure-time
# check rejects the host.
include("$ENV{FERNLAKE_CMAKE_DIR}/SiteHost.cmake")
fernlake_check_site_host("${HOST}")
