// lookup.h: answering one query against an open dictionary file.
#ifndef SYNODICT_LOOKUP_LOOKUP_H_
#define SYNODICT_LOOKUP_LOOKUP_H_

#include <cstddef>
#include <cstdint>

#include "dict/format.h"

namespace synodict {

inline constexpr std::size_t MAX_LINE_MATCHES = 100;

// A window of the file held in a caller's buffer, refilled with one pread
// where a structure is not already inside it. Everything a lookup reads from
// the index and the sections comes through here, so that every length in the
// file is checked against what could actually be read.
class BlockReader {
 public:
  BlockReader(int fd, unsigned char* buffer, std::size_t capacity)
      : fd(fd), buffer(buffer), capacity(capacity), readBytes(capacity) {}

  // The n bytes at `offset` (n <= capacity), or null when the file does not
  // hold them whole.
  const unsigned char* need(std::uint64_t offset, std::size_t n);

  // Bytes held from `offset` to the end of the window; `offset` must lie in
  // the window, as it does after a successful need().
  std::size_t heldFrom(std::uint64_t offset) const {
    return static_cast<std::size_t>(start + length - offset);
  }

  // Size of the next refill; later refills double it up to the capacity.
  void setReadBytes(std::size_t n) { readBytes = n < capacity ? n : capacity; }

 private:
  int fd;
  unsigned char* buffer;
  std::size_t capacity;
  std::size_t readBytes;
  std::uint64_t start = 0;
  std::size_t length = 0;
};

// Offset of the section of the word's prefix (its first two bytes, the NUL
// of a one-byte word counting as the second), or 0 when the index has none.
// `word` must not be empty.
std::uint32_t findPrefixSection(BlockReader& reader, const char* word);

// Fills matches with the line offsets of the first MAX_LINE_MATCHES
// postings of the section that equal word[0, wordLength); returns how many.
std::size_t collectLineOffsets(BlockReader& reader, std::uint32_t sectionOffset, const char* word,
                               std::size_t wordLength, std::uint32_t* matches);

// Drops every repeat of `word` from the "/"-separated list after its first
// occurrence, in place, and returns the number of entries left.
std::uint16_t cleanResultList(char* list, const char* word);

// Writes to `result` (SYNODICT_RESULT_BUFFER_BYTES, or the word with its NUL
// when longer) the joined lines of the word's postings, cleaned, and their
// entry count to *count; the word itself with count 1 when nothing matched
// or nothing could be read. Always returns DICT_OK; allocates nothing.
Status lookupWord(int fd, const char* word, std::uint16_t* count, char* result);

}  // namespace synodict

#endif  // SYNODICT_LOOKUP_LOOKUP_H_
