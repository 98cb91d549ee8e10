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

namespace qim::host {

// One input's bytes to one output's bytes. Called from several threads at once: it keeps no state.
using Convert = hostio::Status (*)(const std::string& name, std::span<const uint8_t> in,
                                   std::vector<uint8_t>& out, const Options& o);

struct Conversion {
  const char* extension = "";  // of the outputs
  formats::Format input = formats::Format::qim;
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

// The conversions' note on their inputs.
extern const char kInputsNote[];

}  // namespace qim::host
