# The Debian package: `cpack -G DEB` in the build directory writes qim_<version>_amd64.deb and the
# detached debug symbols qim-dbgsym_<version>_amd64.ddeb. lintian reports nothing on it (a test checks).
include(GNUInstallDirs)

# The documents Debian asks of every package: a machine-readable copyright file and the changelog.
set(QIM_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/qim)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${QIM_PACKAGE_DOC_DIR})
set(QIM_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${QIM_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${QIM_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  COMMENT "Packaging the changelog")
add_custom_target(package_changelog ALL DEPENDS ${QIM_CHANGELOG_GZ})
install(FILES ${QIM_CHANGELOG_GZ} DESTINATION ${QIM_PACKAGE_DOC_DIR})

# The pictures the suite comes with: the samples (PCX and their QIM files) and the demo's eight pictures.
install(DIRECTORY ${CMAKE_BINARY_DIR}/samples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qim/samples
        FILES_MATCHING PATTERN "*.PCX" PATTERN "*.qim")
install(DIRECTORY ${CMAKE_BINARY_DIR}/demo-pictures/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qim/demo
        FILES_MATCHING PATTERN "*.qim")

set(CPACK_PACKAGE_NAME qim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QIM suite maintainers <maintainers@users.noreply.c-seed-7a96b103.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer, converter and thumbnailer for QIM pictures, with their DOS suite")
# One line of the extended description a line of the control file: at most 80 columns each.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "QIM is a picture format of the VGA's 640x480 16-colour mode: the 16 DAC colours
and four bit planes under a word-run code. This package holds:
 - qim, which describes QIM files, converts them to and from PNG, PPM and PCX
   (alone, as filters and in batches), shows them and makes thumbnails;
 - a MIME type, a thumbnailer, a desktop entry and a gdk-pixbuf loader, so that
   file managers and GTK image viewers show QIM pictures;
 - the suite's DOS programs QIMVIEW, PCX2QIM, QIMDEMO and the resident grabber
   QIMGRAB, on a virtual PC of their own with a DOS prompt (qimpc), in a window
   or headless with scripted keys and PNG, GIF and WAV capture;
 - sample and demo pictures in /usr/share/qim.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The virtual PC reads its 8x16 character font from console-data at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "console-data")
# The MIME type and the desktop entry are taken in by the triggers of these two packages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils")
# Stripped programs in the package; their debug information goes into the package qim-dbgsym beside it
# (qim-dbgsym_<version>_amd64.ddeb, files under /usr/lib/debug/.build-id where gdb looks), made by
# dbgsym.cmake from the staged files. (CPack's own dbgsym package lists build paths in its md5sums.)
configure_file(${CMAKE_SOURCE_DIR}/packaging/dbgsym.cmake.in ${CMAKE_BINARY_DIR}/packaging/dbgsym.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/dbgsym.cmake)
include(CPack)
