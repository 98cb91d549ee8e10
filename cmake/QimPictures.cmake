# qim_convert_pictures(<files-var> INTO <dir> PICTURES <pcx>... CONVERTER <command>... [DEPENDS <dep>...]):
# the PCX pictures as QIM files made by the suite's own converter, PCX2QIM, running headless on the virtual
# PC. Each picture is copied into <dir> and converted on a drive of its own (<dir>-work/<name>), its QIM
# then put beside its PCX in <dir>: conversions that run side by side never share a directory (node's
# file system, shared so, now and then failed a save). <command> is the suite's command up to its options
# (qimpc, or node and the suite's command for node); <files-var> gets the QIM files, for a target to
# depend on.
function(qim_convert_pictures out_var)
  cmake_parse_arguments(C "" "INTO" "PICTURES;CONVERTER;DEPENDS" ${ARGN})
  set(files)
  foreach(pcx ${C_PICTURES})
    get_filename_component(base ${pcx} NAME_WE)
    set(work ${C_INTO}-work/${base})
    add_custom_command(
      OUTPUT ${C_INTO}/${base}.qim
      COMMAND ${CMAKE_COMMAND} -E make_directory ${C_INTO} ${work}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${pcx} ${C_INTO}/${base}.PCX
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${pcx} ${work}/${base}.PCX
      COMMAND ${C_CONVERTER} --headless --drive ${work} --keys "   " PCX2QIM ${base} > /dev/null
      COMMAND ${CMAKE_COMMAND} -E copy ${work}/${base}.qim ${C_INTO}/${base}.qim
      DEPENDS ${pcx} ${C_DEPENDS}
      COMMENT "Converting ${base}.PCX with PCX2QIM"
      VERBATIM)
    list(APPEND files ${C_INTO}/${base}.qim)
  endforeach()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()
