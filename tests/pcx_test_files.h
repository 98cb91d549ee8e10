// Moved to the test support library; kept so that existing includes still work.
#pragma once

#include "tests/support/pcx_test_files.h"
