// scanner.cc: scanWord, splitPlainLine and the byte classes they share.
//
// The scanners take one table load and one branch for an ordinary byte: a
// build runs splitPlainLine over every line and scanWord over the rest, so
// these inner loops are most of what a build costs. Each is written once as
// a template over the byte rules, so that neither set of rules pays for the
// other's tests.
#include "scan/scanner.h"

#include <array>
#include <bit>

#include "scan/byte_masks.h"

namespace synodict {
namespace {

// Ordered so that the bytes a word or its "/" may hold come first. LEAD is
// a byte that may start a multi-byte character under the rules at hand;
// SPACE is a word byte of the phrase rules alone.
enum ByteClass : unsigned char {
  ASCII_WORD,
  LEAD,
  SPACE,
  SLASH,
  LINE_FEED,
  CARRIAGE_RETURN,
  INVALID
};

constexpr std::array<unsigned char, 256> classesFor(ByteRules rules) {
  std::array<unsigned char, 256> classes{};
  classes.fill(INVALID);
  for (int c = '0'; c <= '9'; ++c) classes[c] = ASCII_WORD;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = ASCII_WORD;
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = ASCII_WORD;
  if (rules == ByteRules::UTF8_PHRASES) {
    for (int c = 0x21; c <= 0x7E; ++c) classes[c] = ASCII_WORD;
    classes[' '] = SPACE;
  }
  if (rules == ByteRules::DOUBLE_BYTE) {
    for (int c = 0x81; c <= 0xFE; ++c) classes[c] = LEAD;
  } else {
    for (int c = 0xC2; c <= 0xF4; ++c) classes[c] = LEAD;
  }
  classes['/'] = SLASH;
  classes['\n'] = LINE_FEED;
  classes['\r'] = CARRIAGE_RETURN;
  return classes;  // the NUL that ends the text is INVALID too
}

template <ByteRules R>
constexpr std::array<unsigned char, 256> BYTE_CLASSES = classesFor(R);

bool isTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE; }

// Bytes of the multi-byte character whose LEAD byte is at p, or 0.
template <ByteRules R>
std::size_t leadCharacterBytes(const unsigned char* p) {
  if constexpr (R == ByteRules::DOUBLE_BYTE) {
    return isTrailByte(p[1]) ? 2 : 0;
  } else if constexpr (R == ByteRules::UTF8_PHRASES) {
    // U+0080-U+009F are the C1 control characters: no word holds one.
    return p[0] == 0xC2 && p[1] < 0xA0 ? 0 : utf8SequenceBytes(p);
  } else {
    return utf8SequenceBytes(p);
  }
}

// Where a dropped character or a final "/" leaves the cursor on the end of
// the text, that end is also the end of the last line: counting it here lets
// a first pass count every line that a line pass will store.
void countEndOfText(ScanState& state) {
  if (atEnd(state)) ++state.lineCounter;
}

template <ByteRules R>
Status scanWordBy(ScanState& state, WordToken& token) {
  // A character that does not fit is dropped by the double-byte rules and
  // left for the next word by the UTF-8 rules.
  constexpr bool DROP_AT_CUT = R == ByteRules::DOUBLE_BYTE;
  token.line = state.lineCounter;
  const unsigned char* p = state.cursor;
  std::size_t length = 0;
  Status status = DICT_OK;
  bool cut = false;  // ended by a "/" or a cut
  for (;;) {
    const unsigned char c = *p;
    const unsigned char kind = BYTE_CLASSES<R>[c];
    if (kind == LEAD) {
      const std::size_t bytes = leadCharacterBytes<R>(p);
      if (bytes != 0) {
        if (length + bytes <= MAX_WORD_BYTES) {
          for (std::size_t i = 0; i < bytes; ++i) token.text[length + i] = p[i];
          length += bytes;
          p += bytes;
          continue;
        }
        if (DROP_AT_CUT) p += bytes;
        cut = true;
        break;
      }
    }
    if (kind == ASCII_WORD) {
      if (length < MAX_WORD_BYTES) {
        token.text[length++] = c;
        ++p;
        continue;
      }
      if (DROP_AT_CUT) ++p;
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
    // text, or a lead byte that starts no character, among them.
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
  token.phraseBytes = length;
  token.start = nullptr;
  return status;
}

// scanWordBy for the phrase rules: nothing is cut, spaces are trimmed and
// inner runs of them made one.
Status scanPhrase(ScanState& state, WordToken& token) {
  constexpr ByteRules R = ByteRules::UTF8_PHRASES;
  token.line = state.lineCounter;
  token.start = nullptr;
  const unsigned char* p = state.cursor;
  std::size_t length = 0;  // trimmed so far, a pending space excluded
  bool space = false;      // spaces since the last character
  Status status = DICT_OK;
  bool cut = false;  // ended by a "/"
  for (;;) {
    const unsigned char c = *p;
    const unsigned char kind = BYTE_CLASSES<R>[c];
    std::size_t bytes = kind == ASCII_WORD ? 1 : 0;
    if (kind == LEAD) bytes = leadCharacterBytes<R>(p);
    if (bytes != 0) {
      if (token.start == nullptr) token.start = p;
      const std::size_t gap = space && length > 0 ? 1 : 0;
      if (length + gap + bytes <= MAX_WORD_BYTES) {
        if (gap != 0) token.text[length] = ' ';
        for (std::size_t i = 0; i < bytes; ++i) token.text[length + gap + i] = p[i];
      }
      length += gap + bytes;
      space = false;
      p += bytes;
      continue;
    }
    if (kind == SPACE) {
      space = true;
      ++p;
      continue;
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
  token.phraseBytes = length;
  const std::size_t kept = length <= MAX_WORD_BYTES ? length : 0;
  token.text[kept] = '\0';
  token.length = static_cast<std::uint8_t>(kept);
  return status;
}

template <ByteRules R>
bool splitPlainLineBy(const ScanState& state, PlainLine& line) {
  const unsigned char* const start = state.cursor;
  const unsigned char* p = start;
  const unsigned char* word = start;
  std::size_t count = 0;
  for (;;) {
    const unsigned char kind = BYTE_CLASSES<R>[*p];
    if (kind == LEAD) {
      const std::size_t bytes = leadCharacterBytes<R>(p);
      if (bytes == 0) return false;
      p += bytes;
      continue;
    }
    if (kind == ASCII_WORD) {
      ++p;
      continue;
    }
    if constexpr (R == ByteRules::UTF8_PHRASES) {
      // A space that opens a word or follows another needs trimming.
      if (kind == SPACE) {
        if (p == word || p[1] == ' ') return false;
        ++p;
        continue;
      }
    }
    const std::size_t length = static_cast<std::size_t>(p - word);
    if (length == 0 || length > MAX_WORD_BYTES || count == MAX_PLAIN_WORDS) {
      return false;
    }
    if (R == ByteRules::UTF8_PHRASES && p[-1] == ' ') return false;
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

// Which bytes of a block of 64 from a word's start (p) form words that the
// byte rules pass, as far as masks can tell: a set bit of the result is a
// byte that may break them, and a word holding none is read by
// splitPlainLineBy exactly as its bytes stand. Only words that end inside
// the block are looked at. `words` are the bytes at or above '0'.
template <ByteRules R>
std::uint64_t suspectBytes(const ByteBlock& block, std::uint64_t words) {
  constexpr std::uint64_t EVEN = 0x5555555555555555ull;
  if constexpr (R == ByteRules::DOUBLE_BYTE) {
    // Lead and trail bytes alternate from each word's start: its bytes at
    // even distances are leads. A carry run from each start at an even
    // place clears exactly the words that begin there.
    const std::uint64_t starts = words & ~(words << 1);
    const std::uint64_t evenRuns = words & ~(words + (starts & EVEN));
    const std::uint64_t leadPlaces = (evenRuns & EVEN) | (words & ~evenRuns & ~EVEN);
    const std::uint64_t trailPlaces = words & ~leadPlaces;
    const std::uint64_t lastBytes = words & ~(words >> 1);
    // A word with a letter or digit in it is left to the byte scan, as is
    // one of an odd length.
    return (leadPlaces & ~block.between(0x81, 0xFE)) | (trailPlaces & ~block.between(0x40, 0xFE)) |
           (lastBytes & leadPlaces);
  } else {
    // Every lead byte followed by exactly its continuation bytes. E0, ED,
    // F0 and F4 limit their second byte: left to the byte scan.
    const std::uint64_t two = block.between(0xC2, 0xDF);
    const std::uint64_t three = block.between(0xE1, 0xEC) | block.between(0xEE, 0xEF);
    const std::uint64_t four = block.between(0xF1, 0xF3);
    const std::uint64_t continuations = block.between(0x80, 0xBF);
    const std::uint64_t needed = ((two | three | four) << 1) | ((three | four) << 2) | (four << 3);
    return (words & ~(block.letterOrDigit() | continuations | two | three | four)) |
           (needed ^ continuations);
  }
}

// splitPlainLineBy for a line of words between 1 and 63 bytes, found from
// masks of 64 bytes at a time: a branch per block, not per byte. False when
// the line may not be plain or its end is near the end of the text;
// splitPlainLineBy then decides.
template <ByteRules R>
bool splitPlainLineByMasks(const ScanState& state, PlainLine& line) {
  const unsigned char* const start = state.cursor;
  const unsigned char* base = start;  // every block begins at a word
  std::size_t count = 0;
  while (state.end - base >= static_cast<std::ptrdiff_t>(MASK_BYTES)) {
    const ByteBlock block(base);
    // In a plain line every byte below '0' ends a word: "/", CR, LF.
    std::uint64_t separators = block.between(0, '0' - 1);
    // Bytes that may break the words, and every separator that closes an
    // empty word. They are looked for once, over the words read: the
    // bytes up to and with the last separator, which no continuation or
    // missing trail byte may reach either.
    const std::uint64_t suspect =
        suspectBytes<R>(block, ~separators) | (separators & ((separators << 1) | 1));
    const auto clean = [suspect](std::size_t last) {
      return (suspect & ((std::uint64_t{2} << last) - 1)) == 0;
    };
    std::size_t wordAt = 0;  // of the word being read, in the block
    while (separators != 0) {
      if (count == MAX_PLAIN_WORDS) return false;
      const auto at = static_cast<std::size_t>(std::countr_zero(separators));
      line.wordStart[count] = static_cast<std::uint16_t>(base + wordAt - start);
      line.wordLength[count] = static_cast<std::uint8_t>(at - wordAt);
      ++count;
      const unsigned char* const separator = base + at;
      if (*separator == '/') {
        // A "/" that ends the text leaves no block after it: the byte scan
        // keeps it in its line's record.
        wordAt = at + 1;
        separators &= separators - 1;
        continue;
      }
      line.textBytes = static_cast<std::size_t>(separator - start);
      line.wordCount = count;
      if (*separator == '\n') {
        line.next = separator + 1;
        return clean(at);
      }
      if (*separator == '\r' && separator[1] == '\n') {
        line.next = separator + 2;
        return clean(at);
      }
      return false;
    }
    if (wordAt == 0 || !clean(wordAt - 1)) return false;  // or a word of 64 bytes or more
    base += wordAt;
  }
  return false;
}

}  // namespace

bool neverInSource(unsigned char c, ByteRules rules) {
  if (rules == ByteRules::UTF8_PHRASES) {
    // A TAB is no space of a phrase: a word may hold none.
    const bool control = (c < 0x20 && c != '\r' && c != '\n') || c == 0x7F;
    return control || c == 0xC0 || c == 0xC1 || c >= 0xF5;
  }
  const bool asciiWord = BYTE_CLASSES<ByteRules::DOUBLE_BYTE>[c] == ASCII_WORD;
  if (asciiWord || c == '/' || c == '\r' || c == '\n') return false;
  if (rules == ByteRules::UTF8) {
    // Continuation bytes are 0x80-0xBF; 0xC0, 0xC1 and 0xF5-0xFF start no
    // well-formed sequence.
    return c < 0x80 || c == 0xC0 || c == 0xC1 || c >= 0xF5;
  }
  // A trail byte may be anything from 0x40 to 0xFE.
  return c < 0x40 || c == 0xFF;
}

std::size_t byteOrderMarkBytes(const unsigned char* text, std::size_t length, ByteRules rules) {
  if (!isUtf8(rules) || length < 3) return 0;
  return text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF ? 3 : 0;
}

std::size_t characterBytes(const unsigned char* p, ByteRules rules) {
  if (*p < 0x80) return 1;
  if (isUtf8(rules)) return utf8SequenceBytes(p);
  return *p != 0x80 && *p != 0xFF && isTrailByte(p[1]) ? 2 : 0;
}

Status scanWord(ScanState& state, WordToken& token) {
  switch (state.rules) {
    case ByteRules::UTF8:
      return scanWordBy<ByteRules::UTF8>(state, token);
    case ByteRules::UTF8_PHRASES:
      return scanPhrase(state, token);
    case ByteRules::DOUBLE_BYTE:
      break;
  }
  return scanWordBy<ByteRules::DOUBLE_BYTE>(state, token);
}

bool splitPlainLine(const ScanState& state, PlainLine& line) {
  switch (state.rules) {
    case ByteRules::UTF8:
      return splitPlainLineByMasks<ByteRules::UTF8>(state, line) ||
             splitPlainLineBy<ByteRules::UTF8>(state, line);
    case ByteRules::UTF8_PHRASES:
      return splitPlainLineBy<ByteRules::UTF8_PHRASES>(state, line);
    case ByteRules::DOUBLE_BYTE:
      break;
  }
  return splitPlainLineByMasks<ByteRules::DOUBLE_BYTE>(state, line) ||
         splitPlainLineBy<ByteRules::DOUBLE_BYTE>(state, line);
}

}  // namespace synodict
