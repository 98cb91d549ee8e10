/* libqim through its C interface, compiled as C99: what it reads and writes against the `qim` tool's own
 * output for the same files, its errors, and several threads at once.
 *   libqim_test QIM_TOOL SAMPLE.qim...   (its scratch files go into a new folder under $TMPDIR)
 * Prints one line per failed check and exits 1 if there was one. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <qim.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Drives the library on the samples and on pictures made here, and compares the results with the
   tool's output, with files read back or with fixed expectations. The check functions report
   through CHECK, which counts in failures and goes on, so one run shows more than the first fault.
   main must set tool and scratch before the first check, because run_tool and scratch_path read
   them. The first sample also serves the inspection and thread checks. At the end failures decides
   the exit status. */
static int failures = 0;
static const char *tool = NULL;
static const char *scratch = NULL;

/* The condition is evaluated once, so a library call may stand in it and do its work there. The
   message arguments are evaluated only after it has failed, which lets them read the error.message
   that the same call filled in. The do-while makes the macro one statement, so it can follow an if
   or for without braces. */
#define CHECK(cond, ...)                                    \
  do {                                                      \
    if (!(cond)) {                                          \
      ++failures;                                           \
      fprintf(stderr, "FAIL %s:%d: ", __FILE__, __LINE__);  \
      fprintf(stderr, __VA_ARGS__);                         \
      fprintf(stderr, "\n");                                \
    }                                                       \
  } while (0)

/* The holder owns data and gives it back with free. An empty stream or a file that could not be
   opened is NULL with size 0. */
typedef struct buffer {
  uint8_t *data;
  size_t size;
} buffer;

static buffer read_stream(FILE *f) {
  buffer b = {NULL, 0};
  size_t capacity = 0, n;
  uint8_t chunk[65536];
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    /* Room for twice what is needed keeps the number of reallocations low: a first full chunk of
       65536 bytes allocates 131072, the second fits, and the third, needing 196608, allocates
       393216. */
    if (b.size + n > capacity) {
      capacity = 2 * (b.size + n);
      b.data = realloc(b.data, capacity);
      if (b.data == NULL) abort();
    }
    memcpy(b.data + b.size, chunk, n);
    b.size += n;
  }
  return b;
}

/* A file that cannot be opened is no failure here but comes back with NULL data; check_errors
   relies on that to look for a file that must not exist. */
static buffer read_path(const char *path) {
  buffer b = {NULL, 0};
  FILE *f = fopen(path, "rb");
  if (f == NULL) return b;
  b = read_stream(f);
  fclose(f);
  return b;
}

/* A scratch file that cannot be written ends the whole run, since the checks that read it would
   have nothing to compare. */
static void write_path(const char *path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path, "wb");
  if (f == NULL || fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

/* The standard output of `qim ARGS`. */
static buffer run_tool(const char *args) {
  char command[8192];
  FILE *p;
  buffer b;
  /* The tool's path is quoted here, but paths inside args must bring their own quotes. The tool's
     messages are dropped and its exit status is not looked at; a failed run shows up as output
     that does not match. */
  snprintf(command, sizeof command, "'%s' %s 2>/dev/null", tool, args);
  p = popen(command, "r");
  if (p == NULL) abort();
  b = read_stream(p);
  pclose(p);
  return b;
}

/* The result lives in one static buffer that the next call overwrites, so use or copy it before
   asking for another name. For the same reason the worker threads must not call this. */
static char *scratch_path(const char *name) {
  static char path[2048];
  snprintf(path, sizeof path, "%s/%s", scratch, name);
  return path;
}

/* ---- decoding: the screen's pixels are `qim toppm`'s, indices and RGBA agree ------------------- */

static void check_decode(const char *sample) {
  buffer file = read_path(sample), ppm;
  uint8_t *indices = malloc(QIM_PIXELS), *from_file = malloc(QIM_PIXELS), *rgba = malloc(4 * QIM_PIXELS);
  uint8_t palette[QIM_PALETTE_BYTES], file_palette[QIM_PALETTE_BYTES], rgb8[QIM_PALETTE_BYTES];
  char args[4096];
  /* These 15 bytes come before three bytes for each pixel, so the tool's whole output must be 15 +
     3 * 640 * 480 = 921615 bytes. */
  const char *header = "P6\n640 480\n255\n";
  qim_error error;
  size_t i;
  /* Flags gather the result of the pixel loop, so that a wrong picture costs one message and not
     one for each pixel. */
  int rgb_same = 1, index_same = 1;
  CHECK(file.size > 0, "%s: cannot read the sample", sample);
  CHECK(qim_decode(file.data, file.size, indices, palette, &error) == QIM_OK, "%s: %s", sample, error.message);
  /* The error struct starts out uninitialised, so this shows that a successful call sets the code
     and empties the message itself. */
  CHECK(error.code == QIM_OK && error.message[0] == '\0', "%s: success leaves a message", sample);
  CHECK(qim_decode_rgba(file.data, file.size, rgba, &error) == QIM_OK, "%s: %s", sample, error.message);
  CHECK(qim_read_file(sample, from_file, file_palette, &error) == QIM_OK, "%s: %s", sample, error.message);
  CHECK(memcmp(from_file, indices, QIM_PIXELS) == 0 && memcmp(file_palette, palette, sizeof palette) == 0,
        "%s: the file and its bytes decode differently", sample);
  snprintf(args, sizeof args, "toppm -o - '%s'", sample);
  ppm = run_tool(args);
  CHECK(ppm.size == strlen(header) + 3 * (size_t)QIM_PIXELS && memcmp(ppm.data, header, strlen(header)) == 0,
        "%s: qim toppm gave %zu bytes", sample, ppm.size);
  qim_palette_to_rgb8(palette, rgb8);
  /* The size is tested again in the loop condition because CHECK does not stop the function:
     output of the wrong length must not be read as pixels. */
  for (i = 0; ppm.size == strlen(header) + 3 * (size_t)QIM_PIXELS && i < QIM_PIXELS; ++i) {
    const uint8_t *want = ppm.data + strlen(header) + 3 * i;
    /* The library's pixels are four bytes wide and the tool's three; the fourth, alpha, must be
       255 throughout. */
    if (memcmp(rgba + 4 * i, want, 3) != 0 || rgba[4 * i + 3] != 255) rgb_same = 0;
    if (memcmp(rgb8 + 3 * indices[i], want, 3) != 0) index_same = 0;
  }
  CHECK(rgb_same, "%s: qim_decode_rgba differs from qim toppm", sample);
  CHECK(index_same, "%s: indices through the palette differ from qim toppm", sample);
  free(file.data);
  free(ppm.data);
  free(indices);
  free(from_file);
  free(rgba);
}

/* ---- what qim export writes is what the tool writes; import reads it back --------------------- */

static void check_export(const char *sample) {
  static const struct {
    qim_format format;
    const char *command;
  } formats[] = {{QIM_FORMAT_PNG, "topng"}, {QIM_FORMAT_PPM, "toppm"}, {QIM_FORMAT_PCX, "topcx"}};
  uint8_t *indices = malloc(QIM_PIXELS), *back = malloc(QIM_PIXELS);
  uint8_t palette[QIM_PALETTE_BYTES], back_palette[QIM_PALETTE_BYTES];
  qim_error error;
  size_t f;
  CHECK(qim_read_file(sample, indices, palette, &error) == QIM_OK, "%s: %s", sample, error.message);
  for (f = 0; f < sizeof formats / sizeof formats[0]; ++f) {
    /* qim_export allocates the output and sets this pointer. It goes back through qim_free, while
       the tool's bytes in want come from realloc and go back through free. */
    uint8_t *out = NULL;
    size_t size = 0;
    char args[4096];
    buffer want;
    CHECK(qim_export(indices, palette, formats[f].format, &out, &size, &error) == QIM_OK, "%s %s: %s", sample,
          formats[f].command, error.message);
    snprintf(args, sizeof args, "%s -o - '%s'", formats[f].command, sample);
    want = run_tool(args);
    /* Equal sizes are established before memcmp, which would otherwise read past the shorter of
       the two. The test for more than zero bytes keeps two empty results from passing as equal. */
    CHECK(size == want.size && size > 0 && memcmp(out, want.data, size) == 0, "%s: qim_export differs from qim %s",
          sample, formats[f].command);
    /* Back to QIM, as frompng, fromppm and frompcx read them: the same picture. */
    CHECK(qim_import(out, size, "EXPORT.PCX", NULL, back, back_palette, &error) == QIM_OK, "%s: import of %s: %s",
          sample, formats[f].command, error.message);
    /* Only the PNG is held to the exact indices and palette. For the other two it is enough here
       that the import succeeds; a PPM, for one, holds RGB values and no colour numbers. */
    if (formats[f].format == QIM_FORMAT_PNG) {
      CHECK(memcmp(back, indices, QIM_PIXELS) == 0 && memcmp(back_palette, palette, sizeof palette) == 0,
            "%s: the palette PNG does not come back with its colour numbers", sample);
    }
    qim_free(out);
    free(want.data);
  }
  free(indices);
  free(back);
}

/* ---- encoding: pictures made here come back as given ------------------------------------------ */

static void make_picture(int kind, uint8_t *indices, uint8_t *palette) {
  /* A fixed seed makes the noise the same on each run, so a failure can be repeated. */
  uint32_t seed = 12345;
  size_t i;
  /* Values stay below 64, the first one the encoder refuses. As 13 and 64 share no factor, the 48
     bytes of the palette all differ, so no two colours are alike and a wrong index has a different
     palette entry. */
  for (i = 0; i < QIM_PALETTE_BYTES; ++i) palette[i] = (uint8_t)((i * 13 + kind) % 64);
  for (i = 0; i < QIM_PIXELS; ++i) {
    seed = seed * 1103515245u + 12345u;
    switch (kind) {
      case 0: indices[i] = 0; break;                                 /* all black: the 56-byte file */
      case 1: indices[i] = 15; break;                                /* every plane all ones */
      /* The row, i / QIM_WIDTH, is divided into bands of 30: row 65 gets colour 2, and 480 rows
         make 16 bands, one for each colour. */
      case 2: indices[i] = (uint8_t)((i / QIM_WIDTH / 30) % 16); break; /* bands: runs */
      /* The colour comes from bits 16-19, because the lowest bits of such a generator repeat after
         a few steps. */
      case 3: indices[i] = (uint8_t)((seed >> 16) & 15); break;       /* noise: literals */
      default: indices[i] = 0; break;
    }
  }
  if (kind == 4) {
    /* Plane 0's first word is 9999 (0x270F: bytes 0x0F, 0x27), a marker: the encoder must renumber. */
    static const uint8_t bytes[2] = {0x0F, 0x27};
    int b, bit;
    /* The top bit of a byte is its leftmost pixel, and colour 1 sets plane 0 alone. 0x0F puts
       colour 1 in pixels 4 to 7, and 0x27 puts it in pixels 10, 13, 14 and 15; the others stay 0. */
    for (b = 0; b < 2; ++b)
      for (bit = 0; bit < 8; ++bit) indices[b * 8 + bit] = (uint8_t)((bytes[b] >> (7 - bit)) & 1);
  }
}

static void check_round_trip(void) {
  static const char *names[] = {"black", "white", "bands", "noise", "marker word"};
  /* The exact file size for each kind, where 0 means that the size is not checked. */
  static const size_t smallest[] = {56, 0, 0, 0, 0};
  uint8_t *indices = malloc(QIM_PIXELS), *back = malloc(QIM_PIXELS), *file = malloc(QIM_MAX_ENCODED_BYTES);
  uint8_t palette[QIM_PALETTE_BYTES], back_palette[QIM_PALETTE_BYTES], rgb8[48], back_rgb8[48];
  qim_error error;
  int kind;
  /* kind indexes names and smallest and also selects the case in make_picture, so the three must
     keep the same order. */
  for (kind = 0; kind < 5; ++kind) {
    size_t written = 0, i;
    int same_screen = 1;
    make_picture(kind, indices, palette);
    CHECK(qim_encode(indices, palette, file, QIM_MAX_ENCODED_BYTES, &written, &error) == QIM_OK, "%s: %s",
          names[kind], error.message);
    CHECK(smallest[kind] == 0 || written == smallest[kind], "%s: %zu bytes", names[kind], written);
    CHECK(qim_decode(file, written, back, back_palette, &error) == QIM_OK, "%s: %s", names[kind], error.message);
    /* Both pictures are compared by the colours they show, not by their indices, because the
       encoder may renumber the colours and reorder the palette to match, as it must for the marker
       word. */
    qim_palette_to_rgb8(palette, rgb8);
    qim_palette_to_rgb8(back_palette, back_rgb8);
    for (i = 0; i < QIM_PIXELS; ++i)
      if (memcmp(rgb8 + 3 * indices[i], back_rgb8 + 3 * back[i], 3) != 0) same_screen = 0;
    CHECK(same_screen, "%s: the picture read back shows other colours", names[kind]);
    /* The first four pictures must keep their numbering. The fifth must not: unchanged indices
       would mean that the marker value was written as plain data. */
    if (kind < 4) {
      CHECK(memcmp(back, indices, QIM_PIXELS) == 0 && memcmp(back_palette, palette, sizeof palette) == 0,
            "%s: the colour numbers did not come back as given", names[kind]);
    } else {
      CHECK(memcmp(back, indices, QIM_PIXELS) != 0, "marker word: the numbering was kept, a marker written");
    }
  }
  /* qim_write_file writes the same bytes, and the tool reads them as complete. */
  {
    char args[4096];
    buffer on_disk, line;
    size_t written = 0;
    make_picture(3, indices, palette);
    CHECK(qim_encode(indices, palette, file, QIM_MAX_ENCODED_BYTES, &written, &error) == QIM_OK, "%s", error.message);
    CHECK(qim_write_file(scratch_path("written.qim"), indices, palette, &error) == QIM_OK, "%s", error.message);
    on_disk = read_path(scratch_path("written.qim"));
    CHECK(on_disk.size == written && memcmp(on_disk.data, file, written) == 0, "qim_write_file wrote other bytes");
    snprintf(args, sizeof args, "info '%s'", scratch_path("written.qim"));
    line = run_tool(args);
    /* The last nine bytes of the output are compared with "complete" and its newline. The size
       test comes first so that the pointer does not fall before the data, and the message prints
       with a length because the buffer has no terminating zero. */
    CHECK(line.size > 9 && memcmp(line.data + line.size - 9, "complete\n", 9) == 0, "qim info: %.*s", (int)line.size,
          line.data);
    free(on_disk.data);
    free(line.data);
  }
  free(indices);
  free(back);
  free(file);
}

/* ---- inspection: the summary is the line `qim info` prints ------------------------------------ */

/* Field by field: a struct's padding bytes are nobody's. */
static int same_info(const qim_info *a, const qim_info *b) {
  int p;
  if (a->size != b->size || a->clean != b->clean || a->planes_complete != b->planes_complete ||
      a->overflowed_planes != b->overflowed_planes || a->trailing_bytes != b->trailing_bytes ||
      a->record_count != b->record_count || memcmp(a->palette, b->palette, sizeof a->palette) != 0 ||
      strcmp(a->summary, b->summary) != 0)
    return 0;
  /* The record counts were found equal above, so one bound serves both arrays. Entries past the
     count are left out of the comparison. */
  for (p = 0; p < a->record_count; ++p) {
    const qim_record_info *x = &a->records[p], *y = &b->records[p];
    if (x->offset != y->offset || x->words != y->words || x->literals != y->literals ||
        x->zero_runs != y->zero_runs || x->ones_runs != y->ones_runs || x->zero_run_words != y->zero_run_words ||
        x->ones_run_words != y->ones_run_words || x->words_given != y->words_given || x->complete != y->complete)
      return 0;
  }
  return 1;
}

static void check_inspect(const char *sample) {
  buffer file = read_path(sample);
  static const struct {
    const char *name;
    size_t keep;     /* bytes of the sample kept; 0: all */
    size_t append;   /* zero bytes added after it */
    int clean;
  } cases[] = {
      {"whole.qim", 0, 0, 1},
      {"cut.qim", 1000, 0, 0},      /* truncated plane 0 */
      {"trailing.qim", 0, 6, 0},    /* 6 trailing bytes */
      {"palette.qim", 20, 0, 0},    /* truncated palette */
      {"empty.qim", 0, 0, 0},       /* replaced below by an empty file */
  };
  size_t c;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    /* This case is told by its name, because a keep of 0 already means the whole sample. */
    const int empty = strcmp(cases[c].name, "empty.qim") == 0;
    /* Here size is the number of bytes taken from the sample, which must therefore have at least
       1000 for cut.qim. The appended bytes are added only after the copy, or memcpy would read
       past the end of the sample. */
    size_t size = empty ? 0 : cases[c].keep ? cases[c].keep : file.size;
    /* calloc supplies the zero bytes that are appended. The extra byte keeps the request above
       zero for the empty case, so qim_inspect is handed a real pointer with size 0. */
    uint8_t *bytes = calloc(size + cases[c].append + 1, 1);
    qim_info info, from_memory;
    qim_error error;
    char args[4096], want[4096];
    buffer line;
    memcpy(bytes, file.data, size);
    size += cases[c].append;
    write_path(scratch_path(cases[c].name), bytes, size);
    /* Damage is a finding here and not an error: the cut and empty files must also return QIM_OK,
       with clean at 0. qim_decode, by contrast, answers a cut file with QIM_ERROR_TRUNCATED. */
    CHECK(qim_inspect_file(scratch_path(cases[c].name), &info, &error) == QIM_OK, "%s: %s", cases[c].name,
          error.message);
    CHECK(qim_inspect(bytes, size, &from_memory, &error) == QIM_OK, "%s: %s", cases[c].name, error.message);
    CHECK(same_info(&info, &from_memory), "%s: file and memory inspect differently", cases[c].name);
    CHECK(info.clean == cases[c].clean && info.size == size, "%s: clean %d, size %llu", cases[c].name, info.clean,
          (unsigned long long)info.size);
    snprintf(args, sizeof args, "info '%s'", scratch_path(cases[c].name));
    line = run_tool(args);
    /* The tool puts the path and a colon before the summary, so the expected line is built the
       same way and compared whole, newline included. */
    snprintf(want, sizeof want, "%s: %s\n", scratch_path(cases[c].name), info.summary);
    CHECK(line.size == strlen(want) && memcmp(line.data, want, line.size) == 0, "%s: qim info says %.*s, libqim %s",
          cases[c].name, (int)line.size, line.data, want);
    free(line.data);
    free(bytes);
  }
  free(file.data);
}

/* ---- errors: a code and a message for each ---------------------------------------------------- */

static void check_errors(void) {
  static const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  uint8_t *indices = calloc(QIM_PIXELS, 1), *file = malloc(QIM_MAX_ENCODED_BYTES);
  uint8_t palette[QIM_PALETTE_BYTES] = {0}, cut[100] = {0};
  /* The calls run while this table is being initialised, which is why it cannot be static. They
     pass NULL for the error, so the status must come back without a place for the message; two of
     them are repeated below with one. */
  const struct {
    const char *what;
    qim_status got;
    qim_status want;
  } decodes[] = {
      {"empty", qim_decode(cut, 0, indices, palette, NULL), QIM_ERROR_TRUNCATED},
      {"cut", qim_decode(cut, 60, indices, palette, NULL), QIM_ERROR_TRUNCATED},
      {"png", qim_decode(png, sizeof png, indices, palette, NULL), QIM_ERROR_NOT_QIM},
      {"null data", qim_decode(NULL, 10, indices, palette, NULL), QIM_ERROR_ARGUMENT},
      {"null out", qim_decode(cut, 56, NULL, palette, NULL), QIM_ERROR_ARGUMENT},
      {"null rgba", qim_decode_rgba(cut, 56, NULL, NULL), QIM_ERROR_ARGUMENT},
  };
  const struct {
    const char *what;
    size_t capacity;
    qim_status want;
    const char *says;
  } encodes[] = {
      {"colour 16", QIM_MAX_ENCODED_BYTES, QIM_ERROR_ARGUMENT, "has colour 16"},
      {"palette 64", QIM_MAX_ENCODED_BYTES, QIM_ERROR_ARGUMENT, "palette value 7 is 64"},
      {"small buffer", QIM_MAX_ENCODED_BYTES - 1, QIM_ERROR_BUFFER_TOO_SMALL, "fewer than"},
  };
  qim_error error;
  qim_info info;
  size_t i, written;
  for (i = 0; i < sizeof decodes / sizeof decodes[0]; ++i)
    CHECK(decodes[i].got == decodes[i].want, "decode %s: %s, not %s", decodes[i].what, qim_status_name(decodes[i].got),
          qim_status_name(decodes[i].want));
  CHECK(qim_decode(png, sizeof png, indices, palette, &error) == QIM_ERROR_NOT_QIM &&
            strstr(error.message, "PNG") != NULL && error.code == QIM_ERROR_NOT_QIM,
        "png: %s", error.message);
  CHECK(qim_decode(cut, 60, indices, palette, &error) == QIM_ERROR_TRUNCATED &&
            strcmp(error.message, "truncated plane 0") == 0,
        "cut: %s", error.message);
  for (i = 0; i < sizeof encodes / sizeof encodes[0]; ++i) {
    /* Both arrays are cleared on each pass so that a case has only its own fault. The last case
       has none in its picture: all black needs 56 bytes, yet a capacity one below the maximum is
       refused, so the capacity is measured against the worst case and not the result. */
    memset(indices, 0, QIM_PIXELS);
    memset(palette, 0, sizeof palette);
    if (i == 0) indices[QIM_WIDTH * 2 + 5] = 16;
    if (i == 1) palette[7] = 64;
    CHECK(qim_encode(indices, palette, file, encodes[i].capacity, &written, &error) == encodes[i].want &&
              strstr(error.message, encodes[i].says) != NULL,
          "encode %s: %s (%s)", encodes[i].what, qim_status_name(error.code), error.message);
  }
  /* Index QIM_WIDTH * 2 + 5 is column 5 of row 2, which the message must name as 5,2. */
  indices[QIM_WIDTH * 2 + 5] = 16;
  CHECK(qim_write_file(scratch_path("bad.qim"), indices, palette, &error) == QIM_ERROR_ARGUMENT &&
            strstr(error.message, "pixel 5,2 has colour 16") != NULL,
        "write a colour 16: %s", error.message);
  CHECK(read_path(scratch_path("bad.qim")).data == NULL, "a refused picture left a file");
  /* Colour 16 has to go, or the write into a missing folder below could be refused for its picture
     instead of its path. */
  memset(indices, 0, QIM_PIXELS);
  CHECK(qim_read_file(scratch_path("missing.qim"), indices, palette, &error) == QIM_ERROR_IO &&
            strstr(error.message, "missing.qim: No such file") != NULL,
        "missing file: %s", error.message);
  /* On POSIX systems a directory can be opened for reading and fails only when it is read, so this
     reaches a different error from the missing file. */
  CHECK(qim_read_file(scratch, indices, palette, &error) == QIM_ERROR_IO, "a directory: %s", error.message);
  CHECK(qim_inspect_file(scratch_path("missing.qim"), &info, &error) == QIM_ERROR_IO, "inspect missing: %s",
        error.message);
  CHECK(qim_write_file(scratch_path("no/such/dir.qim"), indices, palette, &error) == QIM_ERROR_IO &&
            strstr(error.message, "dir.qim") != NULL,
        "write into a missing folder: %s", error.message);
  /* Pictures the tool would refuse without options, and what the options make of them. */
  {
    const int w = 320, h = 200;
    uint8_t *rgb = malloc((size_t)w * h * 3);
    qim_convert_options fit = {QIM_GEOMETRY_FIT, 0, 0, {0x40, 0x80, 0xC0}};
    uint8_t rgb8[48];
    for (i = 0; i < (size_t)w * h * 3; ++i) rgb[i] = (uint8_t)(i * 7);
    /* Without options a picture must already have the screen's size, and the message has to name
       the size it was given. The stride of 0 stands for rows packed without gaps, as rgb is laid
       out. */
    CHECK(qim_from_rgb(rgb, w, h, 0, NULL, indices, palette, &error) == QIM_ERROR_FORMAT &&
              strstr(error.message, "320x200") != NULL,
          "320x200 exact: %s", error.message);
    CHECK(qim_from_rgb(rgb, w, h, 0, &fit, indices, palette, &error) == QIM_OK, "320x200 fit: %s", error.message);
    qim_palette_to_rgb8(palette, rgb8);
    /* The border shows at the top left, as the nearest colour the screen can show: within 2 of each
     * 8-bit value (0x40, 0x80, 0xC0 show as 0x41, 0x82, 0xBE). */
    CHECK(abs(rgb8[3 * indices[0]] - 0x40) <= 2 && abs(rgb8[3 * indices[0] + 1] - 0x80) <= 2 &&
              abs(rgb8[3 * indices[0] + 2] - 0xC0) <= 2,
          "fit: the border is %02x%02x%02x", rgb8[3 * indices[0]], rgb8[3 * indices[0] + 1], rgb8[3 * indices[0] + 2]);
    /* A row of 320 pixels takes 960 bytes, so a stride of 10 would make rows overlap and is
       refused. */
    CHECK(qim_from_rgb(rgb, w, h, 10, &fit, indices, palette, &error) == QIM_ERROR_ARGUMENT, "short stride: %s",
          error.message);
    CHECK(qim_from_rgb(rgb, -1, h, 0, &fit, indices, palette, &error) == QIM_ERROR_ARGUMENT, "width -1: %s",
          error.message);
    free(rgb);
  }
  /* A value outside the enumeration must still give a printable name, since the failure messages
     above print whatever status they get. */
  CHECK(strcmp(qim_status_name(QIM_ERROR_TRUNCATED), "truncated") == 0 &&
            strcmp(qim_status_name((qim_status)99), "unknown") == 0,
        "status names");
  free(indices);
  free(file);
}

/* ---- threads: the same results from eight at once --------------------------------------------- */

typedef struct job {
  /* The sample and the expected results are shared by all jobs and only read. faults belongs to
     its own thread until that thread is joined. */
  buffer file;
  const uint8_t *want_rgba;
  const uint8_t *want_encoded;
  size_t want_encoded_size;
  int faults;
} job;

/* Repeats decoding, encoding and inspection ten times with output buffers of its own, so only the
   library's inner state could make threads disturb each other. Mismatches are counted in the job
   and not through CHECK, because failures is a plain int that several threads must not change at
   once. */
static void *work(void *arg) {
  job *j = arg;
  uint8_t *rgba = malloc(4 * QIM_PIXELS), *indices = malloc(QIM_PIXELS), *file = malloc(QIM_MAX_ENCODED_BYTES);
  uint8_t palette[QIM_PALETTE_BYTES];
  int round;
  for (round = 0; round < 10; ++round) {
    qim_info info;
    size_t written = 0;
    if (qim_decode_rgba(j->file.data, j->file.size, rgba, NULL) != QIM_OK ||
        memcmp(rgba, j->want_rgba, 4 * QIM_PIXELS) != 0)
      ++j->faults;
    /* The conditions run in order: the encoder gets only a picture that was decoded, and the bytes
       are compared only when their number is right. */
    if (qim_decode(j->file.data, j->file.size, indices, palette, NULL) != QIM_OK ||
        qim_encode(indices, palette, file, QIM_MAX_ENCODED_BYTES, &written, NULL) != QIM_OK ||
        written != j->want_encoded_size || memcmp(file, j->want_encoded, written) != 0)
      ++j->faults;
    if (qim_inspect(j->file.data, j->file.size, &info, NULL) != QIM_OK || !info.clean) ++j->faults;
  }
  free(rgba);
  free(indices);
  free(file);
  return NULL;
}

static void check_threads(const char *sample) {
  /* An enumerator is a constant expression in C, so the arrays below have a fixed size; a const
     int would make them variable-length. */
  enum { kThreads = 8 };
  pthread_t threads[kThreads];
  job jobs[kThreads];
  buffer file = read_path(sample);
  uint8_t *rgba = malloc(4 * QIM_PIXELS), *indices = malloc(QIM_PIXELS), *encoded = malloc(QIM_MAX_ENCODED_BYTES);
  uint8_t palette[QIM_PALETTE_BYTES];
  size_t written = 0;
  int t;
  /* The reference results are finished before the first thread starts, so the workers can read
     them without a lock. */
  CHECK(qim_decode_rgba(file.data, file.size, rgba, NULL) == QIM_OK, "threads: reference decode");
  CHECK(qim_decode(file.data, file.size, indices, palette, NULL) == QIM_OK &&
            qim_encode(indices, palette, encoded, QIM_MAX_ENCODED_BYTES, &written, NULL) == QIM_OK,
        "threads: reference encode");
  for (t = 0; t < kThreads; ++t) {
    /* This copies the struct but not the bytes: the eight jobs point to the same data, which is
       freed once, after the last join. */
    jobs[t].file = file;
    jobs[t].want_rgba = rgba;
    jobs[t].want_encoded = encoded;
    jobs[t].want_encoded_size = written;
    jobs[t].faults = 0;
    CHECK(pthread_create(&threads[t], NULL, work, &jobs[t]) == 0, "pthread_create");
  }
  for (t = 0; t < kThreads; ++t) {
    /* After the join the thread's count is final and can be read here, and the main thread alone
       reports it through CHECK. */
    pthread_join(threads[t], NULL);
    CHECK(jobs[t].faults == 0, "thread %d: %d results differ from one thread's", t, jobs[t].faults);
  }
  free(file.data);
  free(rgba);
  free(indices);
  free(encoded);
}

int main(int argc, char **argv) {
  int i;
  char folder[1024], command[1100];
  /* Status 2 means that the checks could not run, for want of arguments or of a scratch folder; 1
     is kept for failed checks. */
  if (argc < 3) {
    fprintf(stderr, "usage: %s QIM_TOOL SAMPLE.qim...\n", argv[0]);
    return 2;
  }
  tool = argv[1];
  /* mkdtemp replaces the six X in place and returns folder itself, so scratch points into this
     array and is valid only while main runs. */
  snprintf(folder, sizeof folder, "%s/libqim-test-XXXXXX", getenv("TMPDIR") != NULL ? getenv("TMPDIR") : "/tmp");
  scratch = mkdtemp(folder);
  if (scratch == NULL) {
    perror("mkdtemp");
    return 2;
  }
  for (i = 2; i < argc; ++i) {
    check_decode(argv[i]);
    check_export(argv[i]);
  }
  check_round_trip();
  /* Only the first sample is used here and for the threads. It must be a complete file without
     trailing bytes, because both expect it to inspect as clean. */
  check_inspect(argv[2]);
  check_errors();
  check_threads(argv[2]);
  snprintf(command, sizeof command, "rm -rf '%s'", scratch);
  if (system(command) != 0) fprintf(stderr, "cannot remove %s\n", scratch);
  if (failures > 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("libqim: all checks passed (version %s)\n", qim_version());
  return 0;
}
