// scanner.h: the synonym source format, cut into words and into lines.
//
// A source is a byte text: LF ends a line (a group), "/" separates words, CR
// is ignored wherever it stands, and words are ASCII letters and digits and
// the multi-byte characters of the byte rules, taken as raw bytes. Every
// other byte is invalid. The phrase rules take more: every printable
// character, the space included, with the spaces around a word trimmed
// and every inner run of them made one. The scanners know nothing of
// files: they walk a buffer that the caller holds whole.
#ifndef SYNODICT_SCAN_SCANNER_H_
#define SYNODICT_SCAN_SCANNER_H_

#include <cstddef>
#include <cstdint>

#include "scan/status.h"

namespace synodict {

// Which bytes make words: the double-byte rules (ASCII letters and digits,
// lead 0x81-0xFE with trail 0x40-0xFE), UTF-8 (ASCII letters and digits,
// well-formed sequences of two to four bytes), or the UTF-8 phrase rules
// (any well-formed UTF-8 character but "/", LF, CR, TAB and the other
// control characters, C1 and DEL among them).
enum class ByteRules : std::uint8_t { DOUBLE_BYTE = 0, UTF8 = 1, UTF8_PHRASES = 2 };

// Whether `rules` read UTF-8: a byte order mark, columns, sequences.
constexpr bool isUtf8(ByteRules rules) { return rules != ByteRules::DOUBLE_BYTE; }

// True for a byte that no source may hold anywhere under `rules`, not even
// inside a character: a NUL, a control byte other than CR and LF, and but
// under the phrase rules a space and most ASCII punctuation. A reader may stop at the first such
// byte (keeping it): the scan then meets the same first fault the whole text would give.
bool neverInSource(unsigned char c, ByteRules rules);

// Bytes of a leading byte order mark that `rules` skip: 3 for the UTF-8
// mark under either UTF-8 rule set, 0 otherwise (by the double-byte rules those bytes are
// a character and a lead byte like any other).
std::size_t byteOrderMarkBytes(const unsigned char* text, std::size_t length, ByteRules rules);

// Bytes of the well-formed UTF-8 sequence of two to four bytes at p, or 0.
// Reads no byte past the first one that does not continue the sequence, so
// a NUL after the text stops it. Inline: the scanners decode every
// character of a UTF-8 source with it.
inline std::size_t utf8SequenceBytes(const unsigned char* p) {
  const auto continues = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return continues(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // E0 would be overlong below A0; ED would be a surrogate from A0.
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= low && p[1] <= high && continues(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 would be overlong below 90; F4 would pass U+10FFFF from 90.
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= low && p[1] <= high && continues(p[2]) && continues(p[3]) ? 4 : 0;
  }
  return 0;
}

// Bytes of the character at p under `rules`: 1 for an ASCII byte (valid or
// not), 2 for a double-byte pair, 2 to 4 for a UTF-8 sequence; 0 for a byte
// that starts no character (a lone lead byte, an ill-formed sequence).
std::size_t characterBytes(const unsigned char* p, ByteRules rules);

// The cursor of a scan over text[0, end). *end must be a NUL byte, or the
// scan must stop before it at an LF: the scanners read one byte past a lead
// byte without checking. A NUL before `end` is an invalid byte, not the end.
struct ScanState {
  const unsigned char* cursor;
  const unsigned char* end;
  // Line ends passed so far, the end of the text included. Wider than the
  // 16 bits a dictionary can number, so that a caller can see the overflow.
  std::uint32_t lineCounter;
  ByteRules rules;
};

inline ScanState startScan(const unsigned char* text, std::size_t length,
                           ByteRules rules = ByteRules::DOUBLE_BYTE) {
  return ScanState{text, text + length, 0, rules};
}

inline bool atEnd(const ScanState& state) { return state.cursor == state.end; }

struct WordToken {
  unsigned char text[MAX_WORD_BYTES + 1];  // NUL-terminated
  std::uint8_t length;
  // lineCounter when the scan of this word began: the word's 0-based line.
  std::uint32_t line;
  // Under the phrase rules, which never cut a word: its bytes once trimmed,
  // which may pass MAX_WORD_BYTES (text then holds none of it, length 0),
  // and where its first character stands (null for an empty word).
  std::size_t phraseBytes;
  const unsigned char* start;
};

// Scans the next word and the separator or line end after it. A run of
// word bytes longer than MAX_WORD_BYTES is cut: by the double-byte rules
// the character at the cut is dropped and the rest of the run comes back
// from the next call; by the UTF-8 rules the cut falls on the last
// character boundary at or before MAX_WORD_BYTES and nothing is dropped.
// The phrase rules cut nothing: a longer word comes back with length 0 and
// its trimmed size in phraseBytes, and the spaces around a word are
// dropped, every inner run of them kept as one.
// Returns DICT_ERR_BAD_SOURCE when an invalid byte ends the word (the
// cursor is then past that byte), DICT_OK otherwise; an empty word is no
// error here.
Status scanWord(ScanState& state, WordToken& token);

// The words of a plain line: every byte valid, every word 1 to
// MAX_WORD_BYTES bytes (under the phrase rules without a space at either
// end or two in a row, so that the line is its own normalised form), at most MAX_PLAIN_WORDS words,
// no CR but one just before the LF (or the end of the text), and no "/" as the last byte of the
// text. Nearly every line is plain, and for those one pass over the line's
// bytes does what a call of scanWord per word would.
inline constexpr std::size_t MAX_PLAIN_WORDS = 64;

struct PlainLine {
  std::size_t wordCount;
  std::uint16_t wordStart[MAX_PLAIN_WORDS];  // from the start of the line
  std::uint8_t wordLength[MAX_PLAIN_WORDS];
  std::size_t textBytes;      // the line without its CR and LF
  const unsigned char* next;  // the start of the next line, or the end
};

// True when the line at state.cursor is plain, with `line` filled: then
// scanWord, called once per word, would return exactly these words, the
// last one passing the line end, and leave the cursor at line.next. False
// otherwise; `state` is never changed.
bool splitPlainLine(const ScanState& state, PlainLine& line);

}  // namespace synodict

#endif  // SYNODICT_SCAN_SCANNER_H_
