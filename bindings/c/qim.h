/* libqim: QIM pictures for any program that can call C.
 *
 * A QIM file is one picture of the VGA's 640x480 16-colour mode: the 16 DAC colours (6 bits a channel,
 * 0..63) and four bit planes under a word-run code. libqim gives it to you as
 *
 *   indices   640 x 480 bytes, one colour number 0..15 a pixel, rows top to bottom (QIM_PIXELS)
 *   palette   48 bytes, 16 x (red, green, blue), 6-bit values 0..63, colour 0 first (QIM_PALETTE_BYTES)
 *   rgba      640 x 480 x 4 bytes, 8 bits a channel, alpha 255: the picture as the screen shows it,
 *             each 6-bit value v shown as (v << 2) | (v >> 4), the same pixels `qim topng` writes
 *
 * and writes QIM, PNG, PPM and PCX files as the `qim` tool does. It is a C99 interface: plain structs,
 * no global state, every function safe to call from several threads at once (on different outputs).
 *
 * Errors: every function returns a qim_status, QIM_OK (0) on success. Where it takes a qim_error, that
 * gets the status and a message for the user ("truncated plane 2", "pictures.qim: No such file or
 * directory"); pass NULL if you want the status alone. qim_status_name() names a status.
 *
 *   uint8_t indices[QIM_PIXELS], palette[QIM_PALETTE_BYTES];
 *   qim_error error;
 *   if (qim_read_file("PICTURE.qim", indices, palette, &error) != QIM_OK)
 *     fprintf(stderr, "%s\n", error.message);
 *
 * Link with `pkg-config --cflags --libs qim`. */
#ifndef QIM_H
#define QIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What libqim exports: these functions alone (its version script hides everything else). */
#if defined(__GNUC__)
#define QIM_API __attribute__((visibility("default")))
#else
#define QIM_API
#endif

#define QIM_VERSION_MAJOR 1
#define QIM_VERSION_MINOR 0
#define QIM_VERSION_PATCH 0

#define QIM_WIDTH 640
#define QIM_HEIGHT 480
#define QIM_PIXELS (QIM_WIDTH * QIM_HEIGHT)
#define QIM_COLOURS 16
#define QIM_PALETTE_BYTES 48
#define QIM_PLANES 4
/* The longest QIM file qim_encode writes: enough for any picture. */
#define QIM_MAX_ENCODED_BYTES 153664

typedef enum qim_status {
  QIM_OK = 0,
  QIM_ERROR_ARGUMENT = 1,         /* a NULL pointer, a colour number above 15, a palette value above 63 */
  QIM_ERROR_TRUNCATED = 2,        /* the QIM file ends before its fourth plane record does */
  QIM_ERROR_NOT_QIM = 3,          /* the bytes are another kind of picture (PNG, GIF, PCX, BMP, netpbm) */
  QIM_ERROR_FORMAT = 4,           /* a PNG, PPM or PCX input that cannot become a QIM picture */
  QIM_ERROR_TOO_LARGE = 5,        /* an input longer than any file of its kind */
  QIM_ERROR_IO = 6,               /* a file could not be read or written */
  QIM_ERROR_NO_MEMORY = 7,        /* an allocation failed */
  QIM_ERROR_BUFFER_TOO_SMALL = 8, /* an output buffer below the size the function needs */
  QIM_ERROR_INTERNAL = 9          /* a library under libqim refused where it must not */
} qim_status;

typedef struct qim_error {
  qim_status code;
  char message[256]; /* one line, no newline; empty on success */
} qim_error;

/* "1.0.0" */
QIM_API const char* qim_version(void);
/* A stable name for a status: "ok", "argument", "truncated", "not-qim", ...; "unknown" otherwise. */
QIM_API const char* qim_status_name(qim_status status);

/* ---- reading ----------------------------------------------------------------------------------- */

/* Decodes the QIM file in `data` into colour numbers and its 6-bit palette. A file cut short inside a
 * record is refused (QIM_ERROR_TRUNCATED); what the reader's rule allows is taken as the screen would
 * show it: runs past the end of a plane are dropped, bytes after the fourth record ignored. */
QIM_API qim_status qim_decode(const uint8_t* data, size_t size, uint8_t* indices, uint8_t* palette,
                              qim_error* error);
/* The same as 8-bit RGBA, QIM_PIXELS * 4 bytes. */
QIM_API qim_status qim_decode_rgba(const uint8_t* data, size_t size, uint8_t* rgba, qim_error* error);
/* The same, from a file (at most as many bytes as a QIM file can have are read). */
QIM_API qim_status qim_read_file(const char* path, uint8_t* indices, uint8_t* palette, qim_error* error);
QIM_API qim_status qim_read_file_rgba(const char* path, uint8_t* rgba, qim_error* error);

/* The 16 colours as the screen shows them: 48 8-bit values from 48 6-bit ones (each masked to 6 bits),
 * and back (the two low bits dropped, as the DAC keeps an 8-bit value). */
QIM_API void qim_palette_to_rgb8(const uint8_t* palette, uint8_t* rgb8);
QIM_API void qim_palette_from_rgb8(const uint8_t* rgb8, uint8_t* palette);

/* ---- what `qim info` says ---------------------------------------------------------------------- */

typedef struct qim_record_info {
  uint64_t offset; /* file offset of the record's first word */
  uint64_t words;  /* code words, end marker included (those present, on a cut record) */
  uint64_t literals;
  uint64_t zero_runs;      /* 16009 markers */
  uint64_t ones_runs;      /* 16008 markers */
  uint64_t zero_run_words; /* plane words the zero runs give */
  uint64_t ones_run_words;
  uint64_t words_given; /* literals plus run counts; above 19200 the record overflows */
  int complete;         /* 1: ended by its end marker */
} qim_record_info;

typedef struct qim_info {
  uint64_t size;              /* file bytes */
  int clean;                  /* 1: four records, none overflowing, nothing after them */
  int planes_complete;        /* 0..4 */
  unsigned overflowed_planes; /* bit p set: plane p's record gives more than 19200 words */
  uint64_t trailing_bytes;    /* after the fourth end marker */
  int record_count;           /* records the file starts, 0..4 */
  qim_record_info records[QIM_PLANES];
  uint8_t palette[QIM_PALETTE_BYTES]; /* missing bytes are 0 */
  /* The line `qim info` prints after the file's name: "153612 bytes, complete", "1000 bytes,
   * truncated plane 0", "is a PNG picture, not QIM: use qim frompng" follows the size likewise. */
  char summary[256];
} qim_info;

/* Describes any bytes, QIM or not: a damaged file is described, not refused (QIM_OK, clean 0). */
QIM_API qim_status qim_inspect(const uint8_t* data, size_t size, qim_info* info, qim_error* error);
QIM_API qim_status qim_inspect_file(const char* path, qim_info* info, qim_error* error);

/* ---- writing ----------------------------------------------------------------------------------- */

/* Encodes colour numbers and a 6-bit palette as a QIM file into `out` (at least QIM_MAX_ENCODED_BYTES
 * bytes, else QIM_ERROR_BUFFER_TOO_SMALL); `*written` gets its length. The file shows exactly the
 * picture given. QIM has no escape for three plane words; should the picture make one, its colours are
 * numbered anew (palette and indices alike, the same picture on the screen), as `qim` does. */
QIM_API qim_status qim_encode(const uint8_t* indices, const uint8_t* palette, uint8_t* out, size_t capacity,
                              size_t* written, qim_error* error);
/* The same into a file: written whole under a temporary name, then renamed onto `path` (replacing a
 * file there), so that no half-written file is ever left. */
QIM_API qim_status qim_write_file(const char* path, const uint8_t* indices, const uint8_t* palette,
                                  qim_error* error);

typedef enum qim_format {
  QIM_FORMAT_QIM = 0,
  QIM_FORMAT_PNG = 1, /* 4-bit palette PNG, the screen's 8-bit colours: `qim topng` */
  QIM_FORMAT_PPM = 2, /* P6, maxval 255: `qim toppm` */
  QIM_FORMAT_PCX = 3  /* 640x480 four-plane PCX, as PCX2QIM reads it: `qim topcx` */
} qim_format;

/* The picture as a file of `format`, in memory that libqim allocates: free it with qim_free. */
QIM_API qim_status qim_export(const uint8_t* indices, const uint8_t* palette, qim_format format,
                              uint8_t** out, size_t* size, qim_error* error);
QIM_API void qim_free(void* memory);

/* ---- other pictures to QIM: `qim frompng`, `fromppm`, `frompcx` -------------------------------- */

typedef enum qim_geometry {
  QIM_GEOMETRY_EXACT = 0, /* 640x480 of at most 16 colours only (with `quantize`: more colours too) */
  QIM_GEOMETRY_FIT = 1,   /* scaled to fit inside 640x480, centred on the border colour: --fit */
  QIM_GEOMETRY_FILL = 2   /* scaled to cover 640x480, the overhang cut off evenly: --fill */
} qim_geometry;

/* All zero is the tool's default: exact, dithered, black border. */
typedef struct qim_convert_options {
  qim_geometry geometry;
  int quantize;      /* --quantize: a 640x480 picture of more than 16 colours is reduced to 16 */
  int no_dither;     /* --no-dither: each pixel the nearest of the 16 colours */
  uint8_t border[3]; /* --border for QIM_GEOMETRY_FIT, 8-bit RGB */
} qim_convert_options;

/* A picture of 8-bit RGB, `width` x `height`, 3 bytes a pixel, rows `stride` bytes apart (0: width * 3),
 * made a QIM picture by `options` (NULL: the defaults). A picture of other dimensions or more than 16
 * colours without fit, fill or quantize is refused with QIM_ERROR_FORMAT and a message that says why. */
QIM_API qim_status qim_from_rgb(const uint8_t* rgb, int width, int height, size_t stride,
                                const qim_convert_options* options, uint8_t* indices, uint8_t* palette,
                                qim_error* error);
/* A PNG, PPM/PGM/PBM, PCX or QIM file, told apart by its first bytes, as the `qim` command for its kind
 * converts it (a PCX file as PCX2QIM does). `name` names the input in messages (NULL: "input"). */
QIM_API qim_status qim_import(const uint8_t* data, size_t size, const char* name,
                              const qim_convert_options* options, uint8_t* indices, uint8_t* palette,
                              qim_error* error);
QIM_API qim_status qim_import_file(const char* path, const qim_convert_options* options, uint8_t* indices,
                                   uint8_t* palette, qim_error* error);

#ifdef __cplusplus
}
#endif

#endif /* QIM_H */
