// Any byte string is a PCX file to read_pcx: a picture or a typed error, never a fault (image_read_check.h).
#include "fuzz/image_read_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qim::readers::fuzz::check_reader(qim::readers::read_pcx, qim::readers::Format::Pcx, data, size);
}
