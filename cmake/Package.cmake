# The Debian package (`cpack -G DEB` in the build folder): the installed layout under /usr,
# runtime dependencies computed from the programs by dpkg-shlibdeps, and no maintainer scripts:
# dpkg's triggers of shared-mime-info, desktop-file-utils, hicolor-icon-theme and man-db
# refresh their databases when files land in their folders.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Zelvo developers <developers@zelvo.org>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen viewer for panoramas of the whole sphere")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Zelvo shows panoramas of 360 x 180 degrees (.360 files) full screen: look
around, zoom, walk between the linked areas of a walk-through, browse panoramas
by thumbnail, run as a screen saver and save a panorama as a self-contained
viewer. zelvo-tool packs, checks, renders and thumbnails panoramas.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The OpenGL driver is loaded at run time (libGL dispatches to it), so no linked library
# names it; llvmpipe in the Mesa drivers draws where there is no graphics hardware.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
# Files a packager's tools check: owned by root, directories 0755.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)

# Built-Using names the source packages whose code is linked into the programs: for the
# viewer, those of the Debian 11 root it is built in (scripts/portable-viewer.sh writes them
# next to it: SDL2, libjpeg-turbo, expat, GCC's C++ runtime), for zelvo-tool this machine's
# libjpeg-turbo and expat. CPack has no variable for the field; the control file is written
# field by field, so it follows the Source field's value on a line of its own.
set(ZELVO_BUILT_USING)
if(ZELVO_INSTALLED_VIEWER)
  get_filename_component(portable_dir ${ZELVO_INSTALLED_VIEWER} DIRECTORY)
  set(portable_list ${portable_dir}/../built-using.txt)
  if(EXISTS ${portable_list})
    file(STRINGS ${portable_list} ZELVO_BUILT_USING)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${portable_list})
  endif()
endif()
find_program(ZELVO_DPKG_QUERY dpkg-query)
if(ZELVO_DPKG_QUERY)
  execute_process(COMMAND ${ZELVO_DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})\n"
      libturbojpeg0-dev libexpat1-dev
    OUTPUT_VARIABLE host_sources OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(status EQUAL 0)
    string(REPLACE "\n" ";" host_sources "${host_sources}")
    list(APPEND ZELVO_BUILT_USING ${host_sources})
  endif()
endif()
list(REMOVE_DUPLICATES ZELVO_BUILT_USING)
list(SORT ZELVO_BUILT_USING)
if(ZELVO_BUILT_USING)
  list(JOIN ZELVO_BUILT_USING ", " built_using)
  set(CPACK_DEBIAN_PACKAGE_SOURCE "zelvo\nBuilt-Using: ${built_using}")
endif()
include(CPack)
