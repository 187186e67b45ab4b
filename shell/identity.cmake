# The product's identity, compiled into the program and used by packaging.
set(FERNLAKE_PRODUCT_NAME "Fernlake")
set(FERNLAKE_VERSION_TEXT "0.1.0")
set(FERNLAKE_IDENTIFIER "com.fernlake")
set(FERNLAKE_AUTHORS "Fernlake")
set(FERNLAKE_DESCRIPTION "Fernlake desktop and mobile webview app, plus the fl CLI.")
set(FERNLAKE_PACKAGE_NAME "fernlake")
