// Any byte string is a PCX file to the reader: it must decode without reading or writing out of bounds,
// the fast decoder must agree with the byte-by-byte reference, and the header check must give an answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "converter/pcx_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const qim::pcx::HeaderCheck check = qim::pcx::check_header(file);
  const qim::pcx::Picture picture = qim::pcx::decode(file);
  const qim::pcx::Picture reference = qim::pcx::reference::decode(file);
  if (picture.video != reference.video || picture.palette != reference.palette) {
    std::fprintf(stderr, "decode and reference::decode differ on %zu bytes\n", size);
    std::abort();
  }
  if (check.message.empty()) std::abort();

  // Folding the whole result into a volatile keeps the decoder's stores from being optimised away.
  uint32_t sum = static_cast<uint32_t>(check.status) + static_cast<uint32_t>(check.message.size());
  for (uint8_t v : picture.palette) sum = sum * 31 + v;
  for (uint8_t b : picture.video) sum = sum * 31 + b;
  volatile uint32_t sink = sum;
  (void)sink;
  return 0;
}
