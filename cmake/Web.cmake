# The suite as a web page: the virtual PC, the programs and the session's neutral parts, compiled to
# WebAssembly with Debian's emscripten, and front/web/ around them. Only what the page runs is built:
# no SDL window, no libpng or giflib, no tests. Included from the top-level CMakeLists.txt when the
# toolchain is emscripten's (the `web` preset).
#
# The drive's one compressed input, the console font, is unpacked at build time, so the web build
# needs no zlib: front/web/ reads plain files through the few gz calls the font loader makes.
set(QIM_WEB TRUE)
include_directories(${CMAKE_SOURCE_DIR})
include(${CMAKE_SOURCE_DIR}/cmake/QimLayer.cmake)

# The preset builds for size (MinSizeRel): the machine idles most of a paced run, and -Os keeps the wasm
# under 1.2 MB where -O3 makes it 4% larger for no visible gain.
# Exceptions end programs and runs (MachineStop, ProgramEnded): they must work across the whole build.
# -msimd128 -msse2 builds the SSE2 paths of the codec and the renderer on WebAssembly's SIMD.
add_compile_options(-fexceptions -msimd128 -msse2)
add_link_options(-fexceptions)
# The platform calls that emscripten's libc lacks, declared for every source and supplied by front/web/.
add_compile_options("SHELL:-include ${CMAKE_SOURCE_DIR}/front/web/platform_calls.h")

add_library(qim_web_gz STATIC ${CMAKE_SOURCE_DIR}/front/web/gz_plain.cpp)
target_include_directories(qim_web_gz PUBLIC ${CMAKE_SOURCE_DIR}/front/web/gz)
add_library(ZLIB::ZLIB ALIAS qim_web_gz)

foreach(layer ${QIM_MACHINE_LAYERS})
  add_subdirectory(${layer})
endforeach()
add_subdirectory(lib/formats)
add_subdirectory(front)
