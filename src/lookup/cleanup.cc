// cleanup.cc: cleanResultList and singleEntryHolds.
#include <cstring>
#include <string_view>

#include "lookup/lookup.h"

namespace synodict {

std::uint16_t cleanResultList(char* list, const char* word) {
  const std::size_t wordLength = std::strlen(word);
  char* const end = list + std::strlen(list);
  char* in = list;
  char* out = list;
  bool seen = false;
  std::size_t kept = 0;
  for (;;) {
    char* slash = static_cast<char*>(std::memchr(in, '/', static_cast<std::size_t>(end - in)));
    char* segmentEnd = slash ? slash : end;
    const bool last = slash == nullptr;
    const std::size_t length = static_cast<std::size_t>(segmentEnd - in);
    const bool isWord = length == wordLength && std::memcmp(in, word, length) == 0;
    if (!isWord || !seen) {
      if (kept > 0) *out++ = '/';
      // Until the first repeat is dropped, every entry is already in place.
      if (out != in) std::memmove(out, in, length);
      out += length;
      ++kept;
      seen = seen || isWord;
    }
    if (last) break;
    in = segmentEnd + 1;
  }
  *out = '\0';
  return static_cast<std::uint16_t>(kept);
}

bool singleEntryHolds(const char* entry, const char* word, std::size_t wordLength) {
  const std::size_t length = std::strlen(entry);
  if (length == wordLength) return std::memcmp(entry, word, length) == 0;
  return length > MAX_WORD_BYTES && wordLength > 0 &&
         std::string_view(entry, length).find(std::string_view(word, wordLength)) !=
             std::string_view::npos;
}

}  // namespace synodict
