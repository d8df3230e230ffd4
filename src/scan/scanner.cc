// scanner.cc: scanWord, scanLine and the byte classes they share.
//
// The scanners take one table load and one branch for an ordinary byte: a
// build runs splitPlainLine over every line and scanWord over the rest, so
// these inner loops are most of what a build costs.
#include "scan/scanner.h"

#include <array>

namespace synodict {
namespace {

// Ordered so that the bytes a word or its "/" may hold come first.
enum ByteClass : unsigned char { ASCII_WORD, LEAD, SLASH, LINE_FEED, CARRIAGE_RETURN, INVALID };

constexpr std::array<unsigned char, 256> BYTE_CLASSES = [] {
  std::array<unsigned char, 256> classes{};
  classes.fill(INVALID);
  for (int c = '0'; c <= '9'; ++c) classes[c] = ASCII_WORD;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = ASCII_WORD;
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = ASCII_WORD;
  for (int c = 0x81; c <= 0xFE; ++c) classes[c] = LEAD;
  classes['/'] = SLASH;
  classes['\n'] = LINE_FEED;
  classes['\r'] = CARRIAGE_RETURN;
  return classes;  // the NUL that ends the text is INVALID too
}();

bool isTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE; }

// Where a dropped character or a final "/" leaves the cursor on the end of
// the text, that end is also the end of the last line: counting it here lets
// a first pass count every line that a line pass will store.
void countEndOfText(ScanState& state) {
  if (atEnd(state)) ++state.lineCounter;
}

}  // namespace

bool neverInSource(unsigned char c, ByteRules rules) {
  const bool asciiWord = BYTE_CLASSES[c] == ASCII_WORD;
  if (asciiWord || c == '/' || c == '\r' || c == '\n') return false;
  if (rules == ByteRules::UTF8) {
    // Continuation bytes are 0x80-0xBF; 0xC0, 0xC1 and 0xF5-0xFF start no
    // well-formed sequence.
    return c < 0x80 || c == 0xC0 || c == 0xC1 || c >= 0xF5;
  }
  // A trail byte may be anything from 0x40 to 0xFE.
  return c < 0x40 || c == 0xFF;
}

bool isWordChar(unsigned char c) {
  return BYTE_CLASSES[c] == ASCII_WORD || BYTE_CLASSES[c] == SLASH;
}

Status scanWord(ScanState& state, WordToken& token) {
  token.line = state.lineCounter;
  const unsigned char* p = state.cursor;
  std::size_t length = 0;
  Status status = DICT_OK;
  bool cut = false;  // ended by a "/" or a dropped character
  for (;;) {
    const unsigned char c = *p;
    const unsigned char kind = BYTE_CLASSES[c];
    if (kind == LEAD && isTrailByte(p[1])) {
      p += 2;
      if (length + 2 <= MAX_WORD_BYTES) {
        token.text[length] = c;
        token.text[length + 1] = p[-1];
        length += 2;
        continue;
      }
      cut = true;
      break;
    }
    if (kind == ASCII_WORD) {
      ++p;
      if (length < MAX_WORD_BYTES) {
        token.text[length++] = c;
        continue;
      }
      cut = true;
      break;
    }
    if (kind == SLASH) {
      ++p;
      cut = true;
      break;
    }
    if (kind == CARRIAGE_RETURN) {
      ++p;
      continue;
    }
    if (kind == LINE_FEED) {
      ++state.lineCounter;
      ++p;
      break;
    }
    // The NUL at the end of the text, or an invalid byte: a NUL inside the
    // text, or a lead byte without its trail byte, among them.
    if (p == state.end) {
      ++state.lineCounter;
      break;
    }
    ++p;
    status = DICT_ERR_BAD_SOURCE;
    break;
  }
  state.cursor = p;
  if (cut) countEndOfText(state);
  token.text[length] = '\0';
  token.length = static_cast<std::uint8_t>(length);
  return status;
}

Status scanLine(ScanState& state, unsigned char* out, std::size_t capacity, std::size_t* length) {
  const unsigned char* p = state.cursor;
  std::size_t n = 0;
  Status status = DICT_OK;
  for (;;) {
    const unsigned char c = *p;
    const unsigned char kind = BYTE_CLASSES[c];
    if (kind == LEAD && isTrailByte(p[1])) {
      if (n + 2 <= capacity) {
        out[n] = c;
        out[n + 1] = p[1];
      }
      n += 2;
      p += 2;
    } else if (kind == ASCII_WORD || kind == SLASH) {
      if (n < capacity) out[n] = c;
      ++n;
      ++p;
    } else if (kind == CARRIAGE_RETURN) {
      ++p;
    } else {
      // The LF, the end of the text, or an invalid byte, where the cursor
      // stays.
      if (kind == LINE_FEED) {
        ++p;
      } else if (p != state.end) {
        status = DICT_ERR_BAD_SOURCE;
      }
      break;
    }
  }
  state.cursor = p;
  ++state.lineCounter;
  *length = n;
  return status;
}

bool splitPlainLine(const ScanState& state, PlainLine& line) {
  const unsigned char* const start = state.cursor;
  const unsigned char* p = start;
  const unsigned char* word = start;
  std::size_t count = 0;
  for (;;) {
    const unsigned char kind = BYTE_CLASSES[*p];
    if (kind == LEAD) {
      if (!isTrailByte(p[1])) return false;
      p += 2;
      continue;
    }
    if (kind == ASCII_WORD) {
      ++p;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(p - word);
    if (length == 0 || length > MAX_WORD_BYTES || count == MAX_PLAIN_WORDS) {
      return false;
    }
    line.wordStart[count] = static_cast<std::uint16_t>(word - start);
    line.wordLength[count] = static_cast<std::uint8_t>(length);
    ++count;
    if (kind == SLASH) {
      word = ++p;
      // A "/" that ends the text stays in its line's record.
      if (p == state.end) return false;
      continue;
    }
    line.textBytes = static_cast<std::size_t>(p - start);
    line.wordCount = count;
    if (kind == LINE_FEED) {
      line.next = p + 1;
      return true;
    }
    if (kind == CARRIAGE_RETURN) {
      if (p + 1 == state.end) {
        line.next = p + 1;
        return true;
      }
      if (p[1] != '\n') return false;
      line.next = p + 2;
      return true;
    }
    line.next = p;
    return p == state.end;  // else an invalid byte
  }
}

}  // namespace synodict
