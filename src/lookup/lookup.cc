// lookup.cc: BlockReader and lookupWord.
//
// A lookup reads the index and the section in blocks of at most
// LOOKUP_BLOCK_BYTES (the first block of a small file brings the sections
// along), and each matching line with one pread of its header and text
// together.
#include "lookup/lookup.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/fdio.h"

namespace synodict {
namespace {

// Most lines are short: one read of this size takes the header and the
// whole text; a longer line costs one more read, straight into the result.
constexpr std::size_t LINE_READ_BYTES = 512;
static_assert(LINE_READ_BYTES <= LOOKUP_BLOCK_BYTES);

}  // namespace

void BlockReader::refill(std::uint64_t offset, std::size_t n) {
  start = offset;
  if (lent != nullptr && lentHeld == 0 && length == 0) {
    // The first read, into both buffers at once.
    iovec parts[2] = {{lent, lentBytes}, {buffer, capacity}};
    std::size_t got = 0;
    for (;;) {
      const ssize_t done = ::preadv(fd, parts, 2, static_cast<off_t>(offset));
      if (done < 0 && errno == EINTR) continue;
      got = done > 0 ? static_cast<std::size_t>(done) : 0;
      break;
    }
    // A short read that is not the end of the file goes on piece by piece.
    if (got > 0 && got < lentBytes) {
      got += readAt(fd, lent + got, lentBytes - got, offset + got);
    }
    if (got >= lentBytes && got < lentBytes + capacity) {
      got += readAt(fd, buffer + (got - lentBytes), lentBytes + capacity - got, offset + got);
    }
    lentHeld = std::min(got, lentBytes);
    length = got;
    return;
  }
  lent = nullptr;
  lentHeld = 0;
  length = readAt(fd, buffer, std::max(n, readBytes), offset);
  readBytes = std::min(capacity, readBytes * 2);
}

const unsigned char* BlockReader::need(std::uint64_t offset, std::size_t n) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (offset >= start && offset - start + n <= length) {
      const std::size_t at = static_cast<std::size_t>(offset - start);
      if (at + n <= lentHeld) {
        heldEnd = start + lentHeld;
        return lent + at;
      }
      if (at >= lentHeld) {
        heldEnd = start + length;
        return buffer + (at - lentHeld);
      }
      if (n <= sizeof joined) {
        std::memcpy(joined, lent + at, lentHeld - at);
        std::memcpy(joined + (lentHeld - at), buffer, n - (lentHeld - at));
        heldEnd = offset + n;
        return joined;
      }
    }
    if (attempt == 1 || n > capacity) return nullptr;
    refill(offset, n);
  }
  return nullptr;
}

long BlockReader::readLine(std::uint64_t at, std::size_t room, char* out) {
  const std::size_t got = readAt(fd, buffer, LINE_READ_BYTES, at);
  lent = nullptr;
  lentHeld = 0;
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

void lookupInMemory(const unsigned char* data, std::size_t size, const char* word,
                    std::size_t wordLength, std::uint16_t* count, char* result) {
  if (wordLength == 0 || wordLength > MAX_WORD_BYTES) {
    // Matches nothing, as in lookupWord.
    std::memmove(result, word, wordLength);
    result[wordLength] = '\0';
    *count = 1;
    return;
  }
  char query[MAX_WORD_BYTES + 1];
  std::memcpy(query, word, wordLength);
  query[wordLength] = '\0';
  SpanReader reader(data, size);
  lookupIn(reader, query, wordLength, count, result);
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
  reader.lendFirstRead(reinterpret_cast<unsigned char*>(result), SYNODICT_RESULT_BUFFER_BYTES);
  lookupIn(reader, query, wordLength, count, result);
  return DICT_OK;
}

}  // namespace synodict
