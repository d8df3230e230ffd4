// lookup.cc: BlockReader and lookupWord.
//
// A lookup reads the index and the section in blocks of at most
// LOOKUP_BLOCK_BYTES (the first block of a small file brings the sections
// along), and each matching line with one pread of its header and text
// together.
#include "lookup/lookup.h"

#include <algorithm>
#include <cstring>

#include "dict/fdio.h"

namespace synodict {
namespace {

// Most lines are short: one read of this size takes the header and the
// whole text; a longer line costs one more read, straight into the result.
constexpr std::size_t LINE_READ_BYTES = 512;
static_assert(LINE_READ_BYTES <= LOOKUP_BLOCK_BYTES);

}  // namespace

const unsigned char* BlockReader::need(std::uint64_t offset, std::size_t n) {
  if (offset >= start && offset - start + n <= length) {
    return buffer + (offset - start);
  }
  if (n > capacity) return nullptr;
  start = offset;
  length = readAt(fd, buffer, std::max(n, readBytes), offset);
  readBytes = std::min(capacity, readBytes * 2);
  return length >= n ? buffer : nullptr;
}

long BlockReader::readLine(std::uint64_t at, std::size_t room, char* out) {
  const std::size_t got = readAt(fd, buffer, LINE_READ_BYTES, at);
  start = 0;
  length = 0;
  if (got < LINE_HEADER_BYTES) return -1;
  const std::size_t n = readLe16(buffer + LINE_LENGTH);
  if (n > room) return -1;
  const std::size_t held = std::min(n, got - LINE_HEADER_BYTES);
  std::memcpy(out, buffer + LINE_TEXT, held);
  if (held < n && readAt(fd, out + held, n - held, at + LINE_TEXT + held) != n - held) {
    return -1;
  }
  return static_cast<long>(n);
}

Status lookupWord(int fd, const char* word, std::uint16_t* count, char* result) {
  const std::size_t wordLength = std::strlen(word);
  // No prefix starts with a NUL, and no posting is longer than a word: such
  // a word matches nothing, and must not be read past.
  if (wordLength == 0 || wordLength > MAX_WORD_BYTES) {
    answerWithWord(word, wordLength, count, result);
    return DICT_OK;
  }
  // `result` may be the buffer `word` is in, and is written before the
  // word is last read.
  char query[MAX_WORD_BYTES + 1];
  std::memcpy(query, word, wordLength + 1);
  unsigned char block[LOOKUP_BLOCK_BYTES];
  BlockReader reader(fd, block, sizeof block);
  lookupIn(reader, query, wordLength, count, result);
  return DICT_OK;
}

}  // namespace synodict
