// scanner.cc: scanWord, scanLine and the byte classes they share.
#include "scan/scanner.h"

namespace synodict {
namespace {

bool isLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool isTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE; }

bool isAsciiWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// Where a dropped character or a final "/" leaves the cursor on the end of
// the text, that end is also the end of the last line: counting it here lets
// a first pass count every line that a line pass will store.
void countEndOfText(ScanState& state) {
  if (atEnd(state)) ++state.lineCounter;
}

}  // namespace

bool isWordChar(unsigned char c) { return isAsciiWordByte(c) || c == '/'; }

Status scanWord(ScanState& state, WordToken& token) {
  token.line = state.lineCounter;
  std::size_t length = 0;
  Status status = DICT_OK;
  for (;;) {
    const unsigned char c = *state.cursor;
    if (atEnd(state)) {
      ++state.lineCounter;
      break;
    }
    if (c == '\n') {
      ++state.lineCounter;
      ++state.cursor;
      break;
    }
    if (c == '\r') {
      ++state.cursor;
      continue;
    }
    if (c == '/') {
      ++state.cursor;
      countEndOfText(state);
      break;
    }
    if (isLeadByte(c) && isTrailByte(state.cursor[1])) {
      if (length + 2 <= MAX_WORD_BYTES) {
        token.text[length++] = c;
        token.text[length++] = state.cursor[1];
        state.cursor += 2;
        continue;
      }
      state.cursor += 2;
      countEndOfText(state);
      break;
    }
    if (isAsciiWordByte(c)) {
      if (length < MAX_WORD_BYTES) {
        token.text[length++] = c;
        ++state.cursor;
        continue;
      }
      ++state.cursor;
      countEndOfText(state);
      break;
    }
    // Any other byte, a NUL inside the text among them.
    ++state.cursor;
    status = DICT_ERR_BAD_SOURCE;
    break;
  }
  token.text[length] = '\0';
  token.length = static_cast<std::uint8_t>(length);
  return status;
}

Status scanLine(ScanState& state, unsigned char* out, std::size_t capacity,
                std::size_t* length) {
  std::size_t n = 0;
  Status status = DICT_OK;
  while (!atEnd(state) && *state.cursor != '\n') {
    const unsigned char c = *state.cursor;
    if (isLeadByte(c) && isTrailByte(state.cursor[1])) {
      if (n + 2 <= capacity) {
        out[n] = c;
        out[n + 1] = state.cursor[1];
      }
      n += 2;
      state.cursor += 2;
    } else if (c == '\r') {
      ++state.cursor;
    } else if (isWordChar(c)) {
      if (n < capacity) out[n] = c;
      ++n;
      ++state.cursor;
    } else {
      status = DICT_ERR_BAD_SOURCE;
      break;
    }
  }
  if (!atEnd(state) && *state.cursor == '\n') ++state.cursor;
  ++state.lineCounter;
  *length = n;
  return status;
}

}  // namespace synodict
