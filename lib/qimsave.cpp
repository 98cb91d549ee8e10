// QIMSAVE: the mode-12h screen and DAC registers 0 to 15 into a QIM file, in five writes.
//
// The picture goes to a temporary file next to the target first and takes the target's name only once
// all five writes are complete, so a full disk, a read-only file or a failed write leaves the picture
// that was there before.
#include <span>
#include <string>

#include "lib/codec/qim_codec.h"
#include "lib/dos_blocks.h"
#include "lib/qim_image.h"
#include "lib/qim_image_planes.h"
#include "pc/bios/video.h"
#include "pc/dos/calls.h"
#include "pc/dos/drive.h"

namespace qim::lib {

namespace {

using codec::kMaxPlaneCodeWords;
using codec::kPaletteBytes;
using codec::kPlaneBytes;
using codec::kPlaneWords;

constexpr int kPlaneCount = 4;

constexpr uint32_t kPaletteBufferBytes = 25 * 2;
constexpr uint32_t kPlaneBufferBytes = kPlaneBytes;
constexpr uint32_t kCodeBufferBytes = kMaxPlaneCodeWords * 2;

// Where the rename's two names go in CodeBuffer, once the last plane record has been written from it.
constexpr uint16_t kRenameFromOffset = 0x0000;
constexpr uint16_t kRenameToOffset = 0x0080;

constexpr int kTemporaryNames = 100;  // name + ".$00" to name + ".$99"

void put_name(pc::Machine& m, uint16_t seg, uint16_t off, const std::string& name) {
  m.write_block(seg, off,
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.c_str()), name.size() + 1));
}

// The temporary file: the target's name with ".$nn" for ".qim", made with 5Bh (create new) under the
// first number that is free. It is as long as the target's name, so every name that fits the 64
// characters has a temporary name that fits too; it is in the same directory, so the rename never
// moves the file; it is a valid 8.3 name whenever the target's is; and as 5Bh never opens a file that
// exists, a save cannot overwrite another save's temporary file (a pop-up saving while the program
// under it saves) or a file of the user's. Returns the handle, or -1 when no temporary file could be
// made (the directory does not exist, the name is not valid, all hundred names are taken).
int16_t create_temporary(pc::Machine& m, pc::FarPtr name_buffer, const std::string& name,
                         std::string& temporary) {
  for (int n = 0; n < kTemporaryNames; ++n) {
    temporary = name + ".$" + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
    put_name(m, name_buffer.seg, name_buffer.off, temporary);
    const pc::DosResult<uint16_t> created = pc::create_new_file(m, name_buffer, pc::kAttrArchive);
    if (created.ok()) return static_cast<int16_t>(created.value);
    if (created.error != pc::DosError::FileExists) return -1;
  }
  return -1;
}

pc::DosError remove_file(pc::Machine& m, pc::FarPtr name_buffer, const std::string& name) {
  put_name(m, name_buffer.seg, name_buffer.off, name);
  return pc::delete_file(m, name_buffer);
}

}  // namespace

void ImageLibrary::QIMSAVE(const std::string& name) {
  const std::string file_name = name + ".qim";
  // The helper routines' name rule: what they could not open is not saved either.
  if (file_name.size() > kNameBufferBytes - 1) return;

  // All three buffers before any file is made: without them nothing is written and nothing changes.
  DosBlocks blocks(m_);
  const uint16_t PaletteBuffer = blocks.allocate(kPaletteBufferBytes);
  const uint16_t PlaneBuffer = PaletteBuffer ? blocks.allocate(kPlaneBufferBytes) : 0;
  const uint16_t CodeBuffer = PlaneBuffer ? blocks.allocate(kCodeBufferBytes) : 0;
  if (CodeBuffer == 0) return blocks.release();

  std::string temporary;
  const int16_t handle = create_temporary(m_, helpers_.name_buffer(), name, temporary);
  if (handle < 0) return blocks.release();

  pc::read_dac_block(m_, 0, 16, {PaletteBuffer, 0});
  // FPUT gives the bytes written, or an error code (5 or 6) when the write fails: odd, and so never the
  // length of the palette or of a plane record, which are even. Fewer bytes than asked is a full disk.
  bool complete = helpers_.FPUT(handle, PaletteBuffer, 0, static_cast<int16_t>(kPaletteBytes)) ==
                  static_cast<int16_t>(kPaletteBytes);

  ScreenPlaneEncoder planes;
  for (int p = 0; complete && p < kPlaneCount; ++p) {
    const size_t bytes = planes.encode(m_, helpers_, p, PlaneBuffer, CodeBuffer);
    complete =
        helpers_.FPUT(handle, CodeBuffer, 0, static_cast<int16_t>(bytes)) == static_cast<int16_t>(bytes);
  }
  helpers_.FCLOSE(handle);

  bool keep_temporary = false;
  if (complete) {
    // DOS does not rename onto an existing name: the old file goes first. One that is read-only (or a
    // directory) stays, and so does the old picture.
    const pc::DosError removed = remove_file(m_, helpers_.name_buffer(), file_name);
    if (removed == pc::DosError::None || removed == pc::DosError::FileNotFound) {
      put_name(m_, CodeBuffer, kRenameFromOffset, temporary);
      put_name(m_, CodeBuffer, kRenameToOffset, file_name);
      if (pc::rename_file(m_, {CodeBuffer, kRenameFromOffset}, {CodeBuffer, kRenameToOffset}) ==
          pc::DosError::None) {
        return blocks.release();
      }
      // With the old file gone the temporary file holds the only copy of the picture: it stays, under
      // its own name, rather than nothing being left at all.
      keep_temporary = removed == pc::DosError::None;
    }
  }
  if (!keep_temporary) remove_file(m_, helpers_.name_buffer(), temporary);
  blocks.release();
}

}  // namespace qim::lib
