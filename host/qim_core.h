// The names the web viewer page (front/web/viewer_main.cpp) takes from here, forwarded to lib/formats,
// where every format now lives. Nothing in host/ includes this; it goes when the page includes
// lib/formats itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/pictures.h"
#include "lib/formats/qim_file.h"

namespace qim::host {

// The picture of a QIM file, or why not ("truncated plane 2"); empty on success.
inline std::string decode_qim(std::span<const uint8_t> file, Indexed& out) {
  formats::Result<Indexed> r = formats::decode_qim(file);
  if (!r.ok()) return r.status().message();
  out = std::move(r.value());
  return {};
}

}  // namespace qim::host
