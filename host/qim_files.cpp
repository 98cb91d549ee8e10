/*
 * Chooses the reader by exact name: a file really called "-" needs "./-".
 */
#include "host/qim_files.h"

#include <unistd.h>

#include "hostio/files.h"

namespace qim::host {

hostio::Status read_input(const std::string& name, std::vector<uint8_t>& out) {
  return name == "-" ? hostio::read_all(STDIN_FILENO, out) : hostio::read_file(name, out);
}

}  // namespace qim::host
