window.location.replace("@FERNLAKE_SITE_HOME_URL@");
