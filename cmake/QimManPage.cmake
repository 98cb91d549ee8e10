# qim_man_page(TARGET [NAME manual-name] [COMMAND subcommand] [SUMMARY text] [INCLUDE file]):
# a man page made by help2man from the program's own --help (or "SUBCOMMAND --help"), so that the
# two can never differ. INCLUDE adds the sections that --help has no room for (help2man's include
# format). The page is built with the program, gzipped, and installed into share/man/man1. Its date is the
# release's (QimRelease.cmake), never the day of the build, so that two builds make the same page.
# Without help2man the pages are left out, with a note at configure time.
include(${CMAKE_CURRENT_LIST_DIR}/QimRelease.cmake)
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(NOT HELP2MAN OR NOT GZIP)
  message(STATUS "help2man or gzip not found: man pages are not built")
endif()

function(qim_man_page target)
  cmake_parse_arguments(M "" "NAME;COMMAND;SUMMARY;INCLUDE" "" ${ARGN})
  if(NOT HELP2MAN OR NOT GZIP OR NOT TARGET ${target})
    return()
  endif()
  if(NOT M_NAME)
    set(M_NAME ${target})
  endif()
  set(help_option "--help")
  if(M_COMMAND)
    set(help_option "${M_COMMAND} --help")
  endif()
  set(include_args)
  set(include_deps)
  if(M_INCLUDE)
    set(include_args "--include=${M_INCLUDE}")
    set(include_deps ${M_INCLUDE})
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${M_NAME}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QIM_RELEASE_EPOCH}
            ${HELP2MAN} --no-info --no-discard-stderr "--help-option=${help_option}"
            "--version-string=${M_NAME} (QIM suite) ${PROJECT_VERSION}" "--name=${M_SUMMARY}" "--source=QIM suite"
            --section=1 ${include_args} --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${target} ${include_deps}
    COMMENT "Man page ${M_NAME}(1)"
    VERBATIM)
  add_custom_target(man_${M_NAME} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
