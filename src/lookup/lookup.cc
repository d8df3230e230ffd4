// lookup.cc: BlockReader, findPrefixSection, collectLineOffsets, lookupWord.
//
// A lookup reads the index with one pread (sized for the largest index, so
// that on small files it brings the sections along), the section in blocks,
// and each matching line with one pread of its header and text together.
// Every number read from the file is treated as suspect: a structure that
// does not read whole ends the search as if nothing more matched.
#include "lookup/lookup.h"

#include <algorithm>
#include <cstring>

#include "dict/fdio.h"

namespace synodict {
namespace {

// The index of the largest dictionary and 4 KiB of what follows it.
constexpr std::size_t WINDOW_BYTES = MAX_INDEX_BYTES + 4096;
constexpr std::size_t SECTION_READ_BYTES = 4096;
// Most lines are short: one read of this size takes the header and the
// whole text; a longer line costs one more read, straight into the result.
constexpr std::size_t LINE_READ_BYTES = 512;

Status answerWithWord(const char* word, std::size_t wordLength, std::uint16_t* count,
                      char* result) {
  std::memcpy(result, word, wordLength + 1);
  *count = 1;
  return DICT_OK;
}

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

// The prefix bytes at p, as one value; compared with another such value,
// byte order does not matter.
inline std::uint16_t prefixAt(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint32_t findPrefixSection(BlockReader& reader, const char* word) {
  const std::uint16_t key = prefixAt(reinterpret_cast<const unsigned char*>(word));
  const unsigned char* p = reader.need(0, HEADER_BYTES);
  if (p == nullptr) return 0;
  std::size_t remaining = readLe16(p);
  std::uint64_t pos = HEADER_BYTES;
  while (remaining > 0) {
    p = reader.need(pos, INDEX_ENTRY_BYTES);
    if (p == nullptr) return 0;
    const std::size_t held = std::min(remaining, reader.heldFrom(pos) / INDEX_ENTRY_BYTES);
    // The whole index is searched when the prefix is absent: four entries
    // a step with one branch keeps that to a fraction of the file's reads.
    std::size_t i = 0;
    for (; i + 4 <= held; i += 4, p += 4 * INDEX_ENTRY_BYTES) {
      // Bitwise on purpose: one branch for the four, not four.
      const unsigned hits = unsigned{prefixAt(p) == key} | unsigned{prefixAt(p + 6) == key} |
                            unsigned{prefixAt(p + 12) == key} | unsigned{prefixAt(p + 18) == key};
      if (hits != 0) break;
    }
    for (; i < held; ++i, p += INDEX_ENTRY_BYTES) {
      if (prefixAt(p) == key) return readLe32(p + 2);
    }
    pos += held * INDEX_ENTRY_BYTES;
    remaining -= held;
  }
  return 0;
}

std::size_t collectLineOffsets(BlockReader& reader, std::uint32_t sectionOffset, const char* word,
                               std::size_t wordLength, std::uint32_t* matches) {
  const unsigned char* p = reader.need(sectionOffset, SECTION_HEADER_BYTES);
  if (p == nullptr) return 0;
  const std::size_t postings = readLe16(p);
  std::uint64_t pos = std::uint64_t{sectionOffset} + SECTION_HEADER_BYTES;
  std::size_t found = 0;
  for (std::size_t i = 0; i < postings; ++i) {
    p = reader.need(pos, POSTING_HEADER_BYTES);
    if (p == nullptr) break;
    const std::size_t length = p[0];
    if (length == 0 || length > MAX_WORD_BYTES) break;
    p = reader.need(pos, POSTING_HEADER_BYTES + length);
    if (p == nullptr) break;
    if (length == wordLength && std::memcmp(p + POSTING_HEADER_BYTES, word, length) == 0) {
      if (found == MAX_LINE_MATCHES) break;
      matches[found++] = readLe32(p + 1);
    }
    pos += POSTING_HEADER_BYTES + length;
  }
  return found;
}

Status lookupWord(int fd, const char* word, std::uint16_t* count, char* result) {
  const std::size_t wordLength = std::strlen(word);
  // No prefix starts with a NUL; an empty word must not be read past.
  if (wordLength == 0) return answerWithWord(word, wordLength, count, result);

  unsigned char window[WINDOW_BYTES];
  BlockReader reader(fd, window, sizeof window);
  const std::uint32_t section = findPrefixSection(reader, word);
  if (section == 0) return answerWithWord(word, wordLength, count, result);

  std::uint32_t matches[MAX_LINE_MATCHES];
  reader.setReadBytes(SECTION_READ_BYTES);
  const std::size_t found = collectLineOffsets(reader, section, word, wordLength, matches);

  // The window is free again: it now takes each line record's first bytes.
  std::size_t written = 0;
  for (std::size_t i = 0; i < found; ++i) {
    const std::uint64_t at = matches[i];
    const std::size_t got = readAt(fd, window, LINE_READ_BYTES, at);
    if (got < LINE_HEADER_BYTES) break;
    std::size_t length = readLe16(window);
    if (written + length > MAX_RESULT_BYTES) break;
    char* text = result + written;
    const std::size_t held = std::min(length, got - LINE_HEADER_BYTES);
    std::memcpy(text, window + LINE_HEADER_BYTES, held);
    if (held < length &&
        readAt(fd, text + held, length - held, at + LINE_HEADER_BYTES + held) != length - held) {
      break;
    }
    // Line ends are not part of a line; looking only inside this record
    // keeps the trim from ever stepping before the start of the result.
    if (length > 0 && text[length - 1] == '\n') --length;
    if (length > 0 && text[length - 1] == '\r') --length;
    text[length] = '/';
    written += length + 1;
  }
  if (written == 0) return answerWithWord(word, wordLength, count, result);
  result[written - 1] = '\0';
  *count = cleanResultList(result, word);
  return DICT_OK;
}

}  // namespace synodict
