// line_checks.cc: checkLine and the descriptions of faults.
#include "scan/line_checks.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace synodict {
namespace {

// "0x20 (space)", "0x2D ('-')", "0xB0": a byte as a fault names it.
std::string byteName(unsigned char c) {
  // Two digits suffice for a byte, so the text is five bytes with its NUL, as in "0x2D".
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", c);
  const char* name = nullptr;
  switch (c) {
    case 0x00:
      name = "NUL";
      break;
    case '\t':
      name = "tab";
      break;
    case '\r':
      name = "CR";
      break;
    case '\n':
      name = "LF";
      break;
    case ' ':
      name = "space";
      break;
    case 0x7F:
      name = "DEL";
      break;
    default:
      break;
  }
  if (name != nullptr) return std::string(hex) + " (" + name + ")";
  // The control bytes with a name of their own have returned above; 0x01, for one, comes here.
  if (c < 0x20) return std::string(hex) + " (control)";
  // A quote between quotes reads as none: it is named instead.
  if (c == '\'') return std::string(hex) + " (apostrophe)";
  if (c < 0x7F) return std::string(hex) + " ('" + static_cast<char>(c) + "')";
  // What is left is 0x80 and up, which is no ASCII character to show between quotes, so the number
  // stands alone.
  return hex;
}

// What is wrong with the ill-formed UTF-8 at p.
const char* utf8Problem(const unsigned char* p) {
  const unsigned char c = p[0];
  // The caller passes c >= 0x80, so a byte below 0xC0 is a continuation byte without a lead before
  // it.
  if (c < 0xC0) return "stray continuation byte";
  if (c == 0xC0 || c == 0xC1) return "overlong";
  if (c >= 0xF8) return "byte that no sequence holds";
  if (c >= 0xF5) return "above U+10FFFF";
  // The second byte narrows the cause only if it is a continuation byte. E0 9F gives "overlong",
  // since E0 needs A0 or more there; E0 41 falls through to "truncated".
  const bool continues = (p[1] & 0xC0) == 0x80;
  if (c == 0xE0 && continues && p[1] < 0xA0) return "overlong";
  if (c == 0xED && continues && p[1] >= 0xA0) return "surrogate";
  if (c == 0xF0 && continues && p[1] < 0x90) return "overlong";
  if (c == 0xF4 && continues && p[1] >= 0x90) return "above U+10FFFF";
  return "truncated";
}

void setText(Fault& fault, const std::string& text) {
  // A text of 64 bytes or more is cut to 63, which leaves room for the NUL.
  const std::size_t n = text.size() < sizeof fault.text ? text.size() : sizeof fault.text - 1;
  std::memcpy(fault.text, text.data(), n);
  fault.text[n] = '\0';
}

// Holds a number too large for the field at the maximum: a plain cast would turn 2^32 into 0,
// which is no 1-based line or column.
std::uint32_t clamp32(std::uint64_t n) {
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

// Fills in where and what the fault is; the text is left to setText. Column and offset both come
// from the character start that columnOf finds, so a fault inside a character is placed at its
// first byte.
void place(Fault& fault, std::uint16_t kind, Status status, const unsigned char* text,
           const unsigned char* lineStart, const unsigned char* at, std::uint64_t lineNumber,
           ByteRules rules) {
  const unsigned char* charStart = at;
  fault.status = status;
  fault.kind = kind;
  fault.line = clamp32(lineNumber);
  fault.column = clamp32(columnOf(lineStart, at, rules, &charStart));
  fault.offset = static_cast<std::uint64_t>(charStart - text);
}

// The fault of badByte, which stops scanWord in the line at lineStart.
void describeBadByte(const ScanState& state, const unsigned char* text,
                     const unsigned char* lineStart, const unsigned char* badByte,
                     std::uint64_t lineNumber, Fault& fault) {
  const unsigned char c = *badByte;
  // C2 80 to C2 9F is well-formed UTF-8 for a control character, so it must be tested before the
  // branch that reports invalid UTF-8.
  if (state.rules == ByteRules::UTF8_PHRASES && c == 0xC2 && badByte[1] >= 0x80 &&
      badByte[1] < 0xA0) {
    place(fault, FAULT_INVALID_BYTE, DICT_ERR_BAD_SOURCE, text, lineStart, badByte, lineNumber,
          state.rules);
    char name[32];
    // After the lead C2 the second byte equals the code point: C2 85 is U+0085.
    std::snprintf(name, sizeof name, "control character U+%04X", badByte[1]);
    setText(fault, name);
  } else if (isUtf8(state.rules) && c >= 0x80) {
    place(fault, FAULT_INVALID_UTF8, DICT_ERR_BAD_SOURCE, text, lineStart, badByte, lineNumber,
          state.rules);
    setText(fault, std::string("invalid UTF-8 sequence (") + utf8Problem(badByte) + ")");
  } else if (state.rules == ByteRules::DOUBLE_BYTE && c >= 0x81 && c <= 0xFE) {
    place(fault, FAULT_LONE_LEAD_BYTE, DICT_ERR_BAD_SOURCE, text, lineStart, badByte, lineNumber,
          state.rules);
    const unsigned char after = badByte[1];
    // The end of the source ends a word too, when the last line has no LF.
    const bool wordEnds = after == '/' || after == '\n' || badByte + 1 == state.end;
    setText(fault, "lone lead byte " + byteName(c) +
                       (wordEnds ? " at the end of a word" : " before " + byteName(after)));
  } else {
    place(fault, FAULT_INVALID_BYTE, DICT_ERR_BAD_SOURCE, text, lineStart, badByte, lineNumber,
          state.rules);
    setText(fault, "invalid byte " + byteName(c));
  }
}

}  // namespace

bool checkWord(const ScanState& state, const unsigned char* text, const unsigned char* lineStart,
               std::uint64_t lineNumber, WordCheck& check) {
  const unsigned char* p = state.cursor;
  while (*p != '/' && *p != '\n' && p != state.end) ++p;
  // A "/" is stepped over, but an LF is not: next then points at the LF itself, or at the end of
  // the source.
  check.next = *p == '/' ? p + 1 : p;
  check.endsLine = *p != '/';
  ScanState scan = state;
  if (scanWord(scan, check.token) != DICT_OK) {
    describeBadByte(state, text, lineStart, scan.cursor - 1, lineNumber, check.fault);
    return false;
  }
  if (check.token.phraseBytes > MAX_WORD_BYTES) {
    place(check.fault, FAULT_WORD_TOO_LONG, DICT_ERR_BAD_SOURCE, text, lineStart, check.token.start,
          lineNumber, state.rules);
    setText(check.fault, "word of " + groupedCount(check.token.phraseBytes) +
                             " bytes is longer than " + groupedCount(MAX_WORD_BYTES));
    return false;
  }
  if (check.token.length == 0) {
    // An empty word has no byte of its own to point at, so the fault lies at the separator that
    // closes it.
    place(check.fault, FAULT_EMPTY_WORD, DICT_ERR_BAD_SOURCE, text, lineStart, p, lineNumber,
          state.rules);
    setText(check.fault, "empty word");
    return false;
  }
  return true;
}

std::string groupedCount(std::uint64_t n) {
  // Appended, not inserted: GCC 12 takes the inserts for overlapping copies
  // (a false -Wrestrict in Release builds).
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: 1234567 has seven, so one comes
    // before index 1 and one before index 4, giving 1,234,567. The test i > 0 keeps 123 from
    // starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

std::uint64_t columnOf(const unsigned char* lineStart, const unsigned char* at, ByteRules rules,
                       const unsigned char** charStart) {
  std::uint64_t column = 1;
  const unsigned char* p = lineStart;
  while (p < at) {
    std::size_t bytes = characterBytes(p, rules);
    // A step of 0 would keep the loop from ever ending.
    if (bytes == 0) bytes = 1;  // not met before the first fault
    // This character holds `at`, so it is the one to report. With a one-byte character, then a
    // two-byte one, and `at` at offset 2, the walk stops at offset 1 with column 2.
    if (p + bytes > at) break;
    p += bytes;
    ++column;
  }
  if (charStart != nullptr) *charStart = p;
  return column;
}

// Looks for a fault in two ways, by scanning the words and by counting the line's bytes, and
// reports the one that lies first. `state` is not moved; check.next is set whether or not the line
// is faulty.
void checkLine(const ScanState& state, const unsigned char* text, std::uint64_t lineNumber,
               LineCheck& check) {
  const unsigned char* const start = state.cursor;
  const auto* lf = static_cast<const unsigned char*>(
      std::memchr(start, '\n', static_cast<std::size_t>(state.end - start)));
  const unsigned char* const lineEnd = lf != nullptr ? lf : state.end;
  check.next = lf != nullptr ? lf + 1 : state.end;
  std::size_t crs = 0;
  for (const unsigned char* p = start; p < lineEnd; ++p) crs += *p == '\r';
  // CRs do not count towards the length: "ab", CR, LF has 2 text bytes.
  check.textBytes = static_cast<std::size_t>(lineEnd - start) - crs;
  check.blank = check.textBytes == 0;
  if (state.rules == ByteRules::UTF8_PHRASES) {
    std::size_t spaces = 0;
    for (const unsigned char* p = start; p < lineEnd; ++p) spaces += *p == ' ';
    // Under the phrase rules a line of nothing but spaces is blank as well; an empty one still is,
    // with 0 equal to 0.
    check.blank = check.textBytes == spaces;
  }
  check.faulty = false;

  // The first fault the scanner meets, word by word as a build scans.
  ScanState scan = state;
  const std::uint32_t line = scan.lineCounter;
  const unsigned char* badByte = nullptr;
  const unsigned char* emptyWord = nullptr;  // the separator that closes it
  const unsigned char* longPhrase = nullptr;
  std::size_t longPhraseBytes = 0;
  WordToken token;
  // scanWord raises the counter when it takes the line's end, which ends the loop after the last
  // word.
  while (scan.lineCounter == line) {
    if (scanWord(scan, token) != DICT_OK) {
      badByte = scan.cursor - 1;
      break;
    }
    if (token.phraseBytes > MAX_WORD_BYTES) {
      longPhrase = token.start;
      longPhraseBytes = token.phraseBytes;
      break;
    }
    if (token.length == 0) {
      // If the counter moved, the line's end closed the word. Otherwise a "/" did, and the cursor
      // is one past it: in "a//b" the fault is the second slash.
      emptyWord = scan.lineCounter != line ? lineEnd : scan.cursor - 1;
      break;
    }
  }
  check.counterAtFault = scan.lineCounter;

  // A lookup can never return a longer line (MAX_RESULT_BYTES), so none may
  // be stored: the fault is the byte that passes the limit.
  const unsigned char* tooLong = nullptr;
  if (check.textBytes > MAX_RESULT_BYTES) {
    std::size_t kept = 0;
    for (const unsigned char* p = start; p < lineEnd; ++p) {
      // CRs are passed over here as in textBytes. If the limit were 3, "ab", CR, "cd" would give
      // the "d".
      if (*p != '\r' && ++kept > MAX_RESULT_BYTES) {
        tooLong = p;
        break;
      }
    }
  }
  // At most one of the three is set, since each leaves the loop at once.
  const unsigned char* first =
      badByte != nullptr ? badByte : (emptyWord != nullptr ? emptyWord : longPhrase);
  Fault& fault = check.fault;
  std::memset(&fault, 0, sizeof fault);
  // The length fault wins only when it lies strictly before the scanner's; a long word counts from
  // its start.
  if (tooLong != nullptr && (first == nullptr || tooLong < first)) {
    place(fault, FAULT_LINE_TOO_LONG, DICT_ERR_LINE_TOO_LONG, text, start, tooLong, lineNumber,
          state.rules);
    setText(fault, "line of " + groupedCount(check.textBytes) + " bytes is longer than " +
                       groupedCount(MAX_RESULT_BYTES));
    // The scan may have run on past the line's end, but this fault lies within the line, so the
    // counter goes back to the line's own value.
    check.counterAtFault = line;
  } else if (badByte != nullptr) {
    describeBadByte(state, text, start, badByte, lineNumber, fault);
  } else if (emptyWord != nullptr) {
    place(fault, FAULT_EMPTY_WORD, DICT_ERR_BAD_SOURCE, text, start, emptyWord, lineNumber,
          state.rules);
    setText(fault, check.blank ? "blank line" : "empty word");
  } else if (longPhrase != nullptr) {
    place(fault, FAULT_WORD_TOO_LONG, DICT_ERR_BAD_SOURCE, text, start, longPhrase, lineNumber,
          state.rules);
    setText(fault, "word of " + groupedCount(longPhraseBytes) + " bytes is longer than " +
                       groupedCount(MAX_WORD_BYTES));
  } else {
    // No fault: check.faulty stays false and the fault stays zeroed.
    return;
  }
  check.faulty = true;
}

// Describes a fault that the caller has found, with its kind, status and wording. The struct is
// zeroed first, so no bytes of an earlier, longer text stay behind the NUL.
void describeLimitFault(std::uint16_t kind, Status status, const unsigned char* text,
                        const unsigned char* lineStart, const unsigned char* at,
                        std::uint64_t lineNumber, ByteRules rules, const char* description,
                        Fault& fault) {
  std::memset(&fault, 0, sizeof fault);
  place(fault, kind, status, text, lineStart, at, lineNumber, rules);
  setText(fault, description);
}

}  // namespace synodict
