// cleanup.cc: cleanResultList and singleEntryHolds.
#include <cstring>
#include <string_view>

#include "lookup/lookup.h"

namespace synodict {

std::uint16_t cleanResultList(char* list, const char* word) {
  const std::size_t wordLength = std::strlen(word);
  const char* const end = list + std::strlen(list);
  const char* in = list;
  char* out = list;
  bool seen = false;
  std::size_t kept = 0;
  for (;;) {
    const char* slash =
        static_cast<const char*>(std::memchr(in, '/', static_cast<std::size_t>(end - in)));
    const char* segmentEnd = slash ? slash : end;
    const std::size_t length = static_cast<std::size_t>(segmentEnd - in);
    const bool isWord = length == wordLength && std::memcmp(in, word, length) == 0;
    if (!isWord || !seen) {
      if (kept > 0) *out++ = '/';
      std::memmove(out, in, length);
      out += length;
      ++kept;
      seen = seen || isWord;
    }
    if (!slash) break;
    in = slash + 1;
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
