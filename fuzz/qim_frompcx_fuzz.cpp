// Fuzz target for `qim frompcx`: any bytes are a PCX file. A file is refused exactly when PCX2QIM's
// header check refuses it; a taken one becomes a QIM file that decodes cleanly to the picture the
// reference reader draws (marker words aside, which the encoder changes), and topcx of that picture
// reads back to the same QIM file.
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "host/qim_core.h"

namespace {

using namespace qim;
using fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const host::PcxToQim r = host::pcx_to_qim(file, "F.PCX");
  const pcx::HeaderCheck check = pcx::check_header(file);
  require(r.error.empty() == check.ok());
  if (!check.ok()) {
    require(r.error == check.for_file("F.PCX") && r.qim.empty());
    return 0;
  }
  codec::Picture decoded;
  const codec::FileDecodeResult result = codec::decode_file(r.qim, decoded);
  require(result.ok() && result.overflowed_planes == 0 && result.bytes_consumed == r.qim.size());

  const pcx::Picture drawn = pcx::reference::decode(file);
  require(decoded.palette == drawn.palette);
  for (int p = 0; p < pcx::kPlaneCount; ++p) {
    const auto words = pcx::plane_words(drawn.plane(p));
    for (std::size_t j = 0; j < codec::kPlaneWords; ++j)
      require(decoded.planes[p][j] == codec::mend_marker_word(words[j]));
  }

  const host::PcxToQim again = host::pcx_to_qim(host::encode_pcx(host::to_indexed(decoded)), "F.PCX");
  require(again.error.empty() && again.qim == r.qim);
  return 0;
}
