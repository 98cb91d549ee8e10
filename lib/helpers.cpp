/*
 * Carries out DOS file calls, memory moves, a clock wait and video writes against a virtual PC,
 * keeping no data of its own beyond the machine reference, two buffer addresses and a version
 * choice. The routines that take a file name first copy it into one shared buffer in the machine's
 * memory, then hand DOS that address, so each name replaces the one before. Signed 16-bit
 * arguments that stand for handles, sizes or positions are reinterpreted as 0 to 65535 before use.
 * Failures come back as -1, as a DOS error code or not at all, depending on the routine.
 */
#include "lib/helpers.h"

#include <span>

#include "pc/bios/data.h"
#include "pc/dos/calls.h"
#include "pc/hw/vga.h"

namespace qim::lib {

namespace {

constexpr uint16_t kLastStandardHandle = 4;  // CON, CON, CON, AUX, PRN stay open
// Must stay 16 times kPieceParas: FSAVEARRAY steps its address by paragraphs and its size by
// bytes, and the two have to cover the same memory.
constexpr uint16_t kPieceBytes = 0x8000;
constexpr uint16_t kPieceParas = 0x0800;  // 32768 bytes in paragraphs

uint16_t unsigned_of(int16_t v) {
  return static_cast<uint16_t>(v);
}

// The cast keeps all 16 bits, so unsigned_of gives DOS back the same handle later.
int16_t handle_or_minus_one(const pc::DosResult<uint16_t>& opened) {
  return opened.ok() ? static_cast<int16_t>(opened.value) : int16_t{-1};
}

}  // namespace

Helpers::Helpers(pc::Machine& m, pc::FarPtr name_buffer, pc::FarPtr feof_buffer, FgetVersion version)
    : m_(m), name_buffer_(name_buffer), feof_buffer_(feof_buffer), version_(version) {}

// A refused name leaves the buffer as it was, and the callers then make no DOS call. The limit of
// 64 characters leaves room for the closing zero, which is part of the block written.
bool Helpers::convert_name(const std::string& name) {
  if (name.empty() || name.size() > kNameBufferBytes - 1) return false;
  std::string z = name;
  z.push_back('\0');
  m_.write_block(name_buffer_.seg, name_buffer_.off,
                 std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(z.data()), z.size()));
  return true;
}

// ---- files -----------------------------------------------------------------------------------------

void Helpers::FOPEN(const std::string& name, int16_t& handle) {
  if (!convert_name(name)) {
    handle = -1;
    return;
  }
  handle = handle_or_minus_one(pc::open_file(m_, name_buffer_, pc::OpenAccess::ReadWrite));
}

int16_t Helpers::open_for_reading(const std::string& name) {
  if (!convert_name(name)) return -1;
  return handle_or_minus_one(pc::open_file(m_, name_buffer_, pc::OpenAccess::Read));
}

void Helpers::FCREATE(const std::string& name) {
  if (!convert_name(name)) return;
  const pc::DosResult<uint16_t> created = pc::create_file(m_, name_buffer_, pc::kAttrArchive);
  // Creating already leaves an empty file, so the handle has no further use.
  if (created.ok()) pc::close_file(m_, created.value);
}

void Helpers::FCLOSE(const int16_t& handle) {
  if (unsigned_of(handle) <= kLastStandardHandle) return;
  pc::close_file(m_, unsigned_of(handle));
}

int16_t Helpers::FGET(const int16_t& handle, const uint16_t& seg, const uint16_t& off, const int16_t& count) {
  if (count == 0) return kStatusCountZero;
  const pc::DosResult<uint16_t> got = pc::read_file(m_, unsigned_of(handle), {seg, off}, unsigned_of(count));
  if (!got.ok()) return static_cast<int16_t>(got.error);
  // Here a short read shows only as a number below the count asked for, and 0 means the end of the
  // file.
  if (version_ == FgetVersion::Other) return static_cast<int16_t>(got.value);
  // A full read of 38400 bytes returns the count as passed, which is -27136 as a signed number.
  return got.value == unsigned_of(count) ? count : kStatusShortRead;
}

int16_t Helpers::FPUT(const int16_t& handle, const uint16_t& seg, const uint16_t& off, const int16_t& count) {
  if (count == 0) return kStatusCountZero;
  const pc::DosResult<uint16_t> put = pc::write_file(m_, unsigned_of(handle), {seg, off}, unsigned_of(count));
  return static_cast<int16_t>(put.ok() ? put.value : static_cast<uint16_t>(put.error));
}

int32_t Helpers::FLOF(const int16_t& handle) {
  const uint16_t h = unsigned_of(handle);
  // Moving by 0 from the current position changes nothing and reports where the file stands, which
  // the last seek needs to put it back.
  const pc::DosResult<uint32_t> here = pc::seek_file(m_, h, pc::SeekFrom::Current, 0);
  if (!here.ok()) return -1;
  const pc::DosResult<uint32_t> length = pc::seek_file(m_, h, pc::SeekFrom::End, 0);
  if (!length.ok()) return -1;
  if (!pc::seek_file(m_, h, pc::SeekFrom::Start, here.value).ok()) return -1;
  return static_cast<int32_t>(length.value);
}

int16_t Helpers::FEOF(const int16_t& handle) {
  const pc::DosResult<uint16_t> got = pc::read_file(m_, unsigned_of(handle), feof_buffer_, 1);
  if (!got.ok() || got.value == 0) return -1;
  // The test read moved the position past the byte, so without this step the caller's next read
  // would miss it.
  pc::seek_file(m_, unsigned_of(handle), pc::SeekFrom::Current, 0xFFFFFFFF);  // one byte back
  return 0;
}

bool Helpers::write_piece(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count) {
  const pc::DosResult<uint16_t> put = pc::write_file(m_, handle, {seg, off}, count);
  // DOS reports a full disk as a successful write of fewer bytes, so the count has to be compared
  // as well.
  return put.ok() && put.value == count;
}

void Helpers::FSAVEARRAY(const std::string& name, const uint16_t& seg, const uint16_t& off,
                         const int16_t& size_code, const int16_t& count) {
  if (!convert_name(name)) return;
  const pc::DosResult<uint16_t> created = pc::create_file(m_, name_buffer_, pc::kAttrArchive);
  if (!created.ok()) return;
  const uint16_t handle = created.value;

  uint32_t element_bytes = 0;
  switch (size_code) {
    case -1:
      element_bytes = 2;
      break;
    case -2:
    case -3:
      element_bytes = 4;
      break;
    case -4:
      element_bytes = 8;
      break;
    default:
      element_bytes = size_code >= 0 ? static_cast<uint32_t>(size_code) : 0;
      break;
  }
  if (element_bytes != 0 && count != 0) {
    // The largest product, 32767 x 65535, still fits in 32 bits. For code -1 and count 38400 the
    // size is 76800: two pieces of 32768 and a remainder of 11264.
    const uint32_t size = element_bytes * unsigned_of(count);
    uint16_t at_seg = seg;
    uint16_t at_off = off;
    // With an offset below 8000h a 32768-byte piece never runs past the end of its segment.
    if (at_off >= kPieceBytes) {
      // The address stays the same: A000:9000 becomes A800:1000, both linear A9000h.
      at_off = static_cast<uint16_t>(at_off - kPieceBytes);
      at_seg = static_cast<uint16_t>(at_seg + kPieceParas);
    }
    bool going = true;
    for (uint32_t piece = 0; going && piece < size / kPieceBytes; ++piece) {
      going = write_piece(handle, at_seg, at_off, kPieceBytes);
      at_seg = static_cast<uint16_t>(at_seg + kPieceParas);
    }
    // For an exact multiple of 32768 this writes 0 bytes, which in DOS sets the file's end at the
    // current position, where it already is.
    if (going) write_piece(handle, at_seg, at_off, static_cast<uint16_t>(size % kPieceBytes));
  }
  // Reached after a failed piece too, so the handle is not left open; the file then keeps what was
  // written.
  pc::close_file(m_, handle);
}

// ---- memory ----------------------------------------------------------------------------------------

void Helpers::FARMOVE(const uint16_t& src_seg, const uint16_t& src_off, const uint16_t& dst_seg,
                      const uint16_t& dst_off, const uint16_t& count) {
  MEMMOVE(src_seg, src_off, dst_seg, dst_off, count, 0);
}

void Helpers::MEMMOVE(const uint16_t& src_seg, const uint16_t& src_off, const uint16_t& dst_seg,
                      const uint16_t& dst_off, const uint16_t& count, const int16_t& direction) {
  if (direction == 0) {
    m_.move_up({src_seg, src_off}, {dst_seg, dst_off}, count);
    return;
  }
  // Downward, one byte at a time, each read before the next write, exactly as the string instruction
  // with the direction flag set: an overlapping lower destination sees the bytes already copied.
  uint16_t s = src_off;
  // For 4 bytes from offset 0 to offset 2, the caller passes 3 and 5, the last byte of each block.
  uint16_t d = dst_off;
  for (uint32_t i = 0; i < count; ++i) {
    m_.write8(dst_seg, d, m_.read8(src_seg, s));
    s = static_cast<uint16_t>(s - 1);
    d = static_cast<uint16_t>(d - 1);
  }
}

void Helpers::FARFILL(const uint16_t& seg, const uint16_t& off, const int16_t& value, const int16_t& count) {
  m_.fill_words(seg, off, unsigned_of(value), unsigned_of(count));
}

int16_t Helpers::FARPEEK(const uint16_t& seg, const int16_t& position) {
  // Position 1 is offset 0, and position 0 wraps to offset FFFFh. The result is 0 to 255, never
  // negative.
  return m_.read8(seg, static_cast<uint16_t>(unsigned_of(position) - 1));
}

void Helpers::FARPOKE(const uint16_t& seg, const int16_t& position, const int16_t& value) {
  m_.write8(seg, static_cast<uint16_t>(unsigned_of(position) - 1), static_cast<uint8_t>(value));
}

int32_t Helpers::LONGMIN(const int32_t& a, const int32_t& b) {
  return b < a ? b : a;
}

// ---- clock and display -----------------------------------------------------------------------------

void Helpers::TICKWAIT(const int16_t& n) {
  // The tick byte is looked at directly and an unchanged value is reported as an idle clock poll, so the
  // wait is the same with or without the machine's watch on the tick count, and the read that takes the
  // starting value never counts as a poll (which would add a tick to every wait after the first).
  const pc::bda::Area bios_data(m_.ram());
  // A count of zero or less returns at once. The first change may come at any moment after the
  // start, so the wait lasts between n - 1 and n full ticks.
  for (int16_t i = 0; i < n; ++i) {
    m_.safe_point();
    const uint8_t start = bios_data.tick_low_byte();
    for (;;) {
      m_.safe_point();
      // Testing for a difference, not for a larger value, also catches the step from 255 to 0.
      if (bios_data.tick_low_byte() != start) break;
      m_.idle(pc::Idle::ClockPoll);
    }
  }
}

void Helpers::MAPMASK(const int16_t& mask) {
  // The index must go out first, since it selects the sequencer register that the data port then
  // writes.
  m_.out8(pc::Vga::kSeqIndexPort, pc::Vga::kSeqMapMask);
  m_.out8(pc::Vga::kSeqDataPort, static_cast<uint8_t>(mask));
}

void Helpers::VIDFILL(const uint16_t& off, const int16_t& count, const int16_t& value) {
  m_.fill(pc::Vga::kVideoSegment, off, static_cast<uint8_t>(value), unsigned_of(count));
}

void Helpers::VIDPOKE(const uint16_t& off, const int16_t& value) {
  m_.write8(pc::Vga::kVideoSegment, off, static_cast<uint8_t>(value));
}

}  // namespace qim::lib
