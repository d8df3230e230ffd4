// cleanup.cc: cleanResultList, singleEntryHolds and slashesIn.
#include "lookup/cleanup.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "dict/format.h"
#include "lookup/answer_rules.h"
#include "lookup/lookup.h"

namespace synodict {
namespace {

// The list without repeats of the empty word, entry by entry.
std::uint16_t cleanOfEmptyWord(char* list) {
  char* const end = list + std::strlen(list);
  char* in = list;
  char* out = list;
  bool seen = false;
  std::size_t kept = 0;
  for (;;) {
    char* slash = static_cast<char*>(std::memchr(in, '/', static_cast<std::size_t>(end - in)));
    char* segmentEnd = slash ? slash : end;
    const std::size_t length = static_cast<std::size_t>(segmentEnd - in);
    if (length != 0 || !seen) {
      if (kept > 0) *out++ = '/';
      if (out != in) std::memmove(out, in, length);
      out += length;
      ++kept;
      seen = seen || length == 0;
    }
    if (!slash) break;
    in = slash + 1;
  }
  *out = '\0';
  return static_cast<std::uint16_t>(kept);
}

// Kept bytes of a list written back over it, never past where they stood.
struct InPlace {
  char* out;
  void bytes(const char* from, std::size_t n) {
    if (out != from) std::memmove(out, from, n);
    out += n;
  }
  void slash() { *out++ = '/'; }
};

}  // namespace

// Eight bytes at a time: a byte of x is 0 exactly where the text holds a
// "/", and each such byte gives one high bit; the multiply adds those bits
// up in the top byte (no popcount instruction is assumed).
std::size_t slashesIn(const char* text, std::size_t length) {
  constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t SLASHES = 0x2F2F2F2F2F2F2F2Full;
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  const char* from = text;
  const char* const to = text + length;
  std::size_t n = 0;
  for (; to - from >= 8; from += 8) {
    std::uint64_t x;
    std::memcpy(&x, from, sizeof x);
    x ^= SLASHES;
    const std::uint64_t high = ~(((x & LOW7) + LOW7) | x | LOW7);
    n += static_cast<std::size_t>(((high >> 7) * ONES) >> 56);
  }
  for (; from < to; ++from) n += *from == '/';
  return n;
}

std::uint16_t cleanResultList(char* list, const char* word) {
  const std::size_t wordLength = std::strlen(word);
  if (wordLength == 0) return cleanOfEmptyWord(list);
  // Two occurrences of such a word may share a "/", which the cleaning
  // below, one occurrence and the "/" before it at a time, cannot take.
  if (std::memchr(word, '/', wordLength) != nullptr) {
    return static_cast<std::uint16_t>(entriesIn(list, std::strlen(list)));
  }
  // Only the word's own occurrences are looked at: a list holds few of them
  // and many other entries. Bytes move only left, and never past the "/"
  // before the occurrence found, so what is still to be searched, and the
  // byte before it, are as they were.
  const std::size_t length = std::strlen(list);
  InPlace kept{list};
  std::size_t pending = 0;  // first byte not yet kept
  bool seen = false;
  forEachEntryEqual(list, length, word, wordLength, [&](std::size_t at) {
    if (seen) {
      putWithoutRepeats(list, pending, at + wordLength, false, &at, 1, wordLength, kept);
      pending = at + wordLength;
    }
    seen = true;
    return true;
  });
  putWithoutRepeats(list, pending, length, false, &pending, 0, wordLength, kept);
  char* const out = kept.out;
  *out = '\0';
  return static_cast<std::uint16_t>(entriesIn(list, static_cast<std::size_t>(out - list)));
}

bool singleEntryHolds(const char* entry, const char* word, std::size_t wordLength) {
  const std::size_t length = std::strlen(entry);
  if (length == wordLength) return std::memcmp(entry, word, length) == 0;
  return isCutRun(length) && wordLength > 0 &&
         std::string_view(entry, length).find(std::string_view(word, wordLength)) !=
             std::string_view::npos;
}

}  // namespace synodict
