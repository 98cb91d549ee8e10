// Fuzz target for `qim info`: any bytes are a QIM file to describe. The inspection on the record scanner
// must agree with the decoder (same planes complete, same overflowing planes, its words the bytes the
// decoder consumed), the
// problems must name exactly what the codec found, and the line and the JSON must be made without fault.
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_check.h"
#include "lib/formats/qim_file.h"

namespace {

using namespace qim;
using fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const formats::Inspection in = formats::inspect(file);
  require(in.size == size);
  const int complete = in.decode.planes_complete;
  int walked_complete = 0;
  std::size_t words = 0;
  uint8_t overflowed = 0;
  for (std::size_t p = 0; p < in.records.size(); ++p) {
    const formats::RecordStats& r = in.records[p];
    walked_complete += r.complete ? 1 : 0;
    words += r.words;
    require(r.words_given == r.literals + r.zero_run_words + r.ones_run_words);
    if (r.words_given > codec::kPlaneWords) overflowed = static_cast<uint8_t>(overflowed | (1u << p));
    require(r.offset == codec::kPaletteBytes + 2 * (words - r.words));
  }
  require(walked_complete == complete);
  if (in.decode.ok()) {
    require(codec::kPaletteBytes + 2 * words == in.decode.bytes_consumed);
    require(in.trailing_bytes == size - in.decode.bytes_consumed);
    require(overflowed == in.decode.overflowed_planes);
  }
  require(in.clean() == in.problems().empty());
  const std::string line = formats::info_line("f.qim", in);
  require(line.rfind("f.qim: " + std::to_string(size) + " bytes, ", 0) == 0);
  const std::string json = formats::info_json("f.qim", in, true);
  require(json.front() == '{' && json.back() == '}');

  // Conversion takes exactly the files whose four records all end.
  codec::Picture decoded;
  const codec::FileDecodeResult r = codec::decode_file(file, decoded);
  require(r.planes_complete == in.decode.planes_complete && r.ok() == in.decode.ok());
  if (r.ok())
    require(r.bytes_consumed == in.decode.bytes_consumed &&
            r.overflowed_planes == in.decode.overflowed_planes);
  require(formats::decode_qim(file).ok() == (in.decode.ok() && in.other_kind.empty()));
  return 0;
}
