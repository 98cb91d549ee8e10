# The release as packaging/changelog records it, read once for everything a build stamps with it:
#   QIM_RELEASE_EPOCH  the newest entry's date, in seconds (SOURCE_DATE_EPOCH from the environment wins),
#                      so that man pages and packages made twice are the same bytes
#   QIM_MAINTAINER     the packages' maintainer: a setting (-DQIM_MAINTAINER="Name <address>"), by
#                      default the project address that signs the newest entry
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog QIM_CHANGELOG_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
if(NOT QIM_CHANGELOG_TRAILER MATCHES "^ -- (.+ <[^>]+>)  (.+)$")
  message(FATAL_ERROR "packaging/changelog: no ' -- NAME <ADDRESS>  DATE' line")
endif()
set(QIM_CHANGELOG_SIGNER "${CMAKE_MATCH_1}")
set(QIM_CHANGELOG_DATE "${CMAKE_MATCH_2}")
set(QIM_MAINTAINER "${QIM_CHANGELOG_SIGNER}" CACHE STRING "Maintainer of the Debian packages: Name <address>")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QIM_RELEASE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND date -u -d "${QIM_CHANGELOG_DATE}" +%s OUTPUT_VARIABLE QIM_RELEASE_EPOCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "packaging/changelog: cannot read the date '${QIM_CHANGELOG_DATE}'")
  endif()
endif()
