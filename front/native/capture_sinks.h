// The commands' capture sinks: the captures of the command line as files (capture_writer()), and the
// window's own capture keys.
#pragma once

#include <filesystem>
#include <memory>

#include "front/sinks.h"

namespace qim::front {

// The window's screenshot key: SCREENnnnn.png in `dir`, one per press.
std::unique_ptr<CaptureSink> screenshot_key(std::filesystem::path dir);
// The window's sound recording key: a press begins SOUNDnnnn.wav in `dir`, the next one ends it.
std::unique_ptr<CaptureSink> sound_recording_key(std::filesystem::path dir);

}  // namespace qim::front
