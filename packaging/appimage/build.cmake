# Builds the AppImage directory from the install layout, packs it into a
# squashfs image, and, when a runtime file is given, joins the two into the
# .AppImage. Run with cmake -P; the variables come from packaging/CMakeLists.txt:
#   BUILD_DIR APPDIR APPRUN APP_ID DATADIR MKSQUASHFS SQUASHFS RUNTIME APPIMAGE
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " text)
    message(FATAL_ERROR "failed (${status}): ${text}")
  endif()
endfunction()

if(NOT MKSQUASHFS)
  message(FATAL_ERROR "mksquashfs not found: install squashfs-tools")
endif()
if(RUNTIME AND NOT EXISTS "${RUNTIME}")
  message(FATAL_ERROR "AppImage runtime ${RUNTIME} does not exist")
endif()

file(REMOVE_RECURSE "${APPDIR}")
file(REMOVE "${SQUASHFS}" "${APPIMAGE}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${APPDIR}/usr" --strip)

file(COPY "${APPRUN}" DESTINATION "${APPDIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
file(COPY_FILE "${APPDIR}/usr/${DATADIR}/applications/${APP_ID}.desktop"
     "${APPDIR}/${APP_ID}.desktop")
file(COPY_FILE "${APPDIR}/usr/${DATADIR}/icons/hicolor/256x256/apps/${APP_ID}.png"
     "${APPDIR}/${APP_ID}.png")
file(CREATE_LINK "${APP_ID}.png" "${APPDIR}/.DirIcon" SYMBOLIC)

# Owned by root, with fixed times, so the image depends only on its files.
run("${MKSQUASHFS}" "${APPDIR}" "${SQUASHFS}" -noappend -all-root -comp gzip
    -mkfs-time 0 -all-time 0 -no-progress -quiet)

if(RUNTIME)
  execute_process(COMMAND cat "${RUNTIME}" "${SQUASHFS}" OUTPUT_FILE "${APPIMAGE}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not write ${APPIMAGE}")
  endif()
  file(CHMOD "${APPIMAGE}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
             GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  message(STATUS "AppImage: ${APPIMAGE}")
else()
  message(STATUS "AppImage directory: ${APPDIR}; squashfs image: ${SQUASHFS} "
                 "(set FERNLAKE_APPIMAGE_RUNTIME to write the .AppImage)")
endif()
