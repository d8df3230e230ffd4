// scanner.h: the synonym source format, cut into words and into lines.
//
// A source is a byte text: LF ends a line (a group), "/" separates words, CR
// is ignored wherever it stands, and words are ASCII letters and digits and
// double-byte characters (lead 0x81-0xFE, trail 0x40-0xFE) taken as raw
// bytes. Every other byte is invalid. The scanners know nothing of files:
// they walk a buffer that the caller holds whole.
#ifndef SYNODICT_SCAN_SCANNER_H_
#define SYNODICT_SCAN_SCANNER_H_

#include <cstddef>
#include <cstdint>

#include "synodict.h"

namespace synodict {

using Status = std::uint16_t;

// The cursor of a scan over text[0, end). *end must be a NUL byte: the
// scanners read one byte past a lead byte without checking, and that byte
// is then the NUL. A NUL before `end` is an invalid byte, not the end.
struct ScanState {
  const unsigned char* cursor;
  const unsigned char* end;
  // Line ends passed so far, the end of the text included. Wider than the
  // 16 bits a dictionary can number, so that a caller can see the overflow.
  std::uint32_t lineCounter;
};

inline ScanState startScan(const unsigned char* text, std::size_t length) {
  return ScanState{text, text + length, 0};
}

inline bool atEnd(const ScanState& state) { return state.cursor == state.end; }

struct WordToken {
  unsigned char text[MAX_WORD_BYTES + 1];  // NUL-terminated
  std::uint8_t length;
  // lineCounter when the scan of this word began: the word's 0-based line.
  std::uint32_t line;
};

// True for A-Z, a-z, 0-9 and "/": the single bytes a line may hold.
bool isWordChar(unsigned char c);

// Scans the next word and the separator or line end after it. Runs of word
// bytes longer than MAX_WORD_BYTES are cut: the character at the cut is
// dropped and the rest of the run comes back from the next call. Returns
// DICT_ERR_BAD_SOURCE when an invalid byte ends the word (the cursor is then
// past that byte), DICT_OK otherwise; an empty word is no error here.
Status scanWord(ScanState& state, WordToken& token);

// Scans the next line and advances past its LF. Its bytes without the CRs
// go to out[0, capacity) (out may be null when capacity is 0), and *length
// receives the full length of the line whatever the capacity. Returns
// DICT_ERR_BAD_SOURCE, the cursor left on the invalid byte, when one stops
// the line. Counts one line end per call.
Status scanLine(ScanState& state, unsigned char* out, std::size_t capacity,
                std::size_t* length);

}  // namespace synodict

#endif  // SYNODICT_SCAN_SCANNER_H_
