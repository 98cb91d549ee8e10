// Fuzz target for `qim frompcx`: any bytes are a PCX file. A file is refused exactly when PCX2QIM's
// header check refuses it; a taken one becomes a QIM file that decodes cleanly to the picture the
// reference reader draws (marker words aside, which the encoder changes), and topcx of that picture
// reads back to the same QIM file.
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "lib/formats/pcx_file.h"

namespace {

using namespace qim;
using fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const formats::Result<std::vector<uint8_t>> r = formats::pcx_to_qim(file, "F.PCX");
  const pcx::HeaderCheck check = pcx::check_header(file);
  require(r.ok() == check.ok());
  if (!check.ok()) {
    require(r.status().message() == check.for_file("F.PCX") && r.value().empty());
    require(r.status().error() == formats::Error::UnsupportedKind);
    return 0;
  }
  const std::vector<uint8_t>& qim = r.value();
  codec::Picture decoded;
  const codec::FileDecodeResult result = codec::decode_file(qim, decoded);
  require(result.ok() && result.overflowed_planes == 0 && result.bytes_consumed == qim.size());

  const pcx::Picture drawn = pcx::reference::decode(file);
  require(decoded.palette == drawn.palette);
  for (int p = 0; p < pcx::kPlaneCount; ++p) {
    const auto words = pcx::plane_words(drawn.plane(p));
    for (std::size_t j = 0; j < codec::kPlaneWords; ++j)
      require(decoded.planes[p][j] == codec::mend_marker_word(words[j]));
  }

  const formats::Result<std::vector<uint8_t>> again =
      formats::pcx_to_qim(formats::encode_pcx(formats::to_indexed(decoded)), "F.PCX");
  require(again.ok() && again.value() == qim);
  return 0;
}
