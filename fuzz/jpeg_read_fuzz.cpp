// Any byte string is a JPEG file to read_jpeg: a picture or a typed error, never a fault
// (image_read_check.h).
#include "fuzz/image_read_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qim::readers::fuzz::check_reader(qim::readers::read_jpeg, qim::readers::Format::Jpeg, data, size);
}
