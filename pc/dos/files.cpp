/*
 * Answers the file functions of DOS (handles, transfers, searches, attributes, time stamps) for a
 * program in the emulated machine, using host file descriptors and a drive object. dispatch picks
 * a handler by AH from a static table; the handler takes its arguments from the registers and
 * guest memory and leaves its answer there. A handle is resolved in two steps: the process's
 * table, reached through its PSP, yields a byte, and that byte indexes a list of reference-counted
 * open files shared by all processes. init_handles must build that table before a process uses
 * handles, and close_process_handles gives its references back. A search runs over a list taken by
 * its first call, while the DTA holds only a checked ticket to that list.
 */
#include "pc/dos/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

#include "base/little_endian.h"
#include "pc/dos/drive.h"
#include "pc/dos/kernel.h"

namespace qim::pc {

namespace {

// The handle table of a process, in its PSP.
constexpr uint16_t kPspJft = 0x18;          // 20 bytes: system file table numbers, FFh = unused
constexpr uint16_t kPspHandleCount = 0x32;  // word: entries in the table
constexpr uint16_t kPspHandleTable = 0x34;  // far pointer to the table (PSP:0018h unless enlarged)
// The table inside the PSP runs from 18h to 2Bh. init_handles sets up this size, but later lookups
// use the count and pointer stored in the PSP, so an enlarged table works too.
constexpr uint16_t kJftEntries = 20;
constexpr uint8_t kUnused = 0xFF;
constexpr size_t kMaxSft = 254;  // an SFT number is a byte and FFh means unused

// The find state in the first 21 bytes of the DTA. DOS keeps its directory position there; this
// machine keeps a number into its own table of searches and checks every field before it trusts them,
// so that a stale, copied or garbage DTA ends a search with error 12h and nothing worse.
//   00h  byte  drive (3 = C:)
//   01h  word  search slot
//   03h  word  generation of the search in that slot
//   05h  word  index of the next entry to report
//   07h  byte  attribute mask
//   08h-12h    zero
//   13h  word  check over bytes 00h-12h
// The entry found follows, at the offsets of pc/dos/kernel.h (namespace dta).
constexpr uint16_t kDtaSlot = 0x01;
constexpr uint16_t kDtaGeneration = 0x03;
constexpr uint16_t kDtaIndex = 0x05;
constexpr uint16_t kDtaMask = 0x07;
// Also the length of the checked state: the arrays that hold bytes 00h-12h take their size from
// it.
constexpr uint16_t kDtaCheck = 0x13;
// Upper limit of searches alive at once. One more than this takes over the slot that was used
// least recently.
constexpr size_t kSearchSlots = 32;

// Device information words of IOCTL function 00h.
constexpr uint16_t kInfoCon = 0x80D3;  // device, standard input and output, fast output, binary off
constexpr uint16_t kInfoNul = 0x8084;  // device, NUL
// Reported for the devices other than CON and NUL.
constexpr uint16_t kInfoSink = 0x80C0;
constexpr uint16_t kInfoFileDriveC = 0x0002;
constexpr uint16_t kInfoFileNotWritten = 0x0040;

constexpr size_t kConLineBytes = 130;  // a line of 128 characters with CR LF
// The step in which file data is charged to the clock.
constexpr size_t kSectorBytes = 512;

// FNV-1a over the 19 state bytes, folded to 16 bits by XORing the high half into the low half, so
// that all 32 bits of the hash affect the stored word. It detects stray data; it is no secret, and
// find_next still checks slot, generation, mask and index separately.
uint16_t check_of(const std::array<uint8_t, kDtaCheck>& state) {
  uint32_t h = 0x811C9DC5u;
  for (uint8_t b : state) h = (h ^ b) * 0x01000193u;
  return static_cast<uint16_t>(h ^ (h >> 16));
}

}  // namespace

// Holds all state behind DosFiles. The handlers return true whether the DOS call succeeded or
// failed; the guest learns the outcome from the carry flag and AX.
struct DosFiles::Impl {
  // One entry of the system file table. Handles made by duplication or inheritance refer to the
  // same entry, so they share its position, access mode and stamp. An entry with refs 0 is free
  // for reuse; device None means a disk file, whose data goes through fd.
  struct OpenFile {
    int refs{0};
    DosDevice device{DosDevice::None};
    UniqueFd fd;
    OpenAccess access{OpenAccess::ReadWrite};
    bool inherit{true};
    // Set by a write that stored at least one byte or by a write of length zero. It decides the
    // archive mark at the last close and the not-written bit of IOCTL.
    bool written{false};
    uint32_t position{0};
    std::optional<std::pair<uint16_t, uint16_t>> stamp;  // time and date set by 57h, kept at the close
  };
  // The result list of one find-first call. The position in it is kept in the DTA and not here, so
  // a program can copy a DTA and continue from both copies independently until one of them reaches
  // the end and frees the slot.
  struct Search {
    bool in_use{false};
    // Tells the present search from earlier ones in the same slot: a DTA with an older generation
    // is refused even though its slot is in use again.
    uint16_t generation{0};
    uint8_t mask{0};
    uint64_t last_used{0};
    std::vector<DosDirEntry> entries;
  };

  Impl(Machine& machine, DosDrive& dos_drive, ConsoleDevice console)
      : m(machine), drive(dos_drive), con(std::move(console)) {}

  Machine& m;
  DosDrive& drive;
  ConsoleDevice con;
  // Indexed by the byte in a process's handle table. Entries are never erased or moved to another
  // index, because guest memory holds these numbers; freed ones are reused in place.
  std::vector<OpenFile> sft;
  std::array<Search, kSearchSlots> searches{};
  // Runs from 1 to FFFFh and then back to 1; 0 is left to slots that hold no search.
  uint16_t next_generation{1};
  // A counter that stands in for time: each successful find stamps its slot with the next value,
  // and the smallest value marks the slot to evict.
  uint64_t use_count{0};
  // Console bytes already fetched but not yet read by the guest. There is one queue for the
  // machine, so the rest of a line goes to whichever handle or process reads CON next.
  std::deque<uint8_t> con_pending;

  // ---- handles -----------------------------------------------------------------------------------

  struct Table {
    FarPtr at;
    uint16_t count{0};
  };
  // Read afresh from the PSP on each call, since the table lies in guest memory and a program can
  // move or enlarge it.
  Table table(uint16_t psp) { return {m.read_far(psp, kPspHandleTable), m.read16(psp, kPspHandleCount)}; }

  uint8_t sft_number(const Table& t, uint16_t handle) {
    return m.read8(t.at.seg, static_cast<uint16_t>(t.at.off + handle));
  }
  void set_sft_number(const Table& t, uint16_t handle, uint8_t n) {
    m.write8(t.at.seg, static_cast<uint16_t>(t.at.off + handle), n);
  }

  // Returns null unless the handle is within the table, its byte is below the size of sft and the
  // entry is in use. FFh always fails the second test, as sft has at most 254 entries. The pointer
  // is good only until new_entry grows the vector, which may move the entries.
  OpenFile* file_of(uint16_t psp, uint16_t handle) {
    const Table t = table(psp);
    if (handle >= t.count) return nullptr;
    const uint8_t n = sft_number(t, handle);
    if (n >= sft.size() || sft[n].refs == 0) return nullptr;
    return &sft[n];
  }

  // Finds the lowest unused handle, as DOS does. Programs depend on this: after closing handle 1,
  // the next open gets 1 and so redirects standard output.
  std::optional<uint16_t> free_handle(uint16_t psp) {
    const Table t = table(psp);
    for (uint16_t h = 0; h < t.count; ++h) {
      if (sft_number(t, h) == kUnused) return h;
    }
    return std::nullopt;
  }

  // Puts the file into the first free entry, or appends one while there are fewer than 254, and
  // returns its number with one reference held. When the table is full the result is empty, and
  // the file passed in is dropped with its descriptor.
  std::optional<uint8_t> new_entry(OpenFile f) {
    auto it = std::find_if(sft.begin(), sft.end(), [](const OpenFile& e) { return e.refs == 0; });
    if (it == sft.end()) {
      if (sft.size() >= kMaxSft) return std::nullopt;
      it = sft.insert(sft.end(), OpenFile{});
    }
    *it = std::move(f);
    it->refs = 1;
    return static_cast<uint8_t>(it - sft.begin());
  }

  // Gives up one reference; the work of closing happens only with the last. Numbers that name no
  // live entry are ignored, so a garbage byte from a guest's table does no harm here. The caller
  // must still mark the handle as unused.
  void release(uint8_t n) {
    if (n >= sft.size() || sft[n].refs == 0) return;
    OpenFile& f = sft[n];
    if (--f.refs > 0) return;
    if (f.fd.valid()) {
      if (f.written) DosDrive::mark_archive(f.fd.get());
      // The stamp goes on again here because writes made after function 57h have moved the host's
      // modification time.
      if (f.stamp) apply_stamp(f);
    }
    // Resetting the entry lets go of the descriptor and leaves refs at 0, which is what new_entry
    // looks for.
    f = OpenFile{};
  }

  static void apply_stamp(const OpenFile& f) {
    // The first element is the access time, which UTIME_OMIT leaves as it is; only the
    // modification time is set.
    const struct timespec times[2] = {{0, UTIME_OMIT}, host_time(f.stamp->first, f.stamp->second)};
    futimens(f.fd.get(), times);
  }

  // ---- results -----------------------------------------------------------------------------------

  static bool ok(Regs& r) {
    r.set_carry(false);
    return true;
  }
  static bool fail(Regs& r, DosError e) {
    assert(e != DosError::None);
    r.ax = static_cast<uint16_t>(e);
    r.set_carry(true);
    return true;
  }
  static bool done(Regs& r, DosError e) { return e == DosError::None ? ok(r) : fail(r, e); }

  std::string path_at(uint16_t seg, uint16_t off) { return m.read_asciiz(seg, off, 128); }

  // ---- functions ---------------------------------------------------------------------------------

  bool open_or_create(Regs& r, uint16_t psp, bool create, bool must_be_new) {
    // The handle is looked up before the drive is asked, so that a process with a full table
    // neither creates nor truncates a file. The error for it waits until the access code has been
    // checked, which gives a bad code precedence.
    const std::optional<uint16_t> handle = free_handle(psp);
    OpenAccess access = OpenAccess::ReadWrite;
    bool inherit = true;
    if (!create) {
      // Bits 0-2 of AL are the access mode and bit 7 keeps the handle from child processes: 82h
      // opens for reading and writing without inheritance. Bits 3-6 are ignored. The cast below
      // needs OpenAccess to be numbered as in DOS: 0 read, 1 write, 2 both.
      const uint8_t code = r.al() & 0x07;
      if (code > 2) return fail(r, DosError::InvalidAccessCode);
      access = static_cast<OpenAccess>(code);
      inherit = (r.al() & 0x80) == 0;
    }
    if (!handle) return fail(r, DosError::TooManyOpenFiles);
    const std::string path = path_at(r.ds, r.dx);
    DosResult<DosOpened> o = create ? drive.create(path, r.cl(), must_be_new) : drive.open(path, access);
    if (!o.ok()) return fail(r, o.error);
    return take_handle(r, psp, *handle, std::move(o.value), access, inherit);
  }

  // 5Ah: the name the drive chose goes after the directory at DS:DX, as DOS writes it there.
  bool create_temporary(Regs& r, uint16_t psp) {
    // As in open_or_create, a handle must be available before the drive makes a file.
    const std::optional<uint16_t> handle = free_handle(psp);
    if (!handle) return fail(r, DosError::TooManyOpenFiles);
    DosResult<DosDrive::Temporary> t = drive.create_temporary(path_at(r.ds, r.dx), r.cl());
    if (!t.ok()) return fail(r, t.error);
    std::vector<uint8_t> bytes(t.value.name.begin(), t.value.name.end());
    bytes.push_back(0);
    m.write_block(r.ds, r.dx, bytes);
    return take_handle(r, psp, *handle, std::move(t.value.opened), OpenAccess::ReadWrite, true);
  }

  // Last step of every successful open or create: moves the opened file into the system table and
  // then stores its number under the handle found earlier. The handle is written only once an
  // entry exists, so a full system table leaves the process's table unchanged.
  bool take_handle(Regs& r, uint16_t psp, uint16_t handle, DosOpened&& opened, OpenAccess access,
                   bool inherit) {
    DosOpened& o = opened;
    OpenFile f;
    f.device = o.device;
    f.fd = std::move(o.fd);
    f.access = access;
    f.inherit = inherit;
    const std::optional<uint8_t> n = new_entry(std::move(f));
    if (!n) return fail(r, DosError::TooManyOpenFiles);
    set_sft_number(table(psp), handle, *n);
    r.ax = handle;
    return ok(r);
  }

  bool close(Regs& r, uint16_t psp) {
    if (file_of(psp, r.bx) == nullptr) return fail(r, DosError::InvalidHandle);
    const Table t = table(psp);
    // The number must be released before the next line overwrites it with FFh. The file stays open
    // if another handle or process still refers to the entry.
    release(sft_number(t, r.bx));
    set_sft_number(t, r.bx, kUnused);
    return ok(r);
  }

  // Hands out at most one fetched line and asks the console for more only when the queue is empty.
  // If the line is DIR with CR LF, 5 bytes, and the guest reads 2, it gets DI, and the next read
  // gets the remaining 3 bytes even if it asked for more.
  size_t read_console(std::span<uint8_t> out) {
    if (con_pending.empty() && con.read) {
      std::array<uint8_t, kConLineBytes> line{};
      // The count is limited to the buffer size, so a console callback that reports more than it
      // was given room for cannot cause a read past the line.
      const size_t n = std::min(con.read(line), line.size());
      con_pending.insert(con_pending.end(), line.begin(), line.begin() + static_cast<ptrdiff_t>(n));
    }
    const size_t n = std::min(out.size(), con_pending.size());
    std::copy_n(con_pending.begin(), n, out.begin());
    con_pending.erase(con_pending.begin(), con_pending.begin() + static_cast<ptrdiff_t>(n));
    return n;
  }

  // File data moves a sector at a time, each sector taking its time from the cost table, with a safe
  // point after it: a long transfer lets the timer in while InDOS is set, as a PC's disk does. The
  // callers have finished with the handle and the file table before the first of these safe points, so
  // a handler that runs there (and even calls DOS) finds them consistent.
  void spend_disk_time(size_t bytes) {
    // The last step takes the remainder: 1300 bytes are charged as 512, 512 and 276. For zero
    // bytes there is no charge and no safe point.
    for (size_t done = 0; done < bytes; done += kSectorBytes) {
      m.clock().charge(Work::DiskByte, std::min(kSectorBytes, bytes - done));
      m.safe_point();
    }
  }
  // Copies file data to guest memory sector by sector. Offsets wrap within the segment: with data
  // at FF00h, the second sector starts at 0100h of the same segment. The safe point at the end is
  // reached even when there is no data.
  void deliver(uint16_t seg, uint16_t off, std::span<const uint8_t> data) {
    for (size_t done = 0; done < data.size(); done += kSectorBytes) {
      const std::span<const uint8_t> sector = data.subspan(done, std::min(kSectorBytes, data.size() - done));
      m.clock().charge(Work::DiskByte, sector.size());
      m.write_block(seg, static_cast<uint16_t>(off + done), sector);
    }
    m.safe_point();
  }

  // Reading at the end of a file succeeds with AX = 0, which is how DOS reports it; devices other
  // than CON answer the same way. A host error counts as a failure only if nothing was read before
  // it; otherwise the bytes obtained so far are delivered.
  bool read(Regs& r, uint16_t psp) {
    OpenFile* f = file_of(psp, r.bx);
    if (f == nullptr) return fail(r, DosError::InvalidHandle);
    if (f->access == OpenAccess::Write) return fail(r, DosError::AccessDenied);
    std::vector<uint8_t> buf(r.cx);
    size_t got = 0;
    if (f->device == DosDevice::Con) {
      got = read_console(buf);
    } else if (f->device == DosDevice::None) {
      while (got < buf.size()) {
        const ssize_t n =
            pread(f->fd.get(), buf.data() + got, buf.size() - got, off_t{f->position} + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && got == 0) return fail(r, DosError::AccessDenied);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      // The position moves before deliver runs, as f must not be used after a safe point: a
      // handler there may open a file and so move the entries.
      f->position += static_cast<uint32_t>(got);
      r.ax = static_cast<uint16_t>(got);
      deliver(r.ds, r.dx, std::span<const uint8_t>(buf.data(), got));
      return ok(r);
    }
    m.write_block(r.ds, r.dx, std::span<const uint8_t>(buf.data(), got));
    r.ax = static_cast<uint16_t>(got);
    return ok(r);
  }

  // Devices accept everything: CON passes the bytes to its callback if it has one, the others
  // discard them, and AX returns the full count. This branch comes before the test for length
  // zero, because a device has no file to truncate.
  bool write(Regs& r, uint16_t psp) {
    OpenFile* f = file_of(psp, r.bx);
    if (f == nullptr) return fail(r, DosError::InvalidHandle);
    if (f->access == OpenAccess::Read) return fail(r, DosError::AccessDenied);
    if (f->device != DosDevice::None) {
      if (f->device == DosDevice::Con && con.write) {
        std::vector<uint8_t> buf(r.cx);
        m.read_block(r.ds, r.dx, buf);
        for (uint8_t c : buf) con.write(c);
      }
      r.ax = r.cx;
      return ok(r);
    }
    if (r.cx == 0) {
      // A write of nothing sets the file's end at the position, as DOS does.
      if (ftruncate(f->fd.get(), off_t{f->position}) != 0) return fail(r, DosError::AccessDenied);
      f->written = true;
      r.ax = 0;
      return ok(r);
    }
    std::vector<uint8_t> buf(r.cx);
    m.read_block(r.ds, r.dx, buf);
    size_t put = 0;
    while (put < buf.size()) {
      const ssize_t n =
          pwrite(f->fd.get(), buf.data() + put, buf.size() - put, off_t{f->position} + off_t(put));
      if (n < 0 && errno == EINTR) continue;
      // A full disk or a file at its size limit is not an error here: the loop ends and the call
      // succeeds with the shorter count, possibly 0. Programs detect it by comparing AX with CX.
      if (n < 0 && errno != ENOSPC && errno != EFBIG && put == 0) return fail(r, DosError::AccessDenied);
      if (n <= 0) break;  // a full disk: DOS reports the bytes that fit
      put += static_cast<size_t>(n);
    }
    f->position += static_cast<uint32_t>(put);
    f->written = f->written || put > 0;
    r.ax = static_cast<uint16_t>(put);
    spend_disk_time(put);
    return ok(r);
  }

  // Method 0 takes CX:DX as an unsigned position, methods 1 and 2 as a signed distance. A move to before
  // the first byte fails with error 83h and leaves the position alone (some DOS versions let the
  // position wrap instead, which would make the next write reach 4 GiB).
  bool seek(Regs& r, uint16_t psp) {
    OpenFile* f = file_of(psp, r.bx);
    if (f == nullptr) return fail(r, DosError::InvalidHandle);
    // The same bits are kept in both readings. CX:DX = FFFF:FFFEh is 4294967294 for method 0 but
    // -2 for methods 1 and 2, so method 2 on a file of 100 bytes gives position 98.
    const uint32_t raw = (uint32_t{r.cx} << 16) | r.dx;
    const int64_t distance = static_cast<int32_t>(raw);
    int64_t target = 0;
    switch (r.al()) {
      case 0:
        target = raw;
        break;
      case 1:
        target = int64_t{f->position} + distance;
        break;
      case 2: {
        struct stat st {};
        if (f->fd.valid() && fstat(f->fd.get(), &st) != 0) return fail(r, DosError::InvalidHandle);
        target = (f->fd.valid() ? int64_t{st.st_size} : 0) + distance;
        break;
      }
      default:
        return fail(r, DosError::InvalidFunction);
    }
    // Devices have no position. Forcing 0 before the sign test makes a seek on them succeed with
    // DX:AX = 0, even for a negative distance.
    if (f->device != DosDevice::None) target = 0;
    if (target < 0) return fail(r, DosError::NegativeSeek);
    // There is no test against the file's end: a position beyond it is accepted, and the file
    // grows only when something is written there.
    f->position = static_cast<uint32_t>(target);
    r.ax = static_cast<uint16_t>(f->position);
    r.dx = static_cast<uint16_t>(f->position >> 16);
    return ok(r);
  }

  bool attributes(Regs& r) {
    const std::string path = path_at(r.ds, r.dx);
    if (r.al() == 0) {
      const DosResult<uint8_t> a = drive.attributes(path);
      if (!a.ok()) return fail(r, a.error);
      r.cx = a.value;
      return ok(r);
    }
    if (r.al() == 1) return done(r, drive.set_attributes(path, r.cl()));
    return fail(r, DosError::InvalidFunction);
  }

  bool ioctl(Regs& r, uint16_t psp) {
    if (r.al() != 0x00) return fail(r, DosError::InvalidFunction);
    const OpenFile* f = file_of(psp, r.bx);
    if (f == nullptr) return fail(r, DosError::InvalidHandle);
    switch (f->device) {
      case DosDevice::None:
        // A disk file reports 0042h until it is first written and 0002h from then on.
        r.dx = f->written ? kInfoFileDriveC : kInfoFileDriveC | kInfoFileNotWritten;
        break;
      case DosDevice::Con:
        r.dx = kInfoCon;
        break;
      case DosDevice::Nul:
        r.dx = kInfoNul;
        break;
      default:
        r.dx = kInfoSink;
        break;
    }
    r.ax = r.dx;
    return ok(r);
  }

  // Adds a second handle to the same entry, so reading 10 bytes through one handle moves the
  // position of the other as well.
  bool duplicate(Regs& r, uint16_t psp) {
    if (file_of(psp, r.bx) == nullptr) return fail(r, DosError::InvalidHandle);
    const Table t = table(psp);
    const uint8_t n = sft_number(t, r.bx);
    const std::optional<uint16_t> handle = free_handle(psp);
    if (!handle) return fail(r, DosError::TooManyOpenFiles);
    ++sft[n].refs;
    set_sft_number(t, *handle, n);
    r.ax = *handle;
    return ok(r);
  }

  bool force_duplicate(Regs& r, uint16_t psp) {
    if (file_of(psp, r.bx) == nullptr) return fail(r, DosError::InvalidHandle);
    const Table t = table(psp);
    if (r.cx >= t.count) return fail(r, DosError::InvalidHandle);
    // Without this exit, the release below could drop the last reference and close the very file
    // that is to be duplicated.
    if (r.cx == r.bx) return ok(r);
    const uint8_t n = sft_number(t, r.bx);
    // A file open under the target handle is closed first, as DOS does. If both handles already
    // share one entry, the count falls by one here and rises again on the next line.
    if (file_of(psp, r.cx) != nullptr) release(sft_number(t, r.cx));
    ++sft[n].refs;
    set_sft_number(t, r.cx, n);
    return ok(r);
  }

  // The canonical name of the path at DS:SI into the 128-byte buffer at ES:DI.
  bool truename(Regs& r) {
    const DosResult<std::string> name = drive.canonical_name(path_at(r.ds, r.si));
    if (!name.ok()) return fail(r, name.error);
    std::vector<uint8_t> bytes(name.value.begin(), name.value.end());
    bytes.push_back(0);
    m.write_block(r.es, r.di, bytes);
    return ok(r);
  }

  // 71A6h: what DOS knows of the open file at BX, into the block at DS:DX (files.h, file_info).
  bool file_information(Regs& r, uint16_t psp) {
    const OpenFile* f = file_of(psp, r.bx);
    if (f == nullptr) return fail(r, DosError::InvalidHandle);
    struct stat st {};
    // Devices have no descriptor, so they fail here even though their handle is valid.
    if (!f->fd.valid() || fstat(f->fd.get(), &st) != 0) return fail(r, DosError::InvalidFunction);
    std::array<uint8_t, file_info::kBytes> block{};
    // The block is little-endian whatever the host's byte order; a 64-bit value is stored with its
    // low half first.
    auto put32 = [&](uint16_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put64 = [&](uint16_t at, uint64_t v) {
      put32(at, static_cast<uint32_t>(v));
      put32(static_cast<uint16_t>(at + 4), static_cast<uint32_t>(v >> 32));
    };
    // Seconds between the start of 1601, where the 100-nanosecond count in the block begins, and
    // that of 1970, where host time begins. Host time 0 becomes 116444736000000000.
    constexpr int64_t kSeconds1601To1970 = 11644473600;
    auto filetime = [](const struct timespec& t) {
      return static_cast<uint64_t>((int64_t{t.tv_sec} + kSeconds1601To1970) * 10000000 + t.tv_nsec / 100);
    };
    put32(file_info::kAttributes, DosDrive::attributes_of_open(f->fd.get()));
    // The modification time serves as creation time too, since struct stat has no portable field
    // for creation.
    put64(file_info::kCreated, filetime(st.st_mtim));
    put64(file_info::kAccessed, filetime(st.st_atim));
    put64(file_info::kWritten, filetime(st.st_mtim));
    const uint64_t device = st.st_dev;
    // Folds the host's device number to 32 bits, so files on one host device get the same serial.
    put32(file_info::kVolumeSerial, static_cast<uint32_t>(device ^ (device >> 32)));
    put32(file_info::kSizeHigh, static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) >> 32));
    put32(file_info::kSizeLow, static_cast<uint32_t>(st.st_size));
    put32(file_info::kLinks, static_cast<uint32_t>(st.st_nlink));
    put32(file_info::kIndexHigh, static_cast<uint32_t>(uint64_t{st.st_ino} >> 32));
    put32(file_info::kIndexLow, static_cast<uint32_t>(st.st_ino));
    m.write_block(r.ds, r.dx, block);
    return ok(r);
  }

  // Accepts drive 0, the current one, and 3, which is C:. The path goes to DS:SI as the drive
  // object gives it, followed by a zero byte.
  bool current_directory(Regs& r) {
    if (r.dl() != 0 && r.dl() != 3) return fail(r, DosError::InvalidDrive);
    const std::string dir = drive.current_directory();
    for (size_t i = 0; i < dir.size(); ++i)
      m.write8(r.ds, static_cast<uint16_t>(r.si + i), static_cast<uint8_t>(dir[i]));
    m.write8(r.ds, static_cast<uint16_t>(r.si + dir.size()), 0);
    r.ax = 0x0100;
    return ok(r);
  }

  // ---- searches ----------------------------------------------------------------------------------

  void write_state(FarPtr dta, uint16_t slot, uint16_t generation, uint16_t index, uint8_t mask) {
    std::array<uint8_t, kDtaCheck> state{};
    state[0] = 3;
    state[kDtaSlot] = static_cast<uint8_t>(slot);
    state[kDtaSlot + 1] = static_cast<uint8_t>(slot >> 8);
    state[kDtaGeneration] = static_cast<uint8_t>(generation);
    state[kDtaGeneration + 1] = static_cast<uint8_t>(generation >> 8);
    state[kDtaIndex] = static_cast<uint8_t>(index);
    state[kDtaIndex + 1] = static_cast<uint8_t>(index >> 8);
    state[kDtaMask] = mask;
    m.write_block(dta.seg, dta.off, state);
    m.write16(dta.seg, static_cast<uint16_t>(dta.off + kDtaCheck), check_of(state));
  }

  // A DTA that names no live search: its check cannot match any state.
  void clear_state(FarPtr dta) {
    std::array<uint8_t, dta::kStateBytes> zero{};
    zero[0] = 3;
    m.write_block(dta.seg, dta.off, zero);
    std::array<uint8_t, kDtaCheck> state{};
    state[0] = 3;
    // The complement of a word never equals the word, so find_next always rejects this state.
    m.write16(dta.seg, static_cast<uint16_t>(dta.off + kDtaCheck), static_cast<uint16_t>(~check_of(state)));
  }

  void write_entry(FarPtr dta, const DosDirEntry& e) {
    m.write8(dta.seg, static_cast<uint16_t>(dta.off + dta::kAttribute), e.attributes);
    m.write16(dta.seg, static_cast<uint16_t>(dta.off + dta::kTime), e.time);
    m.write16(dta.seg, static_cast<uint16_t>(dta.off + dta::kDate), e.date);
    m.write32(dta.seg, static_cast<uint16_t>(dta.off + dta::kSize), e.size_bytes);
    std::array<uint8_t, dta::kNameBytes> name{};
    std::copy_n(e.name.begin(), std::min<size_t>(e.name.size(), dta::kNameBytes - 1), name.begin());
    m.write_block(dta.seg, static_cast<uint16_t>(dta.off + dta::kName), name);
  }

  // Collects all matches at once, so files created or deleted later do not change a running
  // search. If nothing matches or the path is bad, the DTA is cleared, so that a find-next after
  // the failure cannot resume an older search.
  bool find_first(Regs& r, FarPtr dta) {
    const uint8_t mask = r.cl();
    DosResult<std::vector<DosDirEntry>> found = drive.find(path_at(r.ds, r.dx), mask);
    if (!found.ok() || found.value.empty()) {
      clear_state(dta);
      return fail(r, found.ok() ? DosError::NoMoreFiles : found.error);
    }
    auto slot = std::find_if(searches.begin(), searches.end(), [](const Search& s) { return !s.in_use; });
    // Programs often abandon a search before its end, and DOS has no call to close one, so slots
    // can all be in use. The least recently used search is then replaced; its DTA holds an old
    // generation and gets error 12h from then on.
    if (slot == searches.end()) {
      slot = std::min_element(searches.begin(), searches.end(),
                              [](const Search& a, const Search& b) { return a.last_used < b.last_used; });
    }
    slot->in_use = true;
    slot->generation = next_generation;
    next_generation = static_cast<uint16_t>(next_generation == 0xFFFF ? 1 : next_generation + 1);
    slot->mask = mask;
    slot->last_used = ++use_count;
    slot->entries = std::move(found.value);
    write_entry(dta, slot->entries[0]);
    // Entry 0 has just been reported, so the stored index is 1.
    write_state(dta, static_cast<uint16_t>(slot - searches.begin()), slot->generation, 1, mask);
    return ok(r);
  }

  // Nothing from the DTA is used as an index until the check word, slot, generation, mask and
  // range have all passed. With two matches, find_first stores index 1, the next call reports
  // entry 1 and stores 2, and the call after that finds index 2 equal to the size and ends the
  // search.
  bool find_next(Regs& r, FarPtr dta) {
    std::array<uint8_t, kDtaCheck> state{};
    m.read_block(dta.seg, dta.off, state);
    const uint16_t check = m.read16(dta.seg, static_cast<uint16_t>(dta.off + kDtaCheck));
    auto word = [&](uint16_t at) { return base::le16(state.data() + at); };
    const uint16_t slot = word(kDtaSlot);
    const uint16_t index = word(kDtaIndex);
    if (check != check_of(state) || slot >= searches.size()) return fail(r, DosError::NoMoreFiles);
    Search& s = searches[slot];
    if (!s.in_use || s.generation != word(kDtaGeneration) || s.mask != state[kDtaMask] || index == 0 ||
        index > s.entries.size()) {
      return fail(r, DosError::NoMoreFiles);
    }
    if (index == s.entries.size()) {
      // Reaching the end is the only thing that frees a slot; other copies of this DTA are refused
      // afterwards because the slot is no longer in use.
      s = Search{};
      clear_state(dta);
      return fail(r, DosError::NoMoreFiles);
    }
    s.last_used = ++use_count;
    write_entry(dta, s.entries[index]);
    write_state(dta, slot, s.generation, static_cast<uint16_t>(index + 1), s.mask);
    return ok(r);
  }

  // CX carries the time and DX the date. A query prefers the stamp set through this entry, then
  // the host's modification time, and gives the current time for a device. Setting takes effect at
  // once and is remembered for the last close; on a device it succeeds without effect.
  bool stamp(Regs& r, uint16_t psp) {
    OpenFile* f = file_of(psp, r.bx);
    if (f == nullptr) return fail(r, DosError::InvalidHandle);
    if (r.al() == 0) {
      if (f->stamp) {
        std::tie(r.cx, r.dx) = *f->stamp;
      } else if (struct stat st{}; f->fd.valid() && fstat(f->fd.get(), &st) == 0) {
        std::tie(r.cx, r.dx) = dos_time_date(st.st_mtim);
      } else {
        std::tie(r.cx, r.dx) = dos_time_date(timespec{time(nullptr), 0});
      }
      return ok(r);
    }
    if (r.al() != 1) return fail(r, DosError::InvalidFunction);
    if (f->fd.valid()) {
      f->stamp = std::make_pair(r.cx, r.dx);
      apply_stamp(*f);
    }
    return ok(r);
  }
  // ---- functions with no other home -------------------------------------------------------------

  static bool select_disk(Regs& r) {
    r.set_al(5);  // there is only C:; AL = drive letters, as with DOS's default LASTDRIVE=E
    return true;
  }

  // This function reports a bad drive by AX = FFFFh and leaves carry untouched, unlike most
  // handlers here.
  bool disk_free_space(Regs& r) {
    if (r.dl() != 0 && r.dl() != 3) {
      r.ax = 0xFFFF;
      return true;
    }
    const DosFreeSpace f = drive.free_space();
    r.ax = f.sectors_per_cluster;
    r.bx = f.free_clusters;
    r.cx = f.bytes_per_sector;
    r.dx = f.total_clusters;
    return true;
  }

  // Both paths are read from guest memory: the old name at DS:DX, the new one at ES:DI.
  bool rename(Regs& r) {
    // AL=01h: this system's replacing rename (drive.h); any other AL is DOS's plain one.
    const auto existing = r.al() == 1 ? DosDrive::Existing::Replace : DosDrive::Existing::Refuse;
    return done(r, drive.rename(path_at(r.ds, r.dx), path_at(r.es, r.di), existing));
  }

  bool long_name_function(Regs& r, uint16_t psp) {
    if (r.al() == 0xA6) return file_information(r, psp);
    // AX = 7100h with carry set is the answer of a DOS without long file names; programs that
    // probe for them then fall back to the 8.3 functions.
    r.ax = 0x7100;
    r.set_carry(true);
    return true;
  }
};

DosFiles::DosFiles(Machine& m, DosDrive& drive, ConsoleDevice con)
    : impl_(std::make_unique<Impl>(m, drive, std::move(con))) {}

DosFiles::~DosFiles() = default;

// The table is static, so the span stays valid for the whole run. The lambdas capture nothing and
// get the object, registers, PSP and DTA as arguments. They drop the handlers' bool, which says
// nothing about success.
std::span<const DosFiles::Entry> DosFiles::functions() {
  static constexpr Entry kFunctions[] = {
      {0x0E, [](DosFiles&, Regs& r, uint16_t, FarPtr) { Impl::select_disk(r); }},
      {0x19, [](DosFiles&, Regs& r, uint16_t, FarPtr) { r.set_al(2); }},
      {0x36, [](DosFiles& f, Regs& r, uint16_t, FarPtr) { f.impl_->disk_free_space(r); }},
      {0x39, [](DosFiles& f, Regs& r, uint16_t,
                FarPtr) { Impl::done(r, f.impl_->drive.make_directory(f.impl_->path_at(r.ds, r.dx))); }},
      {0x3A, [](DosFiles& f, Regs& r, uint16_t,
                FarPtr) { Impl::done(r, f.impl_->drive.remove_directory(f.impl_->path_at(r.ds, r.dx))); }},
      {0x3B, [](DosFiles& f, Regs& r, uint16_t,
                FarPtr) { Impl::done(r, f.impl_->drive.change_directory(f.impl_->path_at(r.ds, r.dx))); }},
      {0x3C,
       [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->open_or_create(r, psp, true, false); }},
      {0x3D,
       [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->open_or_create(r, psp, false, false); }},
      {0x3E, [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->close(r, psp); }},
      {0x3F, [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->read(r, psp); }},
      {0x40, [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->write(r, psp); }},
      {0x41, [](DosFiles& f, Regs& r, uint16_t,
                FarPtr) { Impl::done(r, f.impl_->drive.remove(f.impl_->path_at(r.ds, r.dx))); }},
      {0x42, [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->seek(r, psp); }},
      {0x43, [](DosFiles& f, Regs& r, uint16_t, FarPtr) { f.impl_->attributes(r); }},
      {0x44, [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->ioctl(r, psp); }},
      {0x45, [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->duplicate(r, psp); }},
      {0x46, [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->force_duplicate(r, psp); }},
      {0x47, [](DosFiles& f, Regs& r, uint16_t, FarPtr) { f.impl_->current_directory(r); }},
      {0x4E, [](DosFiles& f, Regs& r, uint16_t, FarPtr dta) { f.impl_->find_first(r, dta); }},
      {0x4F, [](DosFiles& f, Regs& r, uint16_t, FarPtr dta) { f.impl_->find_next(r, dta); }},
      {0x56, [](DosFiles& f, Regs& r, uint16_t, FarPtr) { f.impl_->rename(r); }},
      {0x57, [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->stamp(r, psp); }},
      {0x5A, [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->create_temporary(r, psp); }},
      {0x5B, [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->open_or_create(r, psp, true, true); }},
      {0x60, [](DosFiles& f, Regs& r, uint16_t, FarPtr) { f.impl_->truename(r); }},
      {0x71, [](DosFiles& f, Regs& r, uint16_t psp, FarPtr) { f.impl_->long_name_function(r, psp); }},
  };
  return kFunctions;
}

// True means that AH is a function of this table, even if the call itself failed. False leaves the
// registers untouched, so the caller can try elsewhere.
bool DosFiles::dispatch(Regs& r, uint16_t psp, FarPtr dta) {
  for (const Entry& e : functions()) {
    if (e.ah == r.ah()) {
      e.run(*this, r, psp, dta);
      return true;
    }
  }
  return false;
}

// Gives a new process its handle table. With a parent, it shares the parent's open files under the
// same handle numbers; parent 0 means there is none, and the standard devices are opened instead.
void DosFiles::init_handles(uint16_t psp, uint16_t parent_psp) {
  Impl& d = *impl_;
  Machine& m = d.m;
  m.write16(psp, kPspHandleCount, kJftEntries);
  m.write_far(psp, kPspHandleTable, FarPtr{psp, kPspJft});
  m.fill(psp, kPspJft, kUnused, kJftEntries);
  // Must come after the count and pointer are written, because table reads them back from the PSP.
  const Impl::Table mine = d.table(psp);
  if (parent_psp != 0) {
    const Impl::Table parent = d.table(parent_psp);
    // Only the first 20 handles can pass to a child, even if the parent has enlarged its table.
    for (uint16_t h = 0; h < std::min(parent.count, kJftEntries); ++h) {
      const uint8_t n = d.sft_number(parent, h);
      // Handles that are unused, invalid or opened with the no-inherit bit stay FFh in the child,
      // leaving gaps in place so that the other numbers do not shift.
      if (n >= d.sft.size() || d.sft[n].refs == 0 || !d.sft[n].inherit) continue;
      ++d.sft[n].refs;
      d.set_sft_number(mine, h, n);
    }
    return;
  }
  auto device = [&](DosDevice kind, std::initializer_list<uint16_t> handles) {
    Impl::OpenFile f;
    f.device = kind;
    const std::optional<uint8_t> n = d.new_entry(std::move(f));
    if (!n) return;
    // new_entry counts one reference, but one entry serves all the listed handles: CON gets 3 for
    // handles 0, 1 and 2, so closing one of them leaves the other two working.
    d.sft[*n].refs = static_cast<int>(handles.size());
    for (uint16_t h : handles) d.set_sft_number(mine, h, *n);
  };
  device(DosDevice::Con, {0, 1, 2});
  device(DosDevice::Aux, {3});
  device(DosDevice::Prn, {4});
}

// Gives back each reference the process holds, so files shared with a parent stay open for it.
// Handles are set to FFh as they are released, which keeps a second call from releasing the same
// references again.
void DosFiles::close_process_handles(uint16_t psp) {
  Impl& d = *impl_;
  const Impl::Table t = d.table(psp);
  for (uint16_t h = 0; h < t.count; ++h) {
    const uint8_t n = d.sft_number(t, h);
    if (n == kUnused) continue;
    d.release(n);
    d.set_sft_number(t, h, kUnused);
  }
}

}  // namespace qim::pc
