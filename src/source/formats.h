// formats.h: the thesaurus formats a build reads besides its own lines,
// each made into lines with the place every word came from.
#ifndef SYNODICT_SOURCE_FORMATS_H_
#define SYNODICT_SOURCE_FORMATS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/fault.h"

namespace synodict {

// Where a word of a format's output came from, in the text the format was given (already
// converted to UTF-8): 1-based line, 1-based column in characters, byte offset.
struct WordOrigin {
  std::uint32_t line;
  std::uint32_t column;
  std::uint64_t offset;
};

struct FormatCounts {
  std::uint64_t entries = 0, groups = 0, wordsKept = 0, antonyms = 0, genericTerms = 0,
                relatedTerms = 0, unknownMarkers = 0, labelsStripped = 0, badWordsSkipped = 0;
};

// What a format made of one source: `text` in line format (words joined by "/", every line
// ended by LF), for every output word in order its origin, and for output line i its first word
// at words[lineFirstWord[i]] (lineFirstWord has one more element: the total).
struct FormatOutput {
  std::string text;
  std::vector<WordOrigin> words;
  std::vector<std::uint32_t> lineFirstWord;
  FormatCounts counts;
  std::vector<Fault> faults;  // the format's own faults, positions in the input text, in order
};

// The encoding a MyThes file declares on its first line (a BOM skipped), spelled as iconv knows
// it ("ISO8859-1" -> "ISO-8859-1", "KOI8-R"), or "" when the line names none.
std::string mythesDeclaredEncoding(std::string_view firstBytes);

// `text`: the whole file as UTF-8, its encoding line included. Throws std::bad_alloc only.
void convertMythes(std::string_view text, FormatOutput& out);
void convertSolr(std::string_view text, FormatOutput& out);

}  // namespace synodict

#endif  // SYNODICT_SOURCE_FORMATS_H_
