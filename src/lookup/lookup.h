// lookup.h: answering one query from a dictionary's bytes.
//
// The search is written once, over a byte source: a descriptor read in
// blocks (BlockReader, for lookupSynoDictAPI) or the whole file in memory
// (SpanReader, for the reader handle: when it searches its copy of the
// file, and at open for words no build writes; the answers of the others
// it works out from the lines by the same rules). Both therefore give the
// same answer for every file, damaged ones included. Every number read from the file is treated as
// suspect: a structure that does not read whole ends the search as if nothing more matched.
#ifndef SYNODICT_LOOKUP_LOOKUP_H_
#define SYNODICT_LOOKUP_LOOKUP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dict/format.h"
#include "lookup/answer_rules.h"
#include "lookup/cleanup.h"

namespace synodict {

// What one lookup reads the index and the section through. Its frame must
// stay within the stack synodict.h promises a call needs (16 KiB).
inline constexpr std::size_t LOOKUP_BLOCK_BYTES = 12 * 1024;
// A section's first read: most sections are short, and later reads double.
inline constexpr std::size_t SECTION_READ_BYTES = 4096;

// A window of the file held in a caller's buffer, refilled with one pread
// where a structure is not already inside it. Every length in the file is
// checked against what could actually be read.
//
// The first read may also fill a second buffer lent for it (the caller's
// result, free until the answer is written): the window is then the lent
// buffer followed by the own one, so that one read takes the whole index of
// a 6,000-prefix file, as large a read as a bigger frame would allow.
class BlockReader {
 public:
  BlockReader(int fd, unsigned char* buffer, std::size_t capacity)
      : fd(fd), buffer(buffer), capacity(capacity), readBytes(capacity) {}

  // Lends `bytes` bytes at `extra` to the first read.
  void lendFirstRead(unsigned char* extra, std::size_t bytes) {
    lent = extra;
    lentBytes = bytes;
  }

  // The n bytes at `offset` (n <= capacity), or null when the file does not
  // hold them whole.
  const unsigned char* need(std::uint64_t offset, std::size_t n);

  // Bytes held one after the other from `offset`, the offset of the last
  // successful need().
  std::size_t heldFrom(std::uint64_t offset) const {
    return static_cast<std::size_t>(heldEnd - offset);
  }

  // Size of the next refill; later refills double it up to the capacity.
  void setReadBytes(std::size_t n) { readBytes = n < capacity ? n : capacity; }

  // Copies the text of the line record at `at` to `out` when it holds at
  // most `room` bytes; returns its length, or -1 when the record does not
  // read whole or is longer than `room`. The window's contents are lost,
  // and a lent buffer is no longer read.
  long readLine(std::uint64_t at, std::size_t room, char* out);

 private:
  void refill(std::uint64_t offset, std::size_t n);

  int fd;
  unsigned char* buffer;
  std::size_t capacity;
  std::size_t readBytes;
  unsigned char* lent = nullptr;
  std::size_t lentBytes = 0;
  std::size_t lentHeld = 0;  // bytes of the window in the lent buffer
  std::uint64_t start = 0;
  std::size_t length = 0;  // of the whole window
  std::uint64_t heldEnd = 0;
  // A structure that straddles the two buffers, put together.
  unsigned char joined[POSTING_HEADER_BYTES + MAX_WORD_BYTES];
};

// The same interface over bytes already in memory.
class SpanReader {
 public:
  SpanReader(const unsigned char* data, std::size_t size) : data(data), size(size) {}

  const unsigned char* need(std::uint64_t offset, std::size_t n) const {
    return offset <= size && n <= size - offset ? data + offset : nullptr;
  }
  std::size_t heldFrom(std::uint64_t offset) const {
    return static_cast<std::size_t>(size - offset);
  }
  void setReadBytes(std::size_t) const {}
  // The text of the line record at `at`, line end included; false when the
  // record does not read whole.
  bool lineAt(std::uint64_t at, const char*& text, std::size_t& length) const {
    const unsigned char* p = need(at, LINE_HEADER_BYTES);
    if (p == nullptr) return false;
    length = readLe16(p + LINE_LENGTH);
    if (need(at + LINE_TEXT, length) == nullptr) return false;
    text = reinterpret_cast<const char*>(p + LINE_TEXT);
    return true;
  }
  long readLine(std::uint64_t at, std::size_t room, char* out) const {
    const char* text = nullptr;
    std::size_t n = 0;
    if (!lineAt(at, text, n) || n > room) return -1;
    std::memcpy(out, text, n);
    return static_cast<long>(n);
  }

 private:
  const unsigned char* data;
  std::size_t size;
};

// The prefix of the index entry at p.
inline std::uint16_t prefixAt(const unsigned char* p) { return readLe16(p + INDEX_ENTRY_PREFIX); }

// Offset of the section of the word's prefix (its first two bytes, the NUL
// of a one-byte word counting as the second), or 0 when the index has none.
// The index is as long as the file's own count says, read in blocks.
// `word` must not be empty.
template <typename Reader>
std::uint32_t findPrefixSection(Reader& reader, const char* word) {
  const std::uint16_t key = prefixOfWord(word);
  const unsigned char* p = reader.need(0, HEADER_BYTES);
  if (p == nullptr) return 0;
  std::size_t remaining = readLe16(p + HEADER_PREFIX_COUNT);
  std::uint64_t pos = HEADER_BYTES;
  while (remaining > 0) {
    p = reader.need(pos, INDEX_ENTRY_BYTES);
    if (p == nullptr) return 0;
    const std::size_t held = std::min(remaining, reader.heldFrom(pos) / INDEX_ENTRY_BYTES);
    // The whole index is searched when the prefix is absent: four entries
    // a step with one branch keeps that cheap.
    std::size_t i = 0;
    for (; i + 4 <= held; i += 4, p += 4 * INDEX_ENTRY_BYTES) {
      // Bitwise on purpose: one branch for the four, not four.
      const unsigned hits = unsigned{prefixAt(p) == key} |
                            unsigned{prefixAt(p + INDEX_ENTRY_BYTES) == key} |
                            unsigned{prefixAt(p + 2 * INDEX_ENTRY_BYTES) == key} |
                            unsigned{prefixAt(p + 3 * INDEX_ENTRY_BYTES) == key};
      if (hits != 0) break;
    }
    for (; i < held; ++i, p += INDEX_ENTRY_BYTES) {
      if (prefixAt(p) == key) return readLe32(p + INDEX_ENTRY_SECTION_OFFSET);
    }
    pos += held * INDEX_ENTRY_BYTES;
    remaining -= held;
  }
  return 0;
}

// Calls visit(word, length, lineOffset) for each posting of the section at
// `sectionOffset`, in file order, while it returns true; stops at the first
// posting that does not read whole or whose length no posting may have.
template <typename Reader, typename Visit>
void forEachPosting(Reader& reader, std::uint32_t sectionOffset, Visit&& visit) {
  const unsigned char* p = reader.need(sectionOffset, SECTION_HEADER_BYTES);
  if (p == nullptr) return;
  const std::size_t postings = readLe16(p + SECTION_COUNT);
  std::uint64_t pos = std::uint64_t{sectionOffset} + SECTION_HEADER_BYTES;
  for (std::size_t i = 0; i < postings; ++i) {
    p = reader.need(pos, POSTING_HEADER_BYTES);
    if (p == nullptr) return;
    const std::size_t length = p[POSTING_LENGTH];
    if (length == 0 || length > MAX_WORD_BYTES) return;
    p = reader.need(pos, POSTING_HEADER_BYTES + length);
    if (p == nullptr) return;
    if (!visit(reinterpret_cast<const char*>(p + POSTING_WORD), length,
               readLe32(p + POSTING_LINE_OFFSET))) {
      return;
    }
    pos += POSTING_HEADER_BYTES + length;
  }
}

// Fills matches with the line offsets of the first MAX_LINE_MATCHES
// postings of the section that equal word[0, wordLength); returns how many.
template <typename Reader>
std::size_t collectLineOffsets(Reader& reader, std::uint32_t sectionOffset, const char* word,
                               std::size_t wordLength, std::uint32_t* matches) {
  std::size_t found = 0;
  forEachPosting(reader, sectionOffset,
                 [&](const char* postingWord, std::size_t length, std::uint32_t lineOffset) {
                   if (length != wordLength || std::memcmp(postingWord, word, length) != 0) {
                     return true;
                   }
                   matches[found++] = lineOffset;
                   return found < MAX_LINE_MATCHES;
                 });
  return found;
}

// Whether word[0, length) may be a word of a dictionary at all. A word
// never holds a "/" (it separates words), an LF (it ends a line), a CR (a
// source's CRs are dropped) or a NUL, so no build writes a posting that
// holds one. Such a query matches nothing, whatever the postings of a
// crafted file hold: its answer is the query itself, count 1, as on every
// file a build writes. The same rule keeps a "/" out of every word that a
// list of "/"-separated entries is cleaned of.
inline bool mayBeWord(const char* word, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const char c = word[i];
    if (c == '/' || c == '\n' || c == '\r' || c == '\0') return false;
  }
  return true;
}

// Writes `word` (wordLength bytes and its NUL) to `result` as the answer
// of a word that matched nothing. `word` may lie in `result`.
inline void answerWithWord(const char* word, std::size_t wordLength, std::uint16_t* count,
                           char* result) {
  std::memmove(result, word, wordLength + 1);
  *count = 1;
}

// Joins the text of the line records at matches[0, found) into `result`
// by the rules of answer_rules.h; cleans the list of repeats of `word` and
// sets *count. A list that reads as no answer for the word (nothing read
// whole, or one entry that does not hold the word) gives the word, count 1.
// `word` must be NUL-terminated and must not lie in `result`.
template <typename Reader>
void assembleAnswer(Reader& reader, const std::uint32_t* matches, std::size_t found,
                    const char* word, std::size_t wordLength, std::uint16_t* count, char* result) {
  JoinedLength joined;
  for (std::size_t i = 0; i < found && joined.open(); ++i) {
    char* text = result + joined.bytes();
    const long got = reader.readLine(matches[i], joined.room(), text);
    if (got < 0) break;
    // Looking only inside this record keeps the trim from ever stepping
    // before the start of the result.
    const std::size_t length = lineTextLength(text, static_cast<std::size_t>(got));
    text[length] = '/';
    joined.add(length);
  }
  if (joined.empty()) return answerWithWord(word, wordLength, count, result);
  result[joined.listBytes()] = '\0';
  const std::uint16_t kept = cleanResultList(result, word);
  if (kept == 1 && !singleEntryHolds(result, word, wordLength)) {
    return answerWithWord(word, wordLength, count, result);
  }
  *count = kept;
}

// The whole lookup of word[0, wordLength) (NUL-terminated, not in
// `result`, at most MAX_WORD_BYTES bytes and not empty) through `reader`.
template <typename Reader>
void lookupIn(Reader& reader, const char* word, std::size_t wordLength, std::uint16_t* count,
              char* result) {
  if (!mayBeWord(word, wordLength)) return answerWithWord(word, wordLength, count, result);
  const std::uint32_t section = findPrefixSection(reader, word);
  if (section == 0) return answerWithWord(word, wordLength, count, result);
  std::uint32_t matches[MAX_LINE_MATCHES];
  reader.setReadBytes(SECTION_READ_BYTES);
  const std::size_t found = collectLineOffsets(reader, section, word, wordLength, matches);
  assembleAnswer(reader, matches, found, word, wordLength, count, result);
}

// Writes to `result` (SYNODICT_RESULT_BUFFER_BYTES, or the word with its NUL
// when longer; it may be the buffer `word` is in) the joined lines of the
// word's postings, cleaned, and their entry count to *count; the word itself
// with count 1 when nothing matched or nothing could be read. Always returns
// DICT_OK; allocates nothing; its frame is under 16 KiB.
Status lookupWord(int fd, const char* word, std::uint16_t* count, char* result);

// lookupWord over a dictionary held whole in memory, data[0, size) (its
// content, trailer aside), for word[0, wordLength), which holds no NUL and
// need not end in one; `result` may overlap it. No system call, no
// allocation.
void lookupInMemory(const unsigned char* data, std::size_t size, const char* word,
                    std::size_t wordLength, std::uint16_t* count, char* result);

}  // namespace synodict

#endif  // SYNODICT_LOOKUP_LOOKUP_H_
