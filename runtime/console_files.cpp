// The console's DOS side: the directory listing, the command tail and binary file access.
//
// Binary reads go through a read-ahead buffer of kTransferBytes, as a runtime's file buffer does: one
// DOS read serves many single-byte reads. Setting the position empties it.
#include <algorithm>
#include <string>

#include "pc/dos/kernel.h"
#include "runtime/console.h"

namespace qim::runtime {

using namespace qim::pc;

namespace {

// DOS error codes that the console tells apart.
constexpr uint16_t kDosFileNotFound = 0x02;
constexpr uint16_t kDosPathNotFound = 0x03;
constexpr uint16_t kDosTooManyOpenFiles = 0x04;
constexpr uint16_t kDosAccessDenied = 0x05;
constexpr uint16_t kDosNoMoreFiles = 0x12;

constexpr uint16_t kAttrDirectory = 0x10;

constexpr uint8_t kCarriageReturn = 0x0D;

constexpr int kCellChars = 18;

struct Entry {
  std::string name;
  bool directory{false};
};

// One listing cell: the base name in 8 characters, the dot and extension in 4, then "<DIR> " or blanks.
// The entries "." and ".." are all base name.
std::string cell_text(const Entry& e) {
  std::string cell(kCellChars, ' ');
  const std::string_view name = e.name;
  std::string_view base = name;
  std::string_view ext;
  const bool dotted = name != "." && name != "..";
  if (const size_t dot = name.find('.'); dotted && dot != std::string_view::npos) {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
  base = base.substr(0, 8);
  ext = ext.substr(0, 3);
  std::copy(base.begin(), base.end(), cell.begin());
  if (dotted) {
    cell[8] = '.';
    std::copy(ext.begin(), ext.end(), cell.begin() + 9);
  }
  if (e.directory) {
    const std::string_view dir_mark = "<DIR>";
    std::copy(dir_mark.begin(), dir_mark.end(), cell.begin() + 12);
  }
  return cell;
}

}  // namespace

// ---- directory listing --------------------------------------------------------------------------------

void Console::files(std::string_view pattern, FilesOnNoMatch on_no_match) {
  Regs r;
  r.ax = 0x1900;
  const char drive = static_cast<char>('A' + int21(r).al());

  r = Regs{};
  r.ax = 0x4700;
  r.dx = 0;  // the current drive
  r.ds = data_.seg;
  r.si = data_at(kDirectoryOffset).off;
  r = int21(r);
  if (r.carry()) dos_failure(r.ax);
  const std::string directory = m_.read_asciiz(data_.seg, data_at(kDirectoryOffset).off, 64);

  // The search runs in the console's own DTA; the program's comes back afterwards.
  r = Regs{};
  r.ax = 0x2F00;
  const FarPtr program_dta = int21(r).es_bx();
  r = Regs{};
  r.ax = 0x1A00;
  r.ds = data_.seg;
  r.dx = data_at(kDtaOffset).off;
  int21(r);

  const uint16_t name_offset = put_name(pattern.empty() ? std::string_view("*.*") : pattern);
  std::vector<Entry> entries;
  r = Regs{};
  r.ax = 0x4E00;
  r.cx = kAttrDirectory;
  r.ds = data_.seg;
  r.dx = name_offset;
  r = int21(r);
  const uint16_t search_error = r.carry() ? r.ax : 0;
  while (!r.carry()) {
    const FarPtr dta = data_at(kDtaOffset);
    Entry e;
    e.name = m_.read_asciiz(dta.seg, static_cast<uint16_t>(dta.off + dta::kName), dta::kNameBytes);
    e.directory = (m_.read8(dta.seg, static_cast<uint16_t>(dta.off + dta::kAttribute)) & kAttrDirectory) != 0;
    entries.push_back(std::move(e));
    r = Regs{};
    r.ax = 0x4F00;
    r = int21(r);
  }

  r = Regs{};
  r.ax = 0x1A00;
  r.ds = program_dta.seg;
  r.dx = program_dta.off;
  int21(r);

  if (entries.empty()) {
    if (search_error == kDosPathNotFound) runtime_error(RunError::PathNotFound);
    if (search_error != kDosFileNotFound && search_error != kDosNoMoreFiles) dos_failure(search_error);
    if (on_no_match == FilesOnNoMatch::Error) runtime_error(RunError::FileNotFound);
  }

  print(std::string{drive, ':', '\\'} + directory);
  for (const Entry& e : entries) {
    print(cell_text(e), false);
    // A line ends as soon as the next cell would not fit: a full line of four leaves the cursor on the
    // next row, and the line break below then leaves that row empty.
    if (column_ + kCellChars - 1 > kColumns) newline();
  }
  newline();

  r = Regs{};
  r.ax = 0x3600;
  r.dx = 0;
  r = int21(r);
  const uint64_t free_bytes = r.ax == 0xFFFF ? 0 : uint64_t{r.ax} * r.bx * r.cx;
  std::string line(" ");
  line.append(std::to_string(free_bytes)).append(" Bytes free");
  print(line);
}

// ---- command tail -------------------------------------------------------------------------------------

std::string Console::command_tail() {
  const uint8_t length = std::min<uint8_t>(m_.read8(psp_, psp::kTailLength), 127);
  std::string tail;
  for (uint16_t i = 0; i < length; ++i) {
    const uint8_t c = m_.read8(psp_, static_cast<uint16_t>(psp::kTail + i));
    if (c == kCarriageReturn) break;
    if (tail.empty() && (c == ' ' || c == '\t')) continue;
    tail.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
  }
  return tail;
}

// ---- binary files -------------------------------------------------------------------------------------

uint16_t Console::put_name(std::string_view name) {
  if (name.empty() || name.size() >= kNameBytes || name.find('\0') != std::string_view::npos) {
    runtime_error(RunError::BadFileName);
  }
  const FarPtr at = data_at(kNameOffset);
  std::vector<uint8_t> bytes(name.begin(), name.end());
  bytes.push_back(0);
  m_.write_block(at.seg, at.off, bytes);
  return at.off;
}

void Console::dos_failure(uint16_t dos_code) {
  switch (dos_code) {
    case kDosFileNotFound:
      runtime_error(RunError::FileNotFound);
    case kDosPathNotFound:
      runtime_error(RunError::PathNotFound);
    case kDosTooManyOpenFiles:
      runtime_error(RunError::TooManyFiles);
    default:
      runtime_error(RunError::PathFileAccess);
  }
}

Console::OpenFile& Console::file(int file_number) {
  if (file_number < 1 || file_number > kMaxFileNumber || !files_[file_number].open) {
    runtime_error(RunError::BadFileNumber);
  }
  return files_[file_number];
}

void Console::open_binary(std::string_view name, int file_number) {
  if (file_number < 1 || file_number > kMaxFileNumber) runtime_error(RunError::BadFileNumber);
  if (files_[file_number].open) runtime_error(RunError::FileAlreadyOpen);
  const uint16_t name_offset = put_name(name);

  auto dos_open = [&](uint8_t access) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x3D00 | access);
    r.ds = data_.seg;
    r.dx = name_offset;
    return int21(r);
  };
  // Read and write if DOS allows it, else whatever access it grants.
  Regs r = dos_open(2);
  if (r.carry() && r.ax == kDosAccessDenied) r = dos_open(1);
  if (r.carry() && r.ax == kDosAccessDenied) r = dos_open(0);
  if (r.carry() && r.ax == kDosFileNotFound) {
    r = Regs{};
    r.ax = 0x3C00;
    r.cx = 0;
    r.ds = data_.seg;
    r.dx = name_offset;
    r = int21(r);
  }
  if (r.carry()) dos_failure(r.ax);
  OpenFile& f = files_[file_number];
  f = OpenFile{};
  f.open = true;
  f.handle = r.ax;
}

void Console::seek(int file_number, int32_t position) {
  OpenFile& f = file(file_number);
  if (position < 1) runtime_error(RunError::BadRecordNumber);
  const uint32_t offset = static_cast<uint32_t>(position - 1);
  Regs r;
  r.ax = 0x4200;
  r.bx = f.handle;
  r.cx = static_cast<uint16_t>(offset >> 16);
  r.dx = static_cast<uint16_t>(offset);
  r = int21(r);
  if (r.carry()) dos_failure(r.ax);
  f.buffer.clear();
  f.next = 0;
  f.at_eof = false;
}

uint8_t Console::get_byte(int file_number) {
  OpenFile& f = file(file_number);
  if (f.next >= f.buffer.size()) {
    const FarPtr transfer = data_at(kTransferOffset);
    Regs r;
    r.ax = 0x3F00;
    r.bx = f.handle;
    r.cx = kTransferBytes;
    r.ds = transfer.seg;
    r.dx = transfer.off;
    r = int21(r);
    if (r.carry()) dos_failure(r.ax);
    f.buffer.resize(std::min<uint16_t>(r.ax, kTransferBytes));
    f.next = 0;
    m_.read_block(transfer.seg, transfer.off, f.buffer);
    if (f.buffer.empty()) {
      f.at_eof = true;
      return 0;
    }
  }
  f.at_eof = false;
  return f.buffer[f.next++];
}

bool Console::eof(int file_number) {
  return file(file_number).at_eof;
}

void Console::close_all() {
  for (OpenFile& f : files_) {
    if (!f.open) continue;
    Regs r;
    r.ax = 0x3E00;
    r.bx = f.handle;
    f = OpenFile{};
    int21(r);
  }
}

}  // namespace qim::runtime
