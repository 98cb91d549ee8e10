# The Debian packages: `cpack -G DEB` in the build directory writes, from the install's components,
#   qim_<version>_amd64.deb                        the suite (component suite)
#   libqim1_<version>_amd64.deb                    the C library (libqim1)
#   libqim-dev_<version>_amd64.deb                 its header, qim.pc and the link for -lqim (libqim-dev)
#   python3-qim_<version>_all.deb                  the Python package (python3-qim)
#   qt5-image-formats-plugin-qim_<version>_amd64.deb  the Qt 5 plugin, where Qt 5 is (qt5-...)
# and beside each package with programs or libraries its detached debug symbols, <name>-dbgsym_*.ddeb.
# lintian reports nothing on any of them (a test checks). Included once every install rule is known.
include(GNUInstallDirs)
include(${CMAKE_SOURCE_DIR}/cmake/QimRelease.cmake)

set(QIM_PACKAGES suite=qim libqim1=libqim1 libqim-dev=libqim-dev python3-qim=python3-qim)
if(TARGET qt_qim_plugin)
  list(APPEND QIM_PACKAGES qt5-image-formats-plugin-qim=qt5-image-formats-plugin-qim)
endif()

# The documents Debian asks of every package: a machine-readable copyright file and the changelog.
set(QIM_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${QIM_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${QIM_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  COMMENT "Packaging the changelog")
add_custom_target(package_changelog ALL DEPENDS ${QIM_CHANGELOG_GZ})
set(QIM_COMPONENTS)
foreach(entry IN LISTS QIM_PACKAGES)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  list(APPEND QIM_COMPONENTS ${component})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${QIM_CHANGELOG_GZ}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# The pictures the suite comes with: the samples (PCX and their QIM files) and the demo's eight pictures.
install(DIRECTORY ${CMAKE_BINARY_DIR}/samples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qim/samples
        FILES_MATCHING PATTERN "*.PCX" PATTERN "*.qim")
install(DIRECTORY ${CMAKE_BINARY_DIR}/demo-pictures/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qim/demo
        FILES_MATCHING PATTERN "*.qim")
# file(1) has no folder that packages add magic to: the entry is kept here for `file -m` and /etc/magic.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/qim.magic DESTINATION ${CMAKE_INSTALL_DATADIR}/qim RENAME magic)

set(CPACK_PACKAGE_NAME qim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QIM_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QIM_COMPONENTS})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Descriptions: the summary on the first line, then the extended text, to which CPack gives each line a
# leading space: a line that starts with a space gets two, and is shown as it stands (the lists). At
# most 79 columns here. The last line is plain text: CPack strips the last line's leading spaces, which
# would take a list item out of its list.
set(CPACK_DEBIAN_SUITE_PACKAGE_NAME qim)
set(CPACK_DEBIAN_SUITE_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_SUITE_DESCRIPTION
    "viewer, converter and thumbnailer for QIM pictures, with their DOS suite
QIM is a picture format of the VGA's 640x480 16-colour mode: the 16 DAC colours
and four bit planes under a word-run code. This package holds:
 - qim, which describes QIM files, converts them to and from PNG, PPM and PCX
   (alone, as filters and in batches), shows them and makes thumbnails;
 - a MIME type, a thumbnailer, a desktop entry and a gdk-pixbuf loader, so that
   file managers and GTK image viewers show QIM pictures;
 - bash and zsh completion of the commands;
 - the suite's DOS programs QIMVIEW, PCX2QIM, QIMDEMO and the resident grabber
   QIMGRAB, on a virtual PC of their own with a DOS prompt (qimpc), in a window
   or headless with scripted keys and PNG, GIF and WAV capture;
 - sample and demo pictures.
The pictures are in /usr/share/qim; the libraries for C, Python and Qt are in
packages of their own (libqim1, python3-qim, qt5-image-formats-plugin-qim).")
# The virtual PC reads its 8x16 character font from console-data at run time.
set(CPACK_DEBIAN_SUITE_PACKAGE_DEPENDS "console-data")
# The MIME type and the desktop entry are taken in by the triggers of these two packages; xdg-mime asks
# the MIME database, not file(1), where the mimetype command is there (libfile-mimeinfo-perl).
set(CPACK_DEBIAN_SUITE_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils, libfile-mimeinfo-perl")

set(CPACK_DEBIAN_LIBQIM1_PACKAGE_NAME libqim1)
set(CPACK_DEBIAN_LIBQIM1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBQIM1_DESCRIPTION
    "C library for QIM pictures (640x480, 16 colours)
libqim decodes QIM pictures to colour numbers and their 6-bit palette or to
8-bit RGBA, encodes them, describes damaged files, and converts PNG, PPM and
PCX pictures as the qim tool of the QIM suite does. Its functions are safe to
call from several threads at once.")
# The shlibs file for packages that link libqim, and the ldconfig trigger.
# (CPack's ldconfig calls in postinst and postrm become the trigger after packing: ldconfig_trigger.cmake.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_LIBQIM-DEV_PACKAGE_NAME libqim-dev)
set(CPACK_DEBIAN_LIBQIM-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBQIM-DEV_PACKAGE_DEPENDS "libqim1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LIBQIM-DEV_DESCRIPTION
    "C library for QIM pictures (640x480, 16 colours) - development files
The header qim.h, the pkg-config file qim.pc and the link that programs built
against libqim need, with a page of examples.")

set(CPACK_DEBIAN_PYTHON3-QIM_PACKAGE_NAME python3-qim)
set(CPACK_DEBIAN_PYTHON3-QIM_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON3-QIM_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON3-QIM_PACKAGE_DEPENDS "python3:any, python3-numpy, libqim1 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON3-QIM_PACKAGE_RECOMMENDS "python3-pil")
set(CPACK_DEBIAN_PYTHON3-QIM_PACKAGE_SUGGESTS "python3-distributed")
set(CPACK_DEBIAN_PYTHON3-QIM_DESCRIPTION
    "Python package for QIM pictures (640x480, 16 colours)
The module qim reads and writes QIM pictures as numpy arrays, describes damaged
files, teaches Pillow the format (Image.open and save), and converts many files
at once, one task a file, on this machine or on a dask.distributed cluster.")

set(CPACK_DEBIAN_QT5-IMAGE-FORMATS-PLUGIN-QIM_PACKAGE_NAME qt5-image-formats-plugin-qim)
set(CPACK_DEBIAN_QT5-IMAGE-FORMATS-PLUGIN-QIM_PACKAGE_SECTION libs)
# dpkg-shlibdeps finds libqim in the build tree (its package is not installed yet, so it gives no
# dependency on it): the dependency is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bindings)
set(CPACK_DEBIAN_QT5-IMAGE-FORMATS-PLUGIN-QIM_PACKAGE_DEPENDS "libqim1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_QT5-IMAGE-FORMATS-PLUGIN-QIM_DESCRIPTION
    "Qt 5 image-format plugin for QIM pictures (640x480, 16 colours)
With this plugin every Qt 5 program reads QIM pictures (QImage, QImageReader)
and writes them (QImageWriter), on libqim.")

# Stripped programs and libraries in the packages; their debug information goes into a package
# <name>-dbgsym beside each (files under /usr/lib/debug/.build-id where gdb looks), made by dbgsym.cmake
# from the staged files. (CPack's own dbgsym packages list build paths in their md5sums.)
list(JOIN QIM_PACKAGES "|" QIM_PACKAGE_TABLE)
configure_file(${CMAKE_SOURCE_DIR}/packaging/dbgsym.cmake.in ${CMAKE_BINARY_DIR}/packaging/dbgsym.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/dbgsym.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/ldconfig_trigger.cmake)
include(CPack)
