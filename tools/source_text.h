// source_text.h: the text a build hands to the library, as the tool
// prepares it: read once, its encoding decided, converted when asked, and
// given to the library through an unnamed in-memory file.
#ifndef SYNODICT_TOOLS_SOURCE_TEXT_H_
#define SYNODICT_TOOLS_SOURCE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace synodict {

// Reads the whole of `path` ("-" for standard input), but never more than
// one byte past the largest source a dictionary can be built from, so that
// a source that never ends gives DICT_ERR_TOO_LARGE, not an exhausted
// memory. Past the length a file reports, reading also stops after the
// first block that holds a NUL byte unless `allowNul`: no source may hold
// one, so what follows cannot change whether the build fails, and a device
// such as /dev/zero ends at once. On failure sets `error`.
bool readSource(const std::string& path, bool allowNul, std::string& text, std::string& error);

// Reads the regular file at `path` whole (a dictionary: no "-", no
// device, FIFO or directory, which fail with "not a regular file").
bool readRegularFile(const std::string& path, std::string& text, std::string& error);

// True when `encoding` writes LF as the single byte 0x0A, as every
// ASCII-compatible encoding does (and a 0x00 byte is then a NUL); false for
// UTF-16 and UTF-32, and for a name iconv does not know.
bool lineFeedIsOneByte(const std::string& encoding);

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool isWellFormedUtf8(std::string_view text);
bool hasNonAscii(std::string_view text);

bool startsWithUtf8Bom(std::string_view text);

// "UTF-8" for every spelling of it, else the name upper-cased.
std::string canonicalEncoding(const std::string& name);
bool isUtf8Name(const std::string& canonical);

// A character of the source that has no place in the dictionary's
// encoding, or a sequence the source's encoding does not define.
struct ConversionFault {
  std::uint64_t line = 0;       // 1-based
  std::uint64_t column = 0;     // 1-based, in characters of the converted line
  std::uint64_t lineStart = 0;  // offset of its line in the source
  std::uint64_t offset = 0;     // of the character in the source
  bool lineFound = true;        // false where lines cannot be found in the source
  bool undefined = false;       // a sequence the source's encoding does not define
};

// Converts `source` from `from` to `to` with iconv. A line with a fault is
// left empty in `out` (a blank line, LF-ended even at the end), so that
// lines keep their numbers, the library reports the rest of the text, and
// a build without skipping fails there too. When LF in `from` is not the single byte
// 0x0A (UTF-16, UTF-32), lines cannot be found before conversion and the
// first fault ends it. Returns false with `error` set when iconv knows
// one of the names not.
bool convertSource(std::string_view source, const std::string& from, const std::string& to,
                   std::string& out, std::vector<ConversionFault>& faults, std::string& error);

// The text in a memory file the library opens by a name of this process
// alone ("/proc/self/fd/N"), or writes through its descriptor: no other
// process can swap it, and nothing is left behind if the tool is killed.
class MemoryFile {
 public:
  MemoryFile() = default;
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile();
  bool create(std::string_view bytes, std::string& error, const char* name = "synodict-source");
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace synodict

#endif  // SYNODICT_TOOLS_SOURCE_TEXT_H_
