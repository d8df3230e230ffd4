// convert.h: a source's encoding found ("auto") and its text converted
// through iconv, with what it takes to carry a fault found in the
// converted text back to its line, column and byte in the original.
#ifndef SYNODICT_SOURCE_CONVERT_H_
#define SYNODICT_SOURCE_CONVERT_H_

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/fault.h"
#include "scan/scanner.h"

namespace synodict {

// Characters of text[begin, end) by `rules`: a UTF-8 sequence, or a
// double-byte lead with its trail, counts as one.
std::uint32_t countCharacters(const unsigned char* begin, const unsigned char* end,
                              ByteRules rules);

// The fault's text, cut to fit.
void setFaultText(Fault& fault, const std::string& text);

// LF as `encoding` writes it: "\n" for every ASCII-compatible one (and
// for a name iconv does not know), two or four bytes for UTF-16 and UTF-32.
std::string lineFeedOf(const std::string& encoding);

// `name` as iconv knows it: as given, else without its "-" and "_" and in
// capitals ("utf-16-le" is UTF16LE), else as given.
std::string iconvName(const std::string& name);

// "UTF-8", "utf8", "UTF_8": the encoding whose rules the UTF-8 build has.
bool isUtf8EncodingName(std::string_view name);

// "ISO-8859-1", "latin1", "CP819"...: Latin-1, every byte its own code
// point.
bool isLatin1Name(std::string_view name);

// Whether two names spell one encoding: case, "-" and "_" aside.
bool sameEncodingName(std::string_view a, std::string_view b);

// Bytes of the byte order mark at the start of text[0, length) that the
// encoding `name` (UTF-8, UTF-16/32 with or without LE/BE) may begin with,
// or 0.
std::size_t byteOrderMarkFor(std::string_view name, const unsigned char* text, std::size_t length);

// `name`, or for UTF-16 and UTF-32 without a byte order the one the mark
// at the start of text[0, length) gives (big-endian without one, as iconv
// reads them), so that the mark can be removed and LF found.
std::string withByteOrder(const std::string& name, const unsigned char* text, std::size_t length);

// What "auto" makes of a source: a byte order mark names its encoding,
// else well-formed UTF-8 is UTF-8; else `found` is false and `fault` says
// what the text looks like (FAULT_NOT_UTF8 at its first byte beyond UTF-8).
struct DetectedEncoding {
  bool found = false;
  std::string encoding;      // as iconv knows it
  std::size_t bomBytes = 0;  // to be skipped before converting
  Fault fault{};
};
DetectedEncoding detectEncoding(const unsigned char* text, std::size_t length);

// One iconv descriptor, closed on every path.
class Iconv {
 public:
  Iconv() = default;
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  ~Iconv();
  // False with errno set (EINVAL: iconv knows no such conversion).
  bool open(const std::string& to, const std::string& from);
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// A source converted line by line. A line holding a sequence `from` does
// not define, or a character `to` lacks, is a FAULT_NOT_CONVERTIBLE at its
// line and column and is left empty (its LF kept), so that lines keep
// their numbers, a lenient build skips it and a strict one fails.
class ConvertedSource {
 public:
  // Converts in[0, length), which stands at byte `base` of the file (past
  // a byte order mark). Returns false with errno set when iconv knows
  // either name not. Throws std::bad_alloc.
  bool convert(const unsigned char* in, std::size_t length, std::uint64_t base,
               const std::string& from, const std::string& to, ByteRules toRules);

  // The converted text, NUL-terminated.
  const std::vector<unsigned char>& text() const { return text_; }
  std::size_t length() const { return text_.size() - 1; }
  // Conversion faults in line order, positions in the original.
  std::vector<Fault>& faults() { return faults_; }

  // The byte of the original at which the character at `offset` of the
  // converted text stands, `line` being its 1-based line. The original
  // given to convert() must still be there.
  std::uint64_t originalOffset(std::uint32_t line, std::uint64_t offset) const;

 private:
  void findLines() const;

  std::vector<unsigned char> text_;
  // The original, which must outlive the first originalOffset() call.
  const unsigned char* original_ = nullptr;
  std::size_t originalLength_ = 0;
  std::uint64_t base_ = 0;
  std::string lf_;
  mutable std::vector<std::uint64_t> lineStarts_;          // of each converted line
  mutable std::vector<std::uint64_t> originalLineStarts_;  // of the same line in the file
  std::vector<Fault> faults_;
  Iconv back_;  // converted text back to the source's encoding, for offsets
};

}  // namespace synodict

#endif  // SYNODICT_SOURCE_CONVERT_H_
