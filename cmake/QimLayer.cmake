# qim_layer(NAME SOURCES... [DEPS ...]): the static library of one layer, linked to the layers below it.
function(qim_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()
