// The screen console of the programs' language runtime: text in mode 12h and in text mode, line input,
// filled boxes, rectangle capture and put, the directory listing, the command tail, binary files,
// palette statements, the key test, program end and run-time errors.
//
// One Console belongs to one running program. It reaches the machine the way a runtime on a PC does:
// the video BIOS (INT 10h), the keyboard BIOS (INT 16h), DOS (INT 21h), and the VGA's ports and video
// memory at A000h. Resident handlers therefore see every call it makes. Its own
// data that DOS or the BIOS must reach (the search DTA, names, the palette tables, the read buffer) lives
// in a block of guest RAM handed to it by the program: kDataBytes bytes.
//
// Text
//   Cells are 8 x 16 pixels in mode 12h (80 x 30) and characters of B800h in text mode (80 x 25); rows
//   and columns count from 1. In mode 12h the console draws a character itself from the 8x16 font into
//   the planes, the glyph's pixels in the text colour and the rest of the cell in colour 0, as the
//   runtime's PRINT does: text written over a picture shows on black cells. In text mode a character
//   goes through INT 10h AH=09h with the text colour as its attribute (background black), and a line
//   break through the teletype (AH=0Eh CR LF), so the host sees the text with its line breaks.
//   Writing into column 80 leaves the cursor in a pending-wrap state: the next character goes to column 1
//   of the next row, a line break moves to the next row only once. So 80 characters at row 30 without a
//   line break do not scroll, and a line of 80 characters with a line break takes one row. In text mode
//   that move to the next row is no line break for the host: a long line reaches it in one piece.
//   A line break on the last row scrolls the whole screen up by one row: in mode 12h through INT 10h
//   AH=06h, the freed row colour 0; in text mode through the teletype's line feed.
//   The hardware cursor follows the text cursor (INT 10h AH=02h) so the BIOS and the text-mode cursor
//   agree with the console.
//
// Line input
//   The prompt is printed as it stands (no "? "). Keys come from INT 16h AH=10h (00h on a keyboard
//   without the enhanced functions; pc::take_key), in the older functions' form: printable characters
//   (20h-7Eh, 80h-FFh) are echoed, up to 255 of them; backspace erases the last one; Enter ends the line
//   and moves the cursor to the next row; other keys are ignored. A text item is the line with leading
//   and trailing blanks removed, as the runtime's INPUT does with an unquoted item; quotes have no
//   special meaning. A comma makes two items: "Redo from start" on its own line and the prompt again.
//   An integer item is an optional sign and digits with blanks around them; an empty line gives 0. A
//   non-number or a comma gives "Redo from start"; a number outside -32768..32767 gives "Overflow" on a
//   line of its own and then "Redo from start".
//
// Capture buffer (get_rect / put_rect)
//   word width in pixels, word height in rows, then for each row from the top, for planes 0 to 3, the
//   row's bits packed from the rectangle's left edge: (width + 7) / 8 bytes, bit 7 of the first byte
//   the leftmost pixel, unused low bits of the last byte 0. capture_bytes() gives the size.
//
// VGA state
//   Drawing sets the write path it needs (write mode 0, set/reset off, no rotation, bit mask FFh) and
//   leaves the mode-set state behind: map mask 0Fh and read map 0.
//
// Directory listing
//   The drive and current directory ("C:\", "C:\PICS"), then a cell of 18 characters per entry
//   (directories included): the base name in 8 characters, a dot and the extension in 4 ("NOEXT   .   "
//   for a name without one; "." and ".." fill the base name only), then "<DIR> " or 6 blanks. A line
//   ends as soon as the next cell would not fit into 80 columns, so four cells make a line; then a line
//   break (after a full line: an empty line) and " <free bytes> Bytes free". The program's DTA is kept.
//
// Binary files
//   Open tries read and write, then (access denied) write only, then read only; a missing file is
//   created empty. Reads go through a read-ahead buffer, one DOS read for many single-byte reads. The
//   end-of-file state is set by a read that finds no byte (which gives 0), and cleared by a read that
//   finds one and by setting the position.
//
// Run-time errors
//   Reported on a new line as "Error <n> occurred" (the number in decimal, without padding: "Error 5
//   occurred", "Error 53 occurred"); then every file is closed and the program ends through INT 21h 4Ch
//   with the error number as its exit code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/bios/video.h"
#include "pc/dos/kernel.h"
#include "pc/hw/machine.h"
#include "pc/hw/vga.h"

namespace qim::runtime {

using pc::FarPtr;
using pc::Machine;
using pc::Process;
using pc::Regs;

enum class RunError : uint8_t {
  IllegalFunctionCall = 5,
  BadFileNumber = 52,
  FileNotFound = 53,
  FileAlreadyOpen = 55,
  DiskFull = 61,
  BadRecordNumber = 63,
  BadFileName = 64,
  TooManyFiles = 67,
  PathFileAccess = 75,
  PathNotFound = 76,
};

enum class ScreenMode : uint8_t {
  Text,      // BIOS mode 03h, 80 x 25
  Graphics,  // BIOS mode 12h, 640 x 480, 16 colours, 80 x 30 text cells
};

// What a directory listing does when nothing matches: the runtime's error 53, or the listing without
// entries (the directory line, the line break that ends the entries, the free-bytes line).
enum class FilesOnNoMatch : uint8_t { Error, ListEmpty };

class Console {
 public:
  static constexpr uint16_t kDataBytes = 0x400;
  static constexpr int kColumns = pc::Vga::kTextColumns;
  static constexpr int kMaxFileNumber = 255;

  // psp_segment: the program's PSP (command tail); data: kDataBytes of guest RAM owned by the program.
  // The console starts in the mode, with the cursor, that the BIOS data area shows.
  Console(Machine& m, uint16_t psp_segment, FarPtr data);
  // A running program's console, its data at data_offset of the program's data segment (the program's
  // image must hold kDataBytes there).
  Console(Process& process, uint16_t data_offset);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // ---- screen and text ----------------------------------------------------------------------------
  // Graphics: mode 12h, then the default palette; text colour 15. Text: mode 03h; text colour 7. Both
  // put the cursor at row 1, column 1.
  void screen(ScreenMode mode);
  ScreenMode mode() const { return mode_; }
  int rows() const { return rows_; }
  // Graphics: the whole screen to colour 0, palette untouched. Text: blanks. Cursor to row 1, column 1.
  void cls();
  void color(int c);  // 0-15, else error 5
  int text_color() const { return color_; }
  void locate(int row, int column);  // outside the grid: error 5
  int cursor_row() const { return row_; }
  // 81 while a wrap is pending after column 80.
  int cursor_column() const { return column_; }
  // Text in code page 437 bytes.
  void print(std::string_view text, bool newline = true);
  void print_repeated(int count, uint8_t code, bool newline = true);

  // ---- line input ---------------------------------------------------------------------------------
  std::string input_text(std::string_view prompt);
  int16_t input_integer(std::string_view prompt);

  // ---- drawing (mode 12h) -------------------------------------------------------------------------
  // Both corners included, in either order; clipped to the screen. Colour 0-15, else error 5.
  void box_filled(int x1, int y1, int x2, int y2, int c);
  static uint32_t capture_bytes(int width, int height);
  // Corners in either order, all on the screen, and a buffer of at least capture_bytes(): else error 5.
  void get_rect(int x1, int y1, int x2, int y2, FarPtr buffer, uint32_t buffer_bytes);
  // The buffer's rectangle with its top-left corner at (x, y), replacing the pixels in all planes; a
  // rectangle that does not lie wholly on the screen is error 5.
  void put_rect(int x, int y, FarPtr buffer);

  // ---- DOS ----------------------------------------------------------------------------------------
  void files(std::string_view pattern, FilesOnNoMatch on_no_match = FilesOnNoMatch::Error);
  std::string command_tail();

  // Binary files, numbered 1 to 255 as the runtime's #1.
  void open_binary(std::string_view name, int file_number);
  void seek(int file_number, int32_t position);  // 1-based; below 1 is error 63
  uint8_t get_byte(int file_number);
  bool eof(int file_number);
  void close_all();

  // ---- palette ------------------------------------------------------------------------------------
  // value = 65536 x blue + 256 x green + red, each 0-63; entry 0-15. Anything else is error 5.
  void palette_set(int entry, int32_t value);
  void palette_reset();
  void palette_grey(int first, int count);

  // ---- keyboard -----------------------------------------------------------------------------------
  // Never waits: "" when no key waits, one character, or "\0" and the scan code for a key without one.
  // Every key of an enhanced keyboard counts (pc::test_key, pc::take_key): F11 is "\0\x85", Ctrl+Up
  // "\0\x8D", a grey key the scan code of its keypad twin.
  std::string inkey();

  // ---- program end --------------------------------------------------------------------------------
  // Closes every file and ends the program through INT 21h 4Ch with `exit_code`.
  [[noreturn]] void end_program(uint8_t exit_code = 0);
  [[noreturn]] void runtime_error(RunError error) { runtime_error(static_cast<int>(error)); }
  [[noreturn]] void runtime_error(int code);

 private:
  struct OpenFile {
    bool open{false};
    uint16_t handle{0};
    bool at_eof{false};
    std::vector<uint8_t> buffer;  // bytes read ahead from DOS
    size_t next{0};               // next unread byte of buffer
  };

  // Offsets in the data block.
  static constexpr uint16_t kDtaOffset = 0x000;   // 43 bytes of search DTA
  static constexpr uint16_t kNameOffset = 0x040;  // 128 bytes: ASCIIZ name or pattern
  static constexpr uint16_t kNameBytes = 0x80;
  static constexpr uint16_t kDirectoryOffset = 0x0C0;       // 64 bytes: current directory
  static constexpr uint16_t kAttributeTableOffset = 0x100;  // 17 bytes
  static constexpr uint16_t kDefaultColoursOffset = 0x120;  // 48 bytes
  static constexpr uint16_t kTransferOffset = 0x200;        // read buffer
  static constexpr uint16_t kTransferBytes = 0x200;

  FarPtr data_at(uint16_t offset) const { return {data_.seg, static_cast<uint16_t>(data_.off + offset)}; }
  pc::TextWindow whole_grid() const;  // the grid of the mode, for the scroll calls

  // text
  void newline();
  void wrap();  // the cursor past column 80 moves on to the next row
  void scroll_up();
  void put_cells(std::string_view run);  // on the cursor's row, from the cursor, no wrap
  void sync_cursor();
  void erase_previous();
  std::string read_line();
  void print_free_bytes(uint32_t bytes);

  // VGA
  void vga_write_path();
  void vga_map_mask(uint8_t mask);
  void vga_read_map(uint8_t plane);
  void vga_leave();
  bool on_screen(int x, int y) const;

  // files
  OpenFile& file(int file_number);
  uint16_t put_name(std::string_view name);
  [[noreturn]] void dos_failure(uint16_t dos_code);

  Machine& m_;
  uint16_t psp_;
  FarPtr data_;
  ScreenMode mode_{ScreenMode::Text};
  int rows_{25};
  int row_{1};
  int column_{1};
  int color_{7};
  std::array<OpenFile, kMaxFileNumber + 1> files_{};
};

}  // namespace qim::runtime
