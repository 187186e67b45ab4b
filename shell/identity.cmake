# The product's identity, compiled into the program and used by packaging.
set(FERNLAKE_PRODUCT_NAME "Fernlake")
set(FERNLAKE_VERSION_TEXT "0.1.0")
set(FERNLAKE_IDENTIFIER "com.fernlake")
set(FERNLAKE_AUTHORS "Fernlake")
set(FERNLAKE_DESCRIPTION "Fernlake desktop and mobile webview app, plus the fl CLI.")
set(FERNLAKE_PACKAGE_NAME "fernlake")

# One id for the desktop entry, the metainfo component and the icons, and
# the name the program gives its windows (the Wayland app id and the X11
# WM_CLASS instance), so desktops match them to the entry. A desktop
# application's component id needs at least three parts, so the product
# name is added to the identifier; the web data directory keeps the
# identifier itself.
string(REPLACE " " "" _fernlake_name_part "${FERNLAKE_PRODUCT_NAME}")
set(FERNLAKE_APP_ID "${FERNLAKE_IDENTIFIER}.${_fernlake_name_part}")
if(NOT FERNLAKE_APP_ID MATCHES "^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z][A-Za-z0-9_]*)(\\.[A-Za-z][A-Za-z0-9_]*)+$")
  message(FATAL_ERROR "\"${FERNLAKE_APP_ID}\" is not a reverse-domain id of three or more parts")
endif()
