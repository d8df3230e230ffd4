// answer_modes.h: the answers a reader handle gives in its answer modes
// (SynoDictOpenOptions.flags), made from a word's lines by one assembly,
// and a table of every word's answer in a handle's modes, worked out at
// open.
//
// The lines an answer draws from are the word's matching lines in file
// order: the first MAX_LINE_MATCHES of them while they fit in
// MAX_RESULT_BYTES, as the default answer takes them (answer_rules.h), or
// every one under MODE_EVERY_LINE. A line that does not read whole ends
// them; a line's list ends at its first NUL, and so does the answer, as a
// C string does in the default answer. Then:
//  - MODE_EVERY_LINE alone: the lines joined and cleaned as the default
//    answer is (answer_rules.h), without its caps;
//  - MODE_UNIQUE: each distinct line once, and each entry once: the word
//    first when it is an entry of one of them, then the entries of its own
//    lines (those whose first entry is the word), then those of the
//    others, each in file order;
//  - MODE_GROUPS: each line a group, the groups joined by a TAB (which no
//    line holds) in that order, each group the line's list as it stands, or
//    under MODE_UNIQUE each of its entries once; the word's repeats across
//    groups are kept, since each group stands for itself.
// The count is the number of entries, over every group. An answer of one
// entry that neither is the word nor a cut run holding it is the word, as
// in the default answer; so is that of a word no line was read for.
#ifndef SYNODICT_LOOKUP_ANSWER_MODES_H_
#define SYNODICT_LOOKUP_ANSWER_MODES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dict/format.h"
#include "lookup/lookup.h"

namespace synodict {

// The answer modes, the bits of SynoDictOpenOptions.flags.
inline constexpr std::uint32_t MODE_EVERY_LINE = 0x1;
inline constexpr std::uint32_t MODE_UNIQUE = 0x2;
inline constexpr std::uint32_t MODE_GROUPS = 0x8;
inline constexpr std::uint32_t KNOWN_MODES = MODE_EVERY_LINE | MODE_UNIQUE | MODE_GROUPS;
inline constexpr char GROUP_SEPARATOR = '\t';

// What the assembly reuses from one answer to the next.
struct ModeScratch {
  struct Taken {
    std::uint32_t offset;
    std::string_view list;
  };
  std::vector<Taken> lines;
  std::unordered_set<std::string_view> seen;
  std::unordered_set<std::uint32_t> seenLines;
  std::vector<std::uint32_t> matches;
};

// The answer of word[0, length) (1 to MAX_WORD_BYTES bytes, no "/", CR, LF
// or NUL) in `mode` from the line records at matches[0, found) of the file
// `reader` reads, into `out`, its entry count into `count`. Throws
// std::bad_alloc only.
void assembleInModes(const SpanReader& reader, const std::uint32_t* matches, std::size_t found,
                     std::string_view word, std::uint32_t mode, ModeScratch& scratch,
                     std::string& out, std::size_t& count);

// The whole lookup of word[0, length) in `mode` over a dictionary's content
// data[0, size): `found` true when a posting equals the word. Any word:
// one that can be no dictionary's word answers itself, count 1.
void lookupInModes(const unsigned char* data, std::size_t size, std::string_view word,
                   std::uint32_t mode, ModeScratch& scratch, std::string& out, std::size_t& count,
                   bool& found);

// Whether a posting of the dictionary data[0, size) equals `word`, one
// that may be a dictionary's word.
bool postedIn(const unsigned char* data, std::size_t size, std::string_view word);

// An answer in up to five pieces, written one after the other; a piece may
// be empty, and then its pointer null.
struct AnswerPieces {
  static constexpr std::size_t COUNT = 5;
  const char* at[COUNT] = {};
  std::size_t bytes[COUNT] = {};

  std::size_t length() const { return bytes[0] + bytes[1] + bytes[2] + bytes[3] + bytes[4]; }
  // Writes the answer's bytes to `out`, without a NUL.
  void copyTo(char* out) const {
    for (std::size_t i = 0; i < COUNT; ++i) {
      if (bytes[i] > 0) std::memcpy(out, at[i], bytes[i]);
      out += bytes[i];
    }
  }
};

// Every word's answer in one set of modes, in one hash table. An answer
// that opens with its first line, as the file holds it or with the word
// moved before it (MODE_UNIQUE), reads that part from the table's copy of
// the lines and holds only the rest: most words stand in few lines, and
// their answers then cost few bytes of their own.
class ModeAnswerTable {
 public:
  struct Answer {
    AnswerPieces pieces;
    std::uint32_t count;
  };

  // Works out the answer in `mode` of every word of the dictionary whose
  // content is data[0, size) (which passed walkDictionary, and whose line
  // records start at linesStart). False, with the table empty, when it
  // would hold more than `budget` bytes. Throws std::bad_alloc.
  bool build(const unsigned char* data, std::size_t size, std::size_t linesStart,
             std::uint32_t mode, std::size_t budget);

  // The answer of `word` when a posting of the dictionary equals it.
  bool find(std::string_view word, Answer& answer) const noexcept;

  std::size_t bytesHeld() const;

 private:
  // How the answer opens, before its rest.
  enum Kind : std::uint8_t {
    TEXT,   // with nothing: all of it is the rest
    LINE,   // with the line text at `first` in `lines`
    MOVED,  // with the word, a "/", then that line without the word at keyAt
  };
  struct Entry {
    std::uint32_t rest;  // in `text`: the word's bytes, then the rest's
    std::uint32_t restLength;
    std::uint32_t first;
    std::uint32_t count;
    std::uint16_t firstLength;
    std::uint16_t keyAt;
    std::uint8_t wordLength;
    Kind kind;
  };
  AnswerPieces piecesOf(const Entry& e) const;
  // Empties the table and gives its memory back.
  void release();
  static std::uint64_t tagOf(std::uint64_t hash) {
    const std::uint64_t tag = hash >> 48;
    return (tag == 0 ? 1 : tag) << 48;
  }
  static constexpr std::uint64_t INDEX_MASK = (std::uint64_t{1} << 48) - 1;

  std::uint64_t prefixBits[PREFIX_VALUES / 64] = {};
  std::vector<std::uint64_t> slots;
  std::vector<Entry> entries;
  std::string text;
  std::string lines;  // the file from its first line record on
  std::size_t mask = 0;
};

}  // namespace synodict

#endif  // SYNODICT_LOOKUP_ANSWER_MODES_H_
