// What every picture reader's fuzz target holds it to: any byte string gives a picture that keeps the
// reader's promises or a typed error with words, within a limit well under libFuzzer's memory bound,
// and the sniffing dispatch gives the same answer as the reader when it names the reader's format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "lib/formats/readers/image_read.h"

namespace qim::readers::fuzz {

// 4 MiB: every path of every reader, without the time a picture of the full limit takes per input.
inline constexpr uint64_t kFuzzLimit = uint64_t{4} << 20;

using Reader = ReadResult (*)(std::span<const uint8_t>, const Limits&);

[[noreturn]] inline void fault(const char* what) {
  std::fprintf(stderr, "reader fault: %s\n", what);
  std::abort();
}

inline int check_reader(Reader reader, Format format, const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> file(data, size);
  const Limits limits{kFuzzLimit};
  const ReadResult r = reader(file, limits);
  if (r.ok()) {
    const Image& image = r.image;
    if (image.width <= 0 || image.height <= 0) fault("a picture without size");
    const uint64_t bytes = uint64_t(image.width) * uint64_t(image.height) * image.channels();
    if (image.pixels.size() != bytes) fault("pixels of the wrong size");
    if (bytes > kFuzzLimit) fault("a picture over the limit");
    if (image.has_alpha) {
      bool translucent = false;
      for (std::size_t i = 3; i < image.pixels.size() && !translucent; i += 4)
        translucent = image.pixels[i] != 255;
      if (!translucent) fault("alpha kept on an opaque picture");
    }
  } else if (r.what().empty() || r.error == Error::None) {
    fault("an error without words");
  }
  if (sniff(file) == format) {
    const ReadResult again = read_image(file, limits);
    if (again.error != r.error || again.image.pixels != r.image.pixels)
      fault("read_image disagrees with the reader");
  }
  return 0;
}

}  // namespace qim::readers::fuzz
