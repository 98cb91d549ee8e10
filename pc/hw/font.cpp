// Reading a console font into code page 437 order.
//
//   PSF1  36 04 | mode | height | glyphs (256, or 512 with mode bit 0) x height bytes | Unicode table
//         (mode bit 1): per glyph, 16-bit little-endian code points up to FFFFh; FFFEh starts sequences
//   PSF2  72 B5 4A 86 | version | header size | flags (bit 0: Unicode table) | glyphs | bytes per glyph |
//         height | width, all 32-bit little-endian | glyphs from the header size on | Unicode table: per
//         glyph, UTF-8 characters up to FFh; FEh starts sequences
//
// Sequences (a character with combining marks) do not occur in code page 437 and are skipped.
#include "pc/hw/font.h"

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/little_endian.h"
#include "pc/hw/machine.h"

namespace qim::pc {

// clang-format off
const std::array<char32_t, 256> kCp437ToUnicode = {
    // 00h-1Fh: the pictures that the video BIOS font shows for control codes
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 20h-7Eh: ASCII; 7Fh: the house
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 80h-AFh: accented letters, currency, punctuation
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // B0h-DFh: shades, box drawing, blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // E0h-FFh: Greek letters, mathematics, the no-break space
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

namespace {

constexpr uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr uint8_t kPsf1Mode512 = 0x01;
constexpr uint8_t kPsf1ModeTable = 0x02;
constexpr uint8_t kPsf1ModeSequences = 0x04;
constexpr uint16_t kPsf1Separator = 0xFFFF;
constexpr uint16_t kPsf1StartSequence = 0xFFFE;
constexpr uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint32_t kPsf2HeaderBytes = 32;
constexpr uint32_t kPsf2FlagTable = 0x01;
constexpr uint8_t kPsf2Separator = 0xFF;
constexpr uint8_t kPsf2StartSequence = 0xFE;
// Counted on the bytes after decompression, so a small gzip file cannot fill memory without limit;
// 4 << 20 is 4194304 bytes.
constexpr size_t kMaxFontFileBytes = 4 << 20;

// A font's glyphs and, per glyph, the Unicode characters it stands for.
struct RawFont {
  // A view into the bytes handed to parse_psf, not a copy, so a RawFont must not outlive them.
  std::span<const uint8_t> glyph_bytes;
  // Must be set before a table is read: both table readers stop at this count, which keeps the
  // numbers in glyph_of inside glyph_bytes.
  size_t glyphs{0};
  // Not the same as an empty glyph_of: a font whose table lists nothing yields only glyph 0, while
  // a font without a table is read by position.
  bool has_table{false};
  std::unordered_map<char32_t, size_t> glyph_of;  // first glyph that lists a character
};

// try_emplace leaves an existing entry alone, so when glyphs 5 and 300 both list a character, 5
// stays.
void note(RawFont& font, char32_t ch, size_t glyph) {
  font.glyph_of.try_emplace(ch, glyph);
}

// The table does not number its glyphs; the number comes from counting separators. The units 0041h
// FFFFh 0042h FFFFh give U+0041 to glyph 0 and U+0042 to glyph 1.
void read_psf1_table(std::span<const uint8_t> t, RawFont& font) {
  size_t glyph = 0;
  bool in_sequence = false;
  // Testing at + 1 leaves out an odd last byte and copes with an empty table, where size - 1 would
  // wrap around.
  for (size_t at = 0; at + 1 < t.size() && glyph < font.glyphs; at += 2) {
    const uint16_t v = base::le16(t, at);
    if (v == kPsf1Separator) {
      ++glyph;
      in_sequence = false;
    } else if (v == kPsf1StartSequence) {
      // Everything up to the next separator is now passed over; single characters listed earlier
      // for the same glyph stay noted.
      in_sequence = true;
    } else if (!in_sequence) {
      note(font, v, glyph);
    }
  }
}

// One UTF-8 character from t[at...]; advances `at`. Malformed bytes come back as U+FFFD.
char32_t next_utf8(std::span<const uint8_t> t, size_t& at) {
  // The caller must make sure that `at` is inside t. The lead byte is consumed whatever it holds,
  // so each call moves forward and the loop in read_psf2_table ends.
  const uint8_t lead = t[at++];
  int more = 0;
  char32_t ch = 0;
  if (lead < 0x80) return lead;
  // The lead's high bits give the number of continuation bytes, its low bits start the value. For
  // E2 98 BA, more is 2 and ch goes 02h, 98h, 263Ah.
  if ((lead & 0xE0) == 0xC0)
    more = 1, ch = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0)
    more = 2, ch = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0)
    more = 3, ch = lead & 0x07;
  else
    return 0xFFFD;
  for (int i = 0; i < more; ++i) {
    // The byte that breaks the character is left unread. After C3 FF the caller still sees the FFh
    // as a separator, so later glyph numbers stay in step.
    if (at >= t.size() || (t[at] & 0xC0) != 0x80) return 0xFFFD;
    ch = (ch << 6) | (t[at++] & 0x3F);
  }
  return ch;
}

// Counts separators as read_psf1_table does, but on single bytes. The markers can be tested before
// decoding because FEh and FFh never occur in UTF-8.
void read_psf2_table(std::span<const uint8_t> t, RawFont& font) {
  size_t glyph = 0;
  bool in_sequence = false;
  size_t at = 0;
  while (at < t.size() && glyph < font.glyphs) {
    const uint8_t b = t[at];
    if (b == kPsf2Separator) {
      ++at;
      ++glyph;
      in_sequence = false;
    } else if (b == kPsf2StartSequence) {
      ++at;
      in_sequence = true;
    } else {
      // Decoded even inside a sequence, to move `at` past it. A U+FFFD from malformed bytes may be
      // noted, but kCp437ToUnicode never asks for it.
      const char32_t ch = next_utf8(t, at);
      if (!in_sequence) note(font, ch, glyph);
    }
  }
}

std::string size_text(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

// Each format's branch checks its header and fills `raw`; the loop at the end then serves both
// formats alike.
FontLoad Font::parse_psf(std::span<const uint8_t> bytes) {
  RawFont raw;
  if (bytes.size() >= 4 && bytes[0] == kPsf1Magic[0] && bytes[1] == kPsf1Magic[1]) {
    const uint8_t mode = bytes[2];
    const uint8_t height = bytes[3];
    if (height != kHeight)
      return {std::nullopt, "PSF1 font of 8x" + std::to_string(height) + " glyphs, not 8x16"};
    raw.glyphs = mode & kPsf1Mode512 ? 512 : 256;
    // File offset where the glyphs end and a table would start: 4 + 256 * 16 = 4100, or 8196 for
    // 512 glyphs.
    const size_t glyph_end = 4 + raw.glyphs * height;
    if (bytes.size() < glyph_end) return {std::nullopt, "PSF1 font cut short inside its glyphs"};
    raw.glyph_bytes = bytes.subspan(4, glyph_end - 4);
    // Either bit counts as a sign of a table, so mode 04h alone also has one read.
    raw.has_table = (mode & (kPsf1ModeTable | kPsf1ModeSequences)) != 0;
    if (raw.has_table) read_psf1_table(bytes.subspan(glyph_end), raw);
  } else if (bytes.size() >= kPsf2HeaderBytes && std::memcmp(bytes.data(), kPsf2Magic, 4) == 0) {
    const uint32_t header = base::le32(bytes, 8);
    const uint32_t flags = base::le32(bytes, 12);
    const uint32_t count = base::le32(bytes, 16);
    const uint32_t glyph_bytes = base::le32(bytes, 20);
    const uint32_t height = base::le32(bytes, 24);
    const uint32_t width = base::le32(bytes, 28);
    // glyph_bytes must be 16 as well, one byte for each row of 8 pixels, because the copy below
    // steps through the glyphs by kHeight.
    if (width != kWidth || height != kHeight || glyph_bytes != kHeight) {
      return {std::nullopt, "PSF2 font of " + size_text(width, height) + " glyphs, not 8x16"};
    }
    // A count of 0 has to be refused: code 0 of a font with a table takes glyph 0 without a
    // further check.
    if (header < kPsf2HeaderBytes || count == 0 || count > 65536) {
      return {std::nullopt, "PSF2 font with a broken header"};
    }
    // A 32-byte header and 512 glyphs give 32 + 8192 = 8224. The header size comes from the file
    // and may exceed 32, so the glyphs are found through it.
    const size_t glyph_end = size_t{header} + size_t{count} * glyph_bytes;
    if (bytes.size() < glyph_end) return {std::nullopt, "PSF2 font cut short inside its glyphs"};
    raw.glyphs = count;
    raw.glyph_bytes = bytes.subspan(header, glyph_end - header);
    raw.has_table = (flags & kPsf2FlagTable) != 0;
    if (raw.has_table) read_psf2_table(bytes.subspan(glyph_end), raw);
  } else {
    return {std::nullopt, "not a PSF font (no PSF1 or PSF2 signature)"};
  }

  Font font;
  for (int code = 0; code < kGlyphs; ++code) {
    // Left empty, the code keeps the zeroed bitmap that a new Font starts with.
    std::optional<size_t> from;
    if (!raw.has_table) {
      // A PSF2 font may hold fewer than 256 glyphs: with 128, codes 80h to FFh stay blank. Glyphs
      // past 255 are not used here.
      if (static_cast<size_t>(code) < raw.glyphs) from = code;
    } else if (code == 0) {
      from = 0;  // code 0 has no character of its own; fonts keep a blank there
    } else if (auto it = raw.glyph_of.find(kCp437ToUnicode[code]); it != raw.glyph_of.end()) {
      // Code 01h, for example, looks up U+263A and takes whichever glyph the table lists for it,
      // even one numbered above 255.
      from = it->second;
    }
    // In range because `from` is below raw.glyphs on each path and the branches checked the file's
    // length. Glyph 65 starts at byte 1040.
    if (from) std::memcpy(font.glyphs_[code].data(), raw.glyph_bytes.data() + *from * kHeight, kHeight);
  }
  return {std::move(font), {}};
}

FontLoad Font::load(const std::filesystem::path& path) {
  // zlib passes a file without a gzip header through unchanged, so plain and compressed fonts take
  // the same path.
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return {std::nullopt, path.string() + ": " + std::strerror(errno)};
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 8192> chunk{};
  int got = 0;
  while ((got = gzread(file, chunk.data(), chunk.size())) > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    // Checked after each chunk, so the buffer goes past the limit by at most one chunk before the
    // load is given up.
    if (bytes.size() > kMaxFontFileBytes) {
      gzclose(file);
      return {std::nullopt, path.string() + ": too large for a console font"};
    }
  }
  if (got < 0) {
    int code = 0;
    // The message belongs to the gzFile, so it is copied into a string before gzclose.
    const std::string why = gzerror(file, &code);
    gzclose(file);
    return {std::nullopt, path.string() + ": " + why};
  }
  gzclose(file);
  FontLoad result = parse_psf(bytes);
  // parse_psf knows no file name; with the path added here, each error from load names its file.
  if (!result.font) result.error = path.string() + ": " + result.error;
  return result;
}

std::span<const char* const> Font::search_list() {
  // Static, because the returned span points into it. The order matters: find stops at the first
  // file that loads.
  static constexpr const char* kPaths[] = {
      "/usr/share/consolefonts/default8x16.psf.gz",      "/usr/share/consolefonts/default8x16.psfu.gz",
      "/usr/share/kbd/consolefonts/default8x16.psfu.gz", "/usr/share/kbd/consolefonts/default8x16.psf.gz",
      "/usr/lib/kbd/consolefonts/default8x16.psfu.gz",
  };
  return kPaths;
}

FontLoad Font::find(const char* override_path) {
  // An empty value counts as not set and leads to the search list.
  if (override_path != nullptr && *override_path != '\0') {
    FontLoad result = load(override_path);
    if (!result.font) result.error = "the font named by QIM_FONT cannot be used: " + result.error;
    return result;
  }
  std::string tried;
  for (const char* path : search_list()) {
    FontLoad result = load(path);
    if (result.font) return result;
    tried += "\n  " + result.error;
  }
  return {std::nullopt,
          "no 8x16 console font found; install Debian's console-data package or set QIM_FONT to a PSF font"
          " file. Tried:" +
              tried};
}

const FontLoad& Font::shared() {
  // The static keeps a failure as well as a font, so changing QIM_FONT or installing a font later
  // has no effect on a running process.
  static const FontLoad loaded = find(std::getenv("QIM_FONT"));
  return loaded;
}

const Font& Font::cp437() {
  const FontLoad& loaded = shared();
  if (!loaded.font) throw MachineFault(loaded.error);
  return *loaded.font;
}

}  // namespace qim::pc
