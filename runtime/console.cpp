// The console's text side: modes, the text grid, printing, line input, palette statements, the key test
// and the end of the program.
#include "runtime/console.h"

#include <algorithm>
#include <cassert>

#include "pc/bios/data.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/video.h"
#include "pc/dos/calls.h"
#include "pc/dos/kernel.h"
#include "pc/hw/font.h"
#include "pc/hw/vga.h"

namespace qim::runtime {

using namespace qim::pc;

namespace {

// The screen as the adapter has it.
constexpr int kGraphicsRows = Vga::kGraphicsTextRows;
constexpr int kTextRows = Vga::kTextRows;
constexpr int kCellHeight = Vga::kCellHeight;
constexpr int kBytesPerRow = Vga::kBytesPerRow;
constexpr int kGraphicsColour = 15;
constexpr int kTextColour = 7;
constexpr size_t kMaxLineChars = 255;

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kEnter = 0x0D;

// DAC registers 0 to 15 after a reset: the 16 colours of a colour text screen.
constexpr std::array<uint8_t, 48> kDefaultColours = {
    0,  0,  0,  0,  0,  42, 0,  42, 0,  0,  42, 42, 42, 0,  0,  42, 0,  42, 42, 21, 0,  42, 42, 42,
    21, 21, 21, 21, 21, 63, 21, 63, 21, 21, 63, 63, 63, 21, 21, 63, 21, 63, 63, 63, 21, 63, 63, 63,
};

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

enum class IntegerItem { Ok, NotANumber, Overflow };

// An INPUT item for a 16-bit integer: blanks, an optional sign, digits, blanks. An empty item is 0.
IntegerItem parse_integer(std::string_view line, int16_t& out) {
  std::string_view s = trim_blanks(line);
  out = 0;
  if (s.empty()) return IntegerItem::Ok;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return IntegerItem::NotANumber;
  int32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return IntegerItem::NotANumber;
    // Saturates well above the range so that long digit strings cannot overflow the accumulator.
    value = std::min<int32_t>(value * 10 + (c - '0'), 1'000'000);
  }
  if (negative) value = -value;
  if (value < -32768 || value > 32767) return IntegerItem::Overflow;
  out = static_cast<int16_t>(value);
  return IntegerItem::Ok;
}

}  // namespace

Console::Console(Machine& m, uint16_t psp_segment, FarPtr data) : m_(m), psp_(psp_segment), data_(data) {
  // A program starts in whatever mode and at whatever cursor position the BIOS left.
  const uint8_t bios_mode = m_.read8(bda::kSegment, bda::kVideoMode);
  if (bios_mode == 0x12) {
    mode_ = ScreenMode::Graphics;
    rows_ = kGraphicsRows;
    color_ = kGraphicsColour;
  }
  const uint16_t cursor = m_.read16(bda::kSegment, bda::kCursorPositions);
  row_ = std::clamp((cursor >> 8) + 1, 1, rows_);
  column_ = std::clamp((cursor & 0xFF) + 1, 1, kColumns);
}

Console::Console(Process& process, uint16_t data_offset)
    : Console(process.machine(), process.psp_segment(), FarPtr{process.data_segment(), data_offset}) {}

// ---- modes and the text grid ------------------------------------------------------------------------

void Console::screen(ScreenMode mode) {
  if (mode == ScreenMode::Graphics) {
    set_video_mode(m_, kVideoModeGraphics);
    palette_reset();
    rows_ = kGraphicsRows;
    color_ = kGraphicsColour;
  } else {
    set_video_mode(m_, kVideoModeText);
    rows_ = kTextRows;
    color_ = kTextColour;
  }
  mode_ = mode;
  row_ = 1;
  column_ = 1;
  sync_cursor();
}

void Console::cls() {
  // A scroll of the whole grid by 0 rows clears it: colour 0 in mode 12h, blanks in text mode.
  pc::scroll_up(m_, 0, mode_ == ScreenMode::Graphics ? 0 : static_cast<uint8_t>(color_), whole_grid());
  row_ = 1;
  column_ = 1;
  sync_cursor();
}

void Console::color(int c) {
  if (c < 0 || c > 15) runtime_error(RunError::IllegalFunctionCall);
  color_ = c;
}

void Console::locate(int row, int column) {
  if (row < 1 || row > rows_ || column < 1 || column > kColumns) runtime_error(RunError::IllegalFunctionCall);
  row_ = row;
  column_ = column;
  sync_cursor();
}

void Console::sync_cursor() {
  set_cursor(m_, static_cast<uint8_t>(row_ - 1), static_cast<uint8_t>(std::min(column_, kColumns) - 1));
}

void Console::scroll_up() {
  pc::scroll_up(m_, 1, 0, whole_grid());  // the freed row in colour 0
}

TextWindow Console::whole_grid() const {
  return TextWindow{0, 0, static_cast<uint8_t>(rows_ - 1), static_cast<uint8_t>(kColumns - 1)};
}

void Console::newline() {
  if (mode_ == ScreenMode::Text) {
    // Through the BIOS teletype, so that the text written in text mode reaches the host with its line
    // breaks; on the last row its line feed scrolls the screen.
    sync_cursor();
    for (const uint8_t code : {uint8_t{0x0D}, uint8_t{0x0A}})
      teletype(m_, code, static_cast<uint8_t>(color_));
    column_ = 1;
    row_ = std::min(row_ + 1, rows_);
    return;
  }
  column_ = 1;
  if (row_ < rows_) {
    ++row_;
  } else {
    scroll_up();
  }
}

void Console::wrap() {
  if (mode_ == ScreenMode::Graphics) {
    newline();
    return;
  }
  // A text-mode row that is full goes on at the start of the next one without the teletype: the host
  // sees only the text's own line breaks, so a long line reaches it whole.
  column_ = 1;
  if (row_ < rows_) {
    ++row_;
    return;
  }
  pc::scroll_up(m_, 1, static_cast<uint8_t>(color_), whole_grid());  // the freed row as cls leaves it
}

void Console::put_cells(std::string_view run) {
  assert(column_ >= 1 && column_ - 1 + static_cast<int>(run.size()) <= kColumns);
  if (run.empty()) return;
  const size_t n = run.size();
  if (mode_ == ScreenMode::Text) {
    // Character by character through the BIOS, which puts them into B800h and shows them to the host.
    for (size_t i = 0; i < n; ++i) {
      set_cursor(m_, static_cast<uint8_t>(row_ - 1), static_cast<uint8_t>(column_ - 1 + static_cast<int>(i)));
      write_char_attribute(m_, static_cast<uint8_t>(run[i]), static_cast<uint8_t>(color_), 1);
    }
    return;
  }
  // A cell's pixels are the glyph in the planes of the text colour and 0 in the others: the text
  // colour over colour 0, whatever was on the screen.
  const uint8_t fg_planes = static_cast<uint8_t>(color_ & 0x0F);
  const uint8_t bg_planes = static_cast<uint8_t>(~color_ & 0x0F);
  const uint16_t first = static_cast<uint16_t>((row_ - 1) * kCellHeight * kBytesPerRow + column_ - 1);
  const Font& font = Font::cp437();
  vga_write_path();
  if (fg_planes != 0) {
    vga_map_mask(fg_planes);
    std::vector<uint8_t> line(n);
    for (int y = 0; y < kCellHeight; ++y) {
      for (size_t i = 0; i < n; ++i) line[i] = font.glyph(static_cast<uint8_t>(run[i]))[y];
      m_.write_block(pc::Vga::kVideoSegment, static_cast<uint16_t>(first + y * kBytesPerRow), line);
    }
  }
  if (bg_planes != 0) {
    vga_map_mask(bg_planes);
    for (int y = 0; y < kCellHeight; ++y) {
      m_.fill(pc::Vga::kVideoSegment, static_cast<uint16_t>(first + y * kBytesPerRow), 0,
              static_cast<uint32_t>(n));
    }
  }
  vga_leave();
}

void Console::print(std::string_view text, bool line_break) {
  while (!text.empty()) {
    if (column_ > kColumns) wrap();
    const size_t room = static_cast<size_t>(kColumns - column_ + 1);
    const std::string_view run = text.substr(0, room);
    put_cells(run);
    column_ += static_cast<int>(run.size());
    text.remove_prefix(run.size());
  }
  if (line_break) newline();
  sync_cursor();
}

void Console::print_repeated(int count, uint8_t code, bool line_break) {
  if (count < 0) runtime_error(RunError::IllegalFunctionCall);
  print(std::string(static_cast<size_t>(count), static_cast<char>(code)), line_break);
}

// ---- line input ---------------------------------------------------------------------------------------

void Console::erase_previous() {
  if (column_ > 1) {
    --column_;
  } else if (row_ > 1) {
    --row_;
    column_ = kColumns;
  } else {
    return;
  }
  put_cells(" ");
}

std::string Console::read_line() {
  std::string line;
  for (;;) {
    const uint16_t key = pc::take_key(m_);
    const auto ch = static_cast<uint8_t>(key);
    if (ch == kEnter) {
      newline();
      sync_cursor();
      return line;
    }
    if (ch == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        erase_previous();
        sync_cursor();
      }
      continue;
    }
    const bool printable = ch >= 0x20 && ch != 0x7F;
    if (printable && line.size() < kMaxLineChars) {
      line.push_back(static_cast<char>(ch));
      print(line.substr(line.size() - 1), false);
    }
  }
}

std::string Console::input_text(std::string_view prompt) {
  for (;;) {
    print(prompt, false);
    const std::string line = read_line();
    if (line.find(',') == std::string::npos) return std::string(trim_blanks(line));
    print("Redo from start");
  }
}

int16_t Console::input_integer(std::string_view prompt) {
  for (;;) {
    print(prompt, false);
    const std::string line = read_line();
    int16_t value = 0;
    const IntegerItem item =
        line.find(',') == std::string::npos ? parse_integer(line, value) : IntegerItem::NotANumber;
    if (item == IntegerItem::Ok) return value;
    if (item == IntegerItem::Overflow) print("Overflow");
    print("Redo from start");
  }
}

// ---- palette ------------------------------------------------------------------------------------------

void Console::palette_set(int entry, int32_t value) {
  const uint8_t red = static_cast<uint8_t>(value);
  const uint8_t green = static_cast<uint8_t>(value >> 8);
  const uint8_t blue = static_cast<uint8_t>(value >> 16);
  if (entry < 0 || entry > 15 || value < 0 || value > 0x3F3F3F || red > 63 || green > 63 || blue > 63) {
    runtime_error(RunError::IllegalFunctionCall);
  }
  set_dac_register(m_, static_cast<uint16_t>(entry), red, green, blue);
}

void Console::palette_reset() {
  set_dac_register(m_, 16, 0, 0, 0);  // DAC register 16, the overscan colour below, black

  std::array<uint8_t, 17> attributes{};
  for (uint8_t i = 0; i < 16; ++i) attributes[i] = i;
  attributes[16] = 0x10;
  m_.write_block(data_.seg, data_at(kAttributeTableOffset).off, attributes);
  set_palette_registers(m_, data_at(kAttributeTableOffset));

  m_.write_block(data_.seg, data_at(kDefaultColoursOffset).off, kDefaultColours);
  set_dac_block(m_, 0, 16, data_at(kDefaultColoursOffset));
}

void Console::palette_grey(int first, int count) {
  if (first < 0 || count < 0 || first + count > 256) runtime_error(RunError::IllegalFunctionCall);
  grey_dac_registers(m_, static_cast<uint16_t>(first), static_cast<uint16_t>(count));
}

// ---- keyboard -----------------------------------------------------------------------------------------

std::string Console::inkey() {
  if (!pc::test_key(m_)) return {};
  const uint16_t key = pc::take_key(m_);
  const auto character = static_cast<char>(key & 0xFF);
  if (character == '\0') return std::string{'\0', static_cast<char>(key >> 8)};
  return std::string(1, character);
}

// ---- program end --------------------------------------------------------------------------------------

void Console::end_program(uint8_t exit_code) {
  close_all();
  pc::end_program(m_, exit_code);
  throw MachineFault("the program's end (INT 21h 4Ch) returned to it");
}

void Console::runtime_error(int code) {
  if (column_ != 1) newline();
  const std::string report = "Error " + std::to_string(code) + " occurred";
  print(report);
  if (pc::MachineHost* host = m_.host(); host != nullptr) host->on_error_report(report);
  close_all();
  pc::end_program(m_, static_cast<uint8_t>(code >= 1 && code <= 255 ? code : 255));
  throw MachineFault("the program's end (INT 21h 4Ch) returned to it");
}

}  // namespace qim::runtime
