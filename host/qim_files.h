// Files for `qim`: whole inputs (a name, or "-" for standard input), and outputs that appear whole or
// not at all.
//
// An output is written to a hidden temporary file in the directory of its final name and renamed onto
// that name only when it is complete. Without `replace` the rename refuses to land on an existing file
// (the check and the rename are one step), so a good file is never lost. If the process is ended by
// SIGINT, SIGTERM, SIGHUP or SIGPIPE while a temporary file exists, the file is removed first; after a
// SIGKILL at most the hidden temporary file stays behind, never a partial output under its name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qim::host {

// Empty on success, else the reason (strerror text).
std::string read_input(const std::string& name, std::vector<uint8_t>& out);

// Empty on success; else the reason, and nothing changed under `path`.
std::string write_output(const std::string& path, std::span<const uint8_t> bytes, bool replace);

// To standard output, all of it. Empty on success.
std::string write_stdout(std::span<const uint8_t> bytes);

// Installs the handlers that remove an unfinished temporary file when a signal ends the process.
void remove_temporary_files_on_signals();

}  // namespace qim::host
