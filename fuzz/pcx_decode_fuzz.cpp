// Any byte string is a PCX file to the reader: it must decode without reading or writing out of bounds,
// the fast decoder must agree with the byte-by-byte reference, and the header check must give an answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "lib/pcx/pcx_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const qim::pcx::HeaderCheck check = qim::pcx::check_header(file);
  const qim::pcx::Picture picture = qim::pcx::decode(file);
  const qim::pcx::Picture reference = qim::pcx::reference::decode(file);
  // One memcmp over the 256 KiB of planes: an element-wise compare costs more than both decoders.
  if (picture.video.size() != reference.video.size() ||
      std::memcmp(picture.video.data(), reference.video.data(), picture.video.size()) != 0 ||
      picture.palette != reference.palette) {
    std::fprintf(stderr, "decode and reference::decode differ on %zu bytes\n", size);
    std::abort();
  }
  if (check.message.empty()) std::abort();

  // The compare above reads every byte of both pictures, so their stores stay; the header check's
  // answer goes into a volatile.
  volatile uint32_t sink = static_cast<uint32_t>(check.status) + static_cast<uint32_t>(check.message.size());
  (void)sink;
  return 0;
}
