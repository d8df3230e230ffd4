// line_checks.h: where a source breaks its rules, line by line, for a
// person to read: the line, the column in characters, the byte offset and a
// description. The builder asks it about every line that is not plain and
// reports what it finds.
//
// A line's fault is the first of: an invalid byte, a lone lead byte or an
// ill-formed UTF-8 sequence (whatever stops scanWord), an empty word, a
// phrase longer than MAX_WORD_BYTES once trimmed, and the byte that takes
// the line past MAX_RESULT_BYTES without its CRs.
// Limits of the whole source (prefixes, words of one prefix, lines, size)
// are found by the build, which counts them.
//
// Under either UTF-8 rule set a leading byte order mark is no part of line 1: its
// columns count from the character after the mark, while offsets, which
// are offsets in the source, count the mark's three bytes.
#ifndef SYNODICT_SCAN_LINE_CHECKS_H_
#define SYNODICT_SCAN_LINE_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan/fault.h"
#include "scan/scanner.h"

namespace synodict {

struct LineCheck {
  const unsigned char* next;  // the start of the next line, or the end
  std::size_t textBytes;      // the line without its CRs and LF
  bool blank;                 // nothing but CRs (and spaces, under the
                              // phrase rules) before the LF or the end
  bool faulty;
  Fault fault;  // when faulty
  // The line counter a scan of the line's words had reached at the fault:
  // one more than the line's for an empty word whose scan passed its LF or
  // the end of the text.
  std::uint32_t counterAtFault;
};

// Checks the line at state.cursor (state.end must be the end of the text,
// a NUL after it). `text` is the start of the source, for offsets;
// `lineNumber` the line's 1-based number, for the fault. Never changes
// `state`.
void checkLine(const ScanState& state, const unsigned char* text, std::uint64_t lineNumber,
               LineCheck& check);

// One word of a line, on its own: what a build that leaves out bad words
// keeps, or why it leaves the word out.
struct WordCheck {
  WordToken token;            // the word as scanWord reads it, when good
  const unsigned char* next;  // past the word's "/", or at its line end
  bool endsLine;              // no "/" after the word
  Fault fault;                // when bad
};

// Checks the word at state.cursor, in the line that starts at lineStart
// (the line's `lineNumber`, for the fault), up to the next "/" or line
// end: false, with `fault` filled, for a bad byte in it, a phrase longer
// than MAX_WORD_BYTES, or an empty word. Meant for the phrase rules, which
// never cut a word. Never changes `state`.
bool checkWord(const ScanState& state, const unsigned char* text, const unsigned char* lineStart,
               std::uint64_t lineNumber, WordCheck& check);

// The 1-based column of the character that holds byte `at` of the line
// that starts at `lineStart`, every byte before `at` being valid; *charStart
// (may be null) receives where that character starts.
std::uint64_t columnOf(const unsigned char* lineStart, const unsigned char* at, ByteRules rules,
                       const unsigned char** charStart);

// Fills `fault` for a fault the build finds itself (one of its limits, a
// character the named encoding lacks), found at `at` in the line that
// starts at `lineStart`, with `description` as its text.
void describeLimitFault(std::uint16_t kind, Status status, const unsigned char* text,
                        const unsigned char* lineStart, const unsigned char* at,
                        std::uint64_t lineNumber, ByteRules rules, const char* description,
                        Fault& fault);

// "65,536": counts as a fault's text writes them.
std::string groupedCount(std::uint64_t n);

}  // namespace synodict

#endif  // SYNODICT_SCAN_LINE_CHECKS_H_
