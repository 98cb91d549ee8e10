// Compiled by the web viewer page's build (front/web/CMakeLists.txt), which lists this file; the code
// is lib/formats', linked in by cmake/Web.cmake.
#include "host/qim_core.h"
