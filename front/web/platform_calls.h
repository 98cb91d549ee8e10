// The host calls that the drive makes and the browser's C library does not have, declared for every
// source of the web build (the build includes this header first). front/web/platform_calls.cpp
// supplies them the way a host without the feature behaves.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A rename that can refuse to replace what is there (RENAME_NOREPLACE), as Linux has it.
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags);

#ifdef __cplusplus
}
#endif
