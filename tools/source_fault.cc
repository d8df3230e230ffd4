// source_fault.cc: findSourceFault, an independent walk of the source
// format that keeps the positions a build has no reason to keep.
#include "source_fault.h"

#include <cstdio>
#include <vector>

#include "synodict.h"

namespace synodict {
namespace {

// Scans a source as words separated by "/" or LF and stops at the first fault, then words that
// fault for a message. Each pass of the outer loop takes one word with its separator, then checks
// it for emptiness and counts it under its first two bytes. Line and offset are noted as the scan
// advances, so a fault can be placed exactly.
bool isLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// The range takes in ASCII letters but not "/", CR or LF, so a separator is never swallowed as a
// trail.
bool isTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE; }
bool isAsciiWord(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr std::uint32_t MAX_WORDS_PER_PREFIX = 0xFFFF;

std::string hex(std::size_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%zX", n);
  return buffer;
}

}  // namespace

SourceFault findSourceFault(const unsigned char* text, std::size_t size) {
  std::vector<std::uint32_t> wordsPerPrefix(0x10000, 0);
  std::size_t prefixes = 0;
  std::size_t lineEnds = 0;
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t wordStart = pos;
    const std::size_t wordLine = lineEnds + 1;
    unsigned char head[2] = {0, 0};
    std::size_t length = 0;
    std::size_t closedAt = size;  // the separator after the word, or EOF
    const auto keep = [&](unsigned char c) {
      if (length < 2) head[length] = c;
      ++length;
    };
    // One word and the separator after it. A run longer than the word limit
    // loses the character at the cut, and the rest is the next word.
    for (;;) {
      if (pos == size) break;
      const unsigned char c = text[pos];
      if (c == '\n') {
        closedAt = pos++;
        ++lineEnds;
        break;
      }
      // CR is skipped wherever it stands, so CRLF ends a line as LF does, and a line holding only
      // CR is still an empty word.
      if (c == '\r') {
        ++pos;
        continue;
      }
      if (c == '/') {
        closedAt = pos++;
        break;
      }
      // A lead at the end of the text or before a bad trail matches no later case either, and is
      // reported as invalid at its own offset.
      if (isLead(c) && pos + 1 < size && isTrail(text[pos + 1])) {
        pos += 2;
        // pos has already passed the character, so it is dropped. If a separator comes right after
        // the cut, the next word is empty and a fault.
        if (length + 2 > MAX_WORD_BYTES) break;
        keep(c);
        keep(text[pos - 1]);
        continue;
      }
      if (isAsciiWord(c)) {
        ++pos;
        if (length + 1 > MAX_WORD_BYTES) break;
        keep(c);
        continue;
      }
      return SourceFault{SourceFaultKind::INVALID_BYTE, lineEnds + 1, pos, c};
    }
    if (length == 0) {
      return SourceFault{SourceFaultKind::EMPTY_WORD, wordLine, closedAt, 0};
    }
    // The first byte is the low one: "ab" counts in slot 0x6261, and the one-byte word "a" in
    // 0x0061.
    std::uint32_t& words = wordsPerPrefix[head[0] | (head[1] << 8)];
    // A prefix is counted only at its first word, while its counter is still zero.
    if (words == 0 && ++prefixes > MAX_PREFIXES) {
      return SourceFault{SourceFaultKind::TOO_MANY_PREFIXES, wordLine, wordStart, 0};
    }
    if (++words > MAX_WORDS_PER_PREFIX) {
      return SourceFault{SourceFaultKind::TOO_MANY_WORDS, wordLine, wordStart, 0};
    }
  }
  return SourceFault{};
}

// The limits are written out in the texts, so they must change together with the constants.
std::string describeSourceFault(const SourceFault& fault) {
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", fault.byte);
  switch (fault.kind) {
    case SourceFaultKind::INVALID_BYTE:
      return (fault.byte == 0 ? std::string("NUL byte") : "invalid byte " + std::string(byte)) +
             " at offset " + hex(fault.offset);
    case SourceFaultKind::EMPTY_WORD:
      return "empty word at offset " + hex(fault.offset) +
             " (a blank line, \"//\", or a \"/\" at either end of a line)";
    case SourceFaultKind::TOO_MANY_PREFIXES:
      return "the word at offset " + hex(fault.offset) + " brings prefix number 6,001";
    case SourceFaultKind::TOO_MANY_WORDS:
      return "the word at offset " + hex(fault.offset) +
             " is the 65,536th with its two-byte prefix";
    case SourceFaultKind::NONE:
      break;
  }
  return "no fault found";
}

}  // namespace synodict
