/*
 * Serves the gz calls from plain files through stdio; gzopen() probes the first two bytes, and a
 * compressed file still opens but makes gzread() return -1.
 */
#include <zlib.h>

#include <cstdio>

struct qim_gz_file {
  std::FILE* f{nullptr};
  bool compressed{false};
};

extern "C" {

gzFile gzopen(const char* path, const char* mode) {
  std::FILE* f = std::fopen(path, mode);
  if (f == nullptr) return nullptr;
  auto* file = new qim_gz_file{f};
  // A gzip member starts 1F 8B: that the web build cannot unpack.
  const int a = std::fgetc(f);
  const int b = std::fgetc(f);
  file->compressed = a == 0x1F && b == 0x8B;
  // Gives the two probed bytes back to the reader and clears the end-of-file mark that a file
  // shorter than two bytes sets.
  std::rewind(f);
  return file;
}

int gzread(gzFile file, void* buf, unsigned len) {
  if (file->compressed || std::ferror(file->f)) return -1;
  return static_cast<int>(std::fread(buf, 1, len, file->f));
}

int gzclose(gzFile file) {
  const int rc = std::fclose(file->f);
  delete file;
  return rc == 0 ? 0 : -1;
}

const char* gzerror(gzFile file, int* errnum) {
  *errnum = -1;
  return file->compressed
             ? "a compressed font, which the web build does not unpack (give it a plain PSF file)"
             : "read error";
}
}
