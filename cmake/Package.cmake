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
include(CPack)
