// formats.h: thesauri as they ship, turned into the line format.
//
// Each format is a pure function over text already in UTF-8: it writes the
// groups it finds as lines of words joined by "/", and for every word it
// writes, where in its input that word stood, so that a fault the scanner
// finds later in the output can be reported at the input's line and column.
// A format leaves out what no symmetric group can hold (antonyms, generic
// terms, a one-way mapping) and says so in its counts or its faults; it
// never splits or cuts a word silently.
#ifndef SYNODICT_SOURCE_FORMATS_H_
#define SYNODICT_SOURCE_FORMATS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/fault.h"

namespace synodict {

// Where a word of a format's output came from, in the text the format was
// given (already converted to UTF-8): 1-based line, 1-based column in
// characters, byte offset.
struct WordOrigin {
  std::uint32_t line;
  std::uint32_t column;
  std::uint64_t offset;
};

// The figures of one conversion, as the build report's SYNODICT_COUNT_*
// give them. Words are counted each time they occur.
struct FormatCounts {
  std::uint64_t entries = 0;          // MyThes entry lines read
  std::uint64_t groups = 0;           // output lines
  std::uint64_t wordsKept = 0;        // output words
  std::uint64_t antonyms = 0;         // left out
  std::uint64_t genericTerms = 0;     // left out (hypernyms)
  std::uint64_t relatedTerms = 0;     // left out (related and narrower terms)
  std::uint64_t unknownMarkers = 0;   // kept words ending in a marker not in the table
  std::uint64_t labelsStripped = 0;   // usage labels removed from kept words
  std::uint64_t badWordsSkipped = 0;  // words left out with a fault
  std::uint64_t duplicateGroups = 0;  // MyThes groups of the words of an earlier one
};

// What a format made of one source: `text` in line format (words joined by
// "/", every line ended by LF), for every output word in order its origin,
// and for output line i its first word at words[lineFirstWord[i]]
// (lineFirstWord has one more element: the total).
struct FormatOutput {
  std::string text;
  std::vector<WordOrigin> words;
  std::vector<std::uint32_t> lineFirstWord;
  FormatCounts counts;
  std::vector<Fault> faults;  // the format's own faults, positions in the input text, in order
};

// The encoding a MyThes file declares on its first line (a BOM skipped),
// spelled as iconv knows it ("ISO8859-1" -> "ISO-8859-1", "KOI8-R"), or ""
// when the line names none. `firstBytes` may be the whole file or any
// prefix of it that holds the first line.
std::string mythesDeclaredEncoding(std::string_view firstBytes);

// MyThes: `text` is the whole file as UTF-8, its encoding line included.
// Each meaning line that keeps a synonym becomes one group of the entry
// word and those synonyms; an entry whose every meaning line keeps none
// becomes a group of its word alone, so that the word is still found.
// Every fault carries DICT_ERR_BAD_SOURCE. A word the format cannot store
// (FAULT_SLASH_IN_WORD; FAULT_INVALID_BYTE for a control character;
// FAULT_EMPTY_WORD for an entry without a word) is left out, reported and
// counted in badWordsSkipped, and fails no build: a thesaurus is data
// nobody here wrote. An entry whose count of meaning lines is wrong, a
// file that ends inside an entry and a first line that names no encoding
// are FAULT_BAD_ENTRY, which fails a build that skips nothing; the output
// is then the best reading of the file, for a build that skips faults.
// Throws std::bad_alloc only.
void convertMythes(std::string_view text, FormatOutput& out);

// synonyms.txt: words separated by commas, lines whose first character
// that is not a space is "#" are comments, blank lines are skipped, a
// backslash takes the character after it as it is. Each other line is one
// group, each word in it once. A one-way mapping ("a => b") is FAULT_ONE_WAY_MAPPING and its line
// is left out; a backslash at a line end is FAULT_BAD_ENTRY; a word holding
// "/" is FAULT_SLASH_IN_WORD, left out of its group. Every fault carries
// DICT_ERR_BAD_SOURCE and fails a build that skips nothing: the file is
// the user's own. Throws std::bad_alloc only.
void convertSolr(std::string_view text, FormatOutput& out);

}  // namespace synodict

#endif  // SYNODICT_SOURCE_FORMATS_H_
