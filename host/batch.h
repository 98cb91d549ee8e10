// A conversion's batch: each input's output beside it (or in -o's directory, or -o's one file), read
// and converted by up to -j threads, checked, written and reported in the files' order, so that a
// batch ends as it would one file at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/file_identity.h"
#include "host/input_files.h"
#include "hostio/status.h"
#include "lib/formats/qim_file.h"

namespace qim::host {

// One input's bytes to one output's bytes. Called from several threads at once: it keeps no state.
using Convert = hostio::Status (*)(const std::string& name, std::span<const uint8_t> in,
                                   std::vector<uint8_t>& out, const Options& o);

struct Conversion {
  const char* extension = "";  // of the outputs
  formats::Format input = formats::Format::Qim;
  bool by_contents = false;  // any picture `qim from` reads, its kind and bound told by its first bytes
  Convert convert = nullptr;
};

int run_batch(const Options& o, const Conversion& c);

// What an output that would write over input `input` is told: the input named, as the user named it.
// `own` is the output's own input (its conversion), else another input of the command.
std::string writes_over(const std::string& input, bool own);
// The refusals that need no work, said before anything is written: standard input named twice, and
// standard output that is one of the inputs (`qim info A.qim 1<>A.qim`).
bool refused_outright(const Inputs& inputs, bool writes_stdout);

// The formats' verdict as the host's status.
hostio::Status host_status(const formats::Status& status);

// The conversion of a QIM picture by one of the formats' writers (topng, toppm, topcx): the picture
// decoded, then written as `Encode` writes it.
inline hostio::Status written(std::vector<uint8_t> bytes, std::vector<uint8_t>& out) {
  out = std::move(bytes);
  return {};
}
inline hostio::Status written(formats::Result<std::vector<uint8_t>> bytes, std::vector<uint8_t>& out) {
  if (!bytes.ok()) return host_status(bytes.status());
  return written(std::move(bytes.value()), out);
}
template <auto Encode>
hostio::Status from_qim(const std::string&, std::span<const uint8_t> in, std::vector<uint8_t>& out,
                        const Options&) {
  formats::Result<formats::Indexed> picture = formats::decode_qim(in);
  if (!picture.ok()) return host_status(picture.status());
  return written(Encode(picture.value()), out);
}

// The conversions' note on their inputs.
extern const char kInputsNote[];

}  // namespace qim::host
