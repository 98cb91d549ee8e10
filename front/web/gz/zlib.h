// The few gz calls the console font loader makes, for the web build, where the font is a plain file
// unpacked at build time: gz_plain.cpp reads plain files through them (as zlib does with a file that is
// not compressed) and refuses compressed ones.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qim_gz_file* gzFile;

gzFile gzopen(const char* path, const char* mode);
int gzread(gzFile file, void* buf, unsigned len);
int gzclose(gzFile file);
const char* gzerror(gzFile file, int* errnum);

#ifdef __cplusplus
}
#endif
