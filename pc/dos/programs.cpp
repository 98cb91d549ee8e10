/*
 * Keeps the list of built-in programs and resolves a name given to EXEC to one of them. The name
 * is cut down to a bare base name in capitals and compared with the registered names, which are
 * put in capitals on the way in, so a plain comparison is enough. A lookup returns a pointer into
 * the vector, which a later registration may invalidate.
 */
#include "pc/dos/programs.h"

#include <algorithm>
#include <cassert>

namespace qim::pc {

namespace {
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}
}  // namespace

void ProgramRegistry::add(std::string_view name, uint16_t image_paras,
                          std::function<std::unique_ptr<HostProgram>()> factory) {
  assert(!name.empty() && name.size() <= 8 && name.find('.') == std::string_view::npos);
  assert(factory);
  programs_.push_back(ProgramInfo{upper(name), image_paras, std::move(factory)});
}

std::optional<std::string> ProgramRegistry::base_name(std::string_view exec_name) {
  std::string s = upper(exec_name);
  // Drive, path, extension, in that order: the path must go before a dot is looked for, or a dot
  // in a directory name would count as an extension. "c:\a.b\view.exe" becomes "\A.B\VIEW.EXE",
  // "VIEW.EXE", "VIEW".
  if (s.size() >= 2 && s[1] == ':') s.erase(0, 2);
  if (const size_t slash = s.find_last_of("\\/"); slash != std::string::npos) s.erase(0, slash + 1);
  if (const size_t dot = s.rfind('.'); dot != std::string::npos) {
    const std::string ext = s.substr(dot);
    if (ext != ".EXE" && ext != ".COM") return std::nullopt;
    s.erase(dot);
  }
  if (s.empty()) return std::nullopt;
  return s;
}

const ProgramInfo* ProgramRegistry::find(std::string_view exec_name) const {
  const std::optional<std::string> base = base_name(exec_name);
  if (!base) return nullptr;
  const auto it =
      std::find_if(programs_.begin(), programs_.end(), [&](const ProgramInfo& p) { return p.name == *base; });
  return it == programs_.end() ? nullptr : &*it;
}

}  // namespace qim::pc
