// COPY: its line, its sources and the making of each target.
#include "shell/command_parts.h"

#include <algorithm>
#include <cstdio>

namespace qim::shell::detail {

// The words of COPY's line as DOS reads them: '+' joins sources, blanks or not around it; /A and /B
// apply to the name before them and to every name after them until the next one (before any name,
// to all of them); /V and /Y change nothing here.
std::optional<Command::CopyLine> Command::copy_line(std::string_view args) {
  std::vector<std::string> tokens;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) tokens.push_back(std::move(word));
    word.clear();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (is_blank(c) || c == '+' || c == '/') flush();
    if (is_blank(c)) continue;
    if (c == '+') {
      tokens.emplace_back("+");
      continue;
    }
    word.push_back(c);
  }
  flush();
  CopyLine line;
  bool joined = false;
  for (const std::string& t : tokens) {
    if (t == "+") {
      joined = true;
      continue;
    }
    if (t.front() == '/') {
      const std::string sw = upper(t);
      if (sw.size() != 2 || std::string_view("ABVY").find(sw[1]) == std::string_view::npos) {
        fail("Invalid switch - " + t);
        return std::nullopt;
      }
      if (sw[1] == 'A' || sw[1] == 'B') {
        line.last_mode = sw[1];
        CopyName* before = line.target            ? &*line.target
                           : line.sources.empty() ? nullptr
                                                  : &line.sources.back();
        if (before != nullptr) before->mode = sw[1];
      }
      continue;
    }
    const CopyName name{t, line.last_mode};
    if (line.sources.empty() || joined) {
      line.sources.push_back(name);
    } else if (!line.target) {
      line.target = name;
    }
    joined = false;
  }
  return line;
}

// The files one source name stands for, added to `sources`; true when it was a pattern.
bool Command::add_sources(const CopyName& from, char default_mode, std::vector<Source>& sources) {
  std::string source = from.text;
  const bool text = (from.mode != 0 ? from.mode : default_mode) == 'A';
  if (is_device(source)) {
    sources.push_back({upper(source), source, true, true});
    return false;
  }
  if (is_directory(source)) source += is_separator(source.back()) || source.back() == ':' ? "*.*" : "\\*.*";
  const auto [dir, name] = split_path(source);
  const std::optional<std::string> full_dir = directory_of(dir);
  for (const DosDirEntry& e : full_dir ? find_all(source, 0) : std::vector<DosDirEntry>{})
    sources.push_back({upper(dir + e.name), in_directory(*full_dir, e.name), false, text});
  return has_wildcard(name);
}

// COPY source[+source...] [target], each name with its /A or /B. A join (sources with '+', or a
// pattern onto one file) reads its sources as text and ends the target with Ctrl+Z unless /B says
// otherwise, as DOS does; a copy of one file to one file is binary unless /A says otherwise. A join
// whose target is its first source adds the others to it (COPY A+B A, or COPY A+B); one whose target
// is a later source is refused, as DOS refuses it, before anything is written.
void Command::copy(std::string_view args) {
  switches_.clear();
  const std::optional<CopyLine> line = copy_line(args);
  if (!line) return;
  if (line->sources.empty()) return fail("Required parameter missing");
  std::vector<std::string> names;
  for (const CopyName& n : line->sources) names.push_back(n.text);
  if (line->target) names.push_back(line->target->text);
  if (!drives_known(names)) return say(copied(0));

  const bool plus = line->sources.size() > 1;
  // Only a join by pattern is known after the search; a '+' join is one from the start.
  std::vector<Source> sources;
  bool many = false;
  for (const CopyName& n : line->sources) {
    const size_t before = sources.size();
    many |= add_sources(n, plus ? 'A' : 0, sources);
    // A join is refused whole when one of its names finds nothing, so that no part is taken for all.
    if (plus && sources.size() == before) {
      fail("File not found");
      return say(copied(0));
    }
  }
  if (sources.empty()) {
    fail("File not found");
    return say(copied(0));
  }

  const std::string target = line->target ? line->target->text : std::string{};
  const bool to_device = !target.empty() && is_device(target);
  const bool into_directory = !to_device && (target.empty() || is_directory(target));
  const bool join =
      plus || (!into_directory && !to_device && many && !has_wildcard(split_path(target).second));
  // The default of a pattern's join is text too, for its sources and its target.
  if (join && !plus) {
    for (size_t i = 0; i < sources.size(); ++i)
      sources[i].text = sources[i].device || line->sources[0].mode != 'B';
  }
  const char target_switch = line->target ? line->target->mode : line->last_mode;
  const bool end_mark = !to_device && (target_switch != 0 ? target_switch == 'A' : join);
  const std::string target_name = into_directory ? std::string{} : split_path(target).second;
  const std::optional<std::string> target_dir =
      directory_of(into_directory ? target : split_path(target).first);
  if (!to_device && !target_dir) {
    fail("File creation error");
    return say(copied(0));
  }
  auto target_of = [&](const Source& from) {
    if (to_device) return target;
    const std::string leaf =
        from.device ? from.shown.substr(split_path(from.shown).first.size()) : split_path(from.name).second;
    return in_directory(*target_dir, into_directory ? leaf : fit_template(leaf, target_name));
  };
  // A '+' join without a target goes into its first source.
  const std::string join_target = plus && target.empty() && !sources[0].device ? sources[0].name
                                  : !into_directory && !to_device && !has_wildcard(target_name)
                                      ? in_directory(*target_dir, target_name)
                                      : target_of(sources[0]);

  const uint16_t paras = std::min<uint16_t>(pc::largest_free_block(*m_), kCopyBufferParas);
  const DosResult<uint16_t> got =
      paras == 0 ? DosResult<uint16_t>{0, DosError::InsufficientMemory} : pc::allocate_memory(*m_, paras);
  if (!got.ok()) return fail("Insufficient memory");
  const Buffer buffer{got.value, static_cast<uint16_t>(uint32_t{paras} * 16)};

  int copied_files = 0;
  if (join) {
    std::vector<const Source*> all;
    for (const Source& from : sources) all.push_back(&from);
    if (make(all, join_target, buffer, {.listed = true, .stamped = false, .end_mark = end_mark}))
      copied_files = 1;
  } else {
    for (const Source& from : sources) {
      if (many) say(from.shown);
      if (!make({&from}, target_of(from), buffer, {.listed = false, .stamped = true, .end_mark = end_mark}))
        break;
      ++copied_files;
    }
  }
  pc::free_memory(*m_, buffer.segment);
  say(copied(copied_files));
}

bool Command::make(const std::vector<const Source*>& sources, const std::string& to, Buffer buffer,
                   MakeHow how) {
  const bool listed = how.listed;
  const bool stamped = how.stamped;
  const bool device = is_device(to);
  if (!device && sources.size() == 1 && !sources[0]->device && same_file(sources[0]->name, to)) {
    if (listed) say(sources[0]->shown);
    fail("File cannot be copied onto itself");
    return false;
  }
  // DOS cuts its target before it reads a later source that is the target; here nothing is written.
  for (size_t i = 1; i < sources.size() && !device; ++i) {
    if (!sources[i]->device && same_file(sources[i]->name, to)) {
      fail("Content of destination lost before copy");
      return false;
    }
  }
  std::string temporary;
  const DosResult<uint16_t> out = device ? create(to) : create_beside(to, temporary);
  if (!out.ok()) {
    fail(out.error == DosError::AccessDenied ? "Access denied" : "File creation error");
    return false;
  }
  auto give_up = [&](std::string_view why) {
    pc::close_file(*m_, out.value);
    if (!device) remove(temporary);
    fail(why);
    return false;
  };
  for (const Source* from : sources) {
    if (listed) say(from->shown);
    const DosResult<uint16_t> in = open(from->name, pc::OpenAccess::Read);
    if (!in.ok()) return give_up(in.error == DosError::AccessDenied ? "Access denied" : "File not found");
    const bool whole = pump(in.value, out.value, buffer, from->device || from->text);
    if (whole && stamped && !from->device && !device) {
      // The source's stamp; should DOS not give it, the 0 of the registers it left, as before.
      pc::set_file_time(*m_, out.value, pc::file_time(*m_, in.value).value);
    }
    pc::close_file(*m_, in.value);
    if (!whole) return give_up("Insufficient disk space");
  }
  if (how.end_mark && !device) {
    m_->write8(buffer.segment, 0, kEndOfText);
    const DosResult<uint16_t> w = pc::write_file(*m_, out.value, {buffer.segment, 0}, 1);
    if (!w.ok() || w.value != 1) return give_up("Insufficient disk space");
  }
  pc::close_file(*m_, out.value);
  if (device) return true;
  // The new file takes the place of the old one in one step, so that no moment has neither; a
  // read-only file stays, and so does its name.
  if (const DosError e = replace(temporary, to); e != DosError::None) {
    remove(temporary);
    fail(e == DosError::AccessDenied && attributes(to).ok() ? "Access denied" : "File creation error");
    return false;
  }
  return true;
}

// A new file under a name of DOS's own in the directory of `name` (5Ah): a temporary that DOS takes
// away however the session ends, until it is renamed onto its target.
DosResult<uint16_t> Command::create_beside(const std::string& name, std::string& made) {
  const std::optional<std::string> full = canonical(name);
  if (!full) return {0, DosError::PathNotFound};
  const std::string dir = split_path(*full).first;
  if (!put_name(kPathB, dir)) return {0, DosError::PathNotFound};
  const DosResult<uint16_t> h = pc::create_temporary_file(*m_, at(kPathB), 0);
  if (h.ok()) made = m_->read_asciiz(data_, kPathB, kMaxPath + 1);
  return h;
}

// Moves a source's bytes to `out`; from a device up to its end-of-text mark. False when the output
// took fewer bytes than it was given.
bool Command::pump(uint16_t in, uint16_t out, Buffer buffer, bool until_end_of_text) {
  for (;;) {
    const DosResult<uint16_t> r = pc::read_file(*m_, in, {buffer.segment, 0}, buffer.bytes);
    if (!r.ok() || r.value == 0) return true;
    uint16_t n = r.value;
    bool end = false;
    if (until_end_of_text) {
      for (uint16_t i = 0; i < n; ++i) {
        if (m_->read8(buffer.segment, i) == kEndOfText) {
          n = i;
          end = true;
          break;
        }
      }
    }
    if (n > 0) {  // a write of nothing would set the end of the file
      const DosResult<uint16_t> w = pc::write_file(*m_, out, {buffer.segment, 0}, n);
      if (!w.ok() || w.value != n) return false;
    }
    if (end) return true;
  }
}

}  // namespace qim::shell::detail
