// The console's DOS side: the directory listing, the command tail and binary file access.
//
// Binary reads go through a read-ahead buffer of kTransferBytes, as a runtime's file buffer does: one
// DOS read serves many single-byte reads. Setting the position empties it.
#include <algorithm>
#include <string>

#include "pc/dos/calls.h"
#include "pc/dos/kernel.h"
#include "runtime/console.h"

namespace qim::runtime {

using namespace qim::pc;

namespace {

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
  // "." and ".." must skip the split: their first character is a dot, so the base would come out
  // empty.
  const bool dotted = name != "." && name != "..";
  // The split is at the first dot: "README.TXT" puts README in columns 0 to 5, the dot in column 8
  // and TXT in 9 to 11.
  if (const size_t dot = name.find('.'); dotted && dot != std::string_view::npos) {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
  // These cuts keep the copies inside their fields; a longer base would run over the dot, a longer
  // extension over the "<DIR>" mark at 12.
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
  const char drive = static_cast<char>('A' + current_drive(m_));

  const FarPtr directory_buffer = data_at(kDirectoryOffset);
  // Asked before the DTA is switched, so a failure here leaves the program's DTA in place.
  if (const DosError e = current_directory(m_, directory_buffer); e != DosError::None) {
    dos_failure(static_cast<uint16_t>(e));
  }
  // DOS gives the path without drive or leading backslash, which is why the heading adds them:
  // drive 2 and "PICS" print as "C:\PICS".
  const std::string directory = m_.read_asciiz(directory_buffer.seg, directory_buffer.off, 64);

  // The search runs in the console's own DTA; the program's comes back afterwards.
  const FarPtr program_dta = get_dta(m_);
  const FarPtr dta = data_at(kDtaOffset);
  set_dta(m_, dta);

  // put_name refuses an empty name, so an empty pattern has to become "*.*" first.
  const uint16_t name_offset = put_name(pattern.empty() ? std::string_view("*.*") : pattern);
  std::vector<Entry> entries;
  // The directory attribute adds directories to the ordinary files found. The first result is kept
  // apart from the loop's `step` because it tells later why nothing was found.
  const DosError search_error = find_first(m_, {data_.seg, name_offset}, kAttrDirectory);
  for (DosError step = search_error; step == DosError::None; step = find_next(m_)) {
    const DosDirEntry found = found_entry(m_, dta);
    entries.push_back(Entry{found.name, (found.attributes & kAttrDirectory) != 0});
  }

  set_dta(m_, program_dta);

  // An empty list means find_first itself failed. A plain "no match" goes on, unless the caller
  // asked for an error, and prints the heading and free space without cells.
  if (entries.empty()) {
    if (search_error == DosError::PathNotFound) runtime_error(RunError::PathNotFound);
    if (search_error != DosError::FileNotFound && search_error != DosError::NoMoreFiles) {
      dos_failure(static_cast<uint16_t>(search_error));
    }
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

  const DosResult<DosFreeSpace> space = disk_free_space(m_);
  // A failed query shows as 0 bytes free and does not stop the listing.
  const uint64_t free_bytes = space.ok() ? space.value.free_bytes() : 0;
  std::string line(" ");
  line.append(std::to_string(free_bytes)).append(" Bytes free");
  print(line);
}

// ---- command tail -------------------------------------------------------------------------------------

std::string Console::command_tail() {
  // The PSP has room for 127 bytes after the length byte, so a larger count is cut to stay inside
  // it.
  const uint8_t length = std::min<uint8_t>(m_.read8(psp_, psp::kTailLength), 127);
  std::string tail;
  for (uint16_t i = 0; i < length; ++i) {
    const uint8_t c = m_.read8(psp_, static_cast<uint16_t>(psp::kTail + i));
    if (c == kCarriageReturn) break;
    // Only leading blanks go, since `tail` stays empty until the first kept character: "  /c a"
    // becomes "/C A".
    if (tail.empty() && (c == ' ' || c == '\t')) continue;
    tail.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
  }
  return tail;
}

// ---- binary files -------------------------------------------------------------------------------------

uint16_t Console::put_name(std::string_view name) {
  // The size must stay below kNameBytes to leave room for the closing zero. A zero inside the name
  // would make DOS see a shorter one.
  if (name.empty() || name.size() >= kNameBytes || name.find('\0') != std::string_view::npos) {
    runtime_error(RunError::BadFileName);
  }
  // There is one name buffer, so the returned offset holds this name only until the next put_name.
  const FarPtr at = data_at(kNameOffset);
  std::vector<uint8_t> bytes(name.begin(), name.end());
  bytes.push_back(0);
  m_.write_block(at.seg, at.off, bytes);
  return at.off;
}

// Never comes back to its caller: the cases have no break and rely on runtime_error not returning.
void Console::dos_failure(uint16_t dos_code) {
  switch (static_cast<DosError>(dos_code)) {
    case DosError::FileNotFound:
      runtime_error(RunError::FileNotFound);
    case DosError::PathNotFound:
      runtime_error(RunError::PathNotFound);
    case DosError::TooManyOpenFiles:
      runtime_error(RunError::TooManyFiles);
    default:
      runtime_error(RunError::PathFileAccess);
  }
}

// The range is tested before the slot is looked at, so a bad number never indexes files_.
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

  const FarPtr name_at{data_.seg, name_offset};
  // Read and write if DOS allows it, else whatever access it grants.
  DosResult<uint16_t> opened = open_file(m_, name_at, OpenAccess::ReadWrite);
  if (opened.error == DosError::AccessDenied) opened = open_file(m_, name_at, OpenAccess::Write);
  if (opened.error == DosError::AccessDenied) opened = open_file(m_, name_at, OpenAccess::Read);
  // Only a missing file is created; a missing directory is a different error and is reported.
  if (opened.error == DosError::FileNotFound) opened = create_file(m_, name_at, 0);
  if (!opened.ok()) dos_failure(static_cast<uint16_t>(opened.error));
  OpenFile& f = files_[file_number];
  // The slot is filled only after DOS has granted a handle, so a failed open leaves the number
  // free.
  f = OpenFile{};
  f.open = true;
  f.handle = opened.value;
}

void Console::seek(int file_number, int32_t position) {
  OpenFile& f = file(file_number);
  // Positions count from 1, so position 1 is offset 0; the test also keeps the subtraction from
  // going below zero.
  if (position < 1) runtime_error(RunError::BadRecordNumber);
  const uint32_t offset = static_cast<uint32_t>(position - 1);
  if (const DosResult<uint32_t> moved = seek_file(m_, f.handle, SeekFrom::Start, offset); !moved.ok()) {
    dos_failure(static_cast<uint16_t>(moved.error));
  }
  // DOS's own position is already past the buffered bytes, so any left here would be returned in
  // place of those at the new position.
  f.buffer.clear();
  f.next = 0;
  f.at_eof = false;
}

// Returns 0 at the end of the file, which is also a valid byte; eof() tells the two apart after
// the call.
uint8_t Console::get_byte(int file_number) {
  OpenFile& f = file(file_number);
  if (f.next >= f.buffer.size()) {
    const FarPtr transfer = data_at(kTransferOffset);
    const DosResult<uint16_t> got = read_file(m_, f.handle, transfer, kTransferBytes);
    if (!got.ok()) dos_failure(static_cast<uint16_t>(got.error));
    // The buffer takes its size first because read_block fills exactly that many bytes; a short
    // read near the end gives a smaller buffer.
    f.buffer.resize(std::min<uint16_t>(got.value, kTransferBytes));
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

// Reports what the last get_byte met, not whether bytes remain: in a 3-byte file it is still false
// after the third byte and true after a fourth call.
bool Console::eof(int file_number) {
  return file(file_number).at_eof;
}

void Console::close_all() {
  for (OpenFile& f : files_) {
    if (!f.open) continue;
    // The handle is saved because the reset on the next line wipes it.
    const uint16_t handle = f.handle;
    f = OpenFile{};
    close_file(m_, handle);
  }
}

}  // namespace qim::runtime
