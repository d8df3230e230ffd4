// format_writer.h: what the source formats share: the walk over lines,
// columns in characters, faults, and the group being written.
#ifndef SYNODICT_SOURCE_FORMAT_WRITER_H_
#define SYNODICT_SOURCE_FORMAT_WRITER_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "source/formats.h"

namespace synodict::formats {

// One line of the input: its bytes without the LF and a CR before it, its
// 1-based number and where it starts.
struct Line {
  std::string_view text;
  std::uint32_t number = 0;
  std::size_t start = 0;
};

// Hands out the lines of a text in order.
class LineReader {
 public:
  explicit LineReader(std::string_view text, std::size_t from = 0) : text_(text), next_(from) {}

  bool atEnd() const { return next_ >= text_.size(); }
  // The next line; call only when !atEnd().
  Line next();
  // Where the text ends, as a position for a fault: the line after a final
  // LF, or the end of the last line.
  std::uint32_t endLine() const;
  std::size_t endOffset() const { return text_.size(); }

 private:
  std::string_view text_;
  std::size_t next_;
  std::uint32_t number_ = 0;
};

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The 1-based column in characters of byte `at` of `line`: one for each
// byte before it that does not continue a UTF-8 sequence.
std::uint32_t columnOf(const Line& line, std::size_t at);

// The characters of bytes [p, p + n): those that do not continue a UTF-8
// sequence.
std::uint32_t characters(const char* p, std::size_t n);

// What a block of up to 64 bytes holds, one bit a byte (bit i for byte i,
// none past the block): its "|", the bytes that start a character (those
// that do not continue a UTF-8 sequence), and the bytes no word may hold
// (control bytes, DEL, "/").
struct BlockMasks {
  std::uint64_t bars;
  std::uint64_t starts;
  std::uint64_t unstorable;
};
BlockMasks blockMasks(const char* p, std::size_t n);

inline std::uint32_t bitCount(std::uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555u);
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::uint32_t>((v * 0x0101010101010101u) >> 56);
}

// One field of a line that "|" separates: bytes [start, end) of the line,
// the column of `start`, and whether a byte no word may hold is among them.
struct FieldSpan {
  std::size_t start;
  std::size_t end;
  std::uint32_t column;
  bool unstorable;
};

// Calls emit(FieldSpan) for each field of line[from, end), `from` the
// first byte after a "|" and `column` its column: 64 bytes at a time, so
// that a line costs a few instructions a block and one step a field.
template <class Emit>
void splitFields(std::string_view line, std::size_t from, std::uint32_t column, Emit&& emit) {
  FieldSpan field{from, from, column, false};
  for (std::size_t base = from; base < line.size(); base += 64) {
    const std::size_t n = std::min<std::size_t>(64, line.size() - base);
    const BlockMasks m = blockMasks(line.data() + base, n);
    std::uint64_t rest = ~std::uint64_t{0};  // bits of the block not yet counted
    for (std::uint64_t bars = m.bars; bars != 0; bars &= bars - 1) {
      const unsigned bar = static_cast<unsigned>(std::countr_zero(bars));
      const std::uint64_t before = rest & ((std::uint64_t{1} << bar) - 1);
      column += bitCount(m.starts & before);
      field.unstorable |= (m.unstorable & before) != 0;
      field.end = base + bar;
      emit(static_cast<const FieldSpan&>(field));
      ++column;  // the "|"
      field = FieldSpan{base + bar + 1, base + bar + 1, column, false};
      rest = bar == 63 ? 0 : ~std::uint64_t{0} << (bar + 1);
    }
    column += bitCount(m.starts & rest);
    field.unstorable |= (m.unstorable & rest) != 0;
  }
  field.end = line.size();
  emit(static_cast<const FieldSpan&>(field));
}

// The first byte of `word` that is "/" or a control character, or npos.
std::size_t firstUnstorable(std::string_view word);

// Up to the first eight bytes of `word`, with its length: words that
// differ here differ, so most comparisons need no more.
std::uint64_t fingerprint(std::string_view word);

// columnOf for positions that move forward through a line, as the words of
// a line are written: each call counts on from the one before, so that a
// line of many words costs one pass.
class Columns {
 public:
  std::uint32_t of(const Line& line, std::size_t at);

 private:
  std::size_t lineStart_ = static_cast<std::size_t>(-1);
  std::size_t at_ = 0;
  std::uint32_t column_ = 1;
};

// A fault of the input with DICT_ERR_BAD_SOURCE; `description` is cut on a
// character boundary to what Fault::text holds.
Fault makeFault(std::uint16_t kind, std::uint32_t line, std::uint32_t column, std::uint64_t offset,
                std::string_view description);

// `word` in quotes for a fault's text, cut on a character boundary so that
// the text keeps room for the rest of its description.
std::string quoted(std::string_view word);

// Writes one group at a time into a FormatOutput: each word once, and the
// group only when it ends with at least the words end() asks for.
class GroupWriter {
 public:
  // With `distinctGroups` (and an empty `out`), a group of the same words
  // as one written before (in any order) is left out and counted at
  // finish(): a thesaurus lists a meaning under each of its words, and the
  // repeats add no answer, only postings.
  explicit GroupWriter(FormatOutput& out, bool distinctGroups = false);

  void add(std::string_view word, const WordOrigin& origin);
  // Ends the group, writing it when it holds `minimum` words or more;
  // returns whether it was written.
  bool end(std::size_t minimum = 2);
  // Ends the group without writing it.
  void discard();
  // Fills the counts the output itself holds (groups, wordsKept) and puts
  // the faults in input order: a fault of a whole entry or line is found
  // after those of its words.
  void finish();

 private:
  bool seen(std::string_view word, std::uint64_t print) const;

  FormatOutput& out_;
  std::size_t textStart_;
  std::size_t wordStart_;
  struct Member {
    std::uint64_t fingerprint;
    std::size_t offset;  // in out_.text
    std::size_t length;
  };
  // The current group's words.
  std::vector<Member> members_;
  // Past a few words, a set of the same words, for long groups.
  std::unordered_set<std::string> large_;
  // With distinctGroups, at finish(): leaves out each group of the same
  // words as one before it.
  void dropRepeats();

  bool distinctGroups_;
  // The current group's key: its words' fingerprints, mixed and summed.
  std::uint64_t key_ = 0;
  // Each written group's key and line, with distinctGroups.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys_;
};

}  // namespace synodict::formats

#endif  // SYNODICT_SOURCE_FORMAT_WRITER_H_
