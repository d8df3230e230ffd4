// answer_table.h: every answer of a dictionary, worked out once, in a hash
// table keyed by word: what the reader handle answers from.
//
// Each answer is the one lookupSynoDictAPI gives on the same file: that of
// a word without "/" or NUL is worked out from the file's lines, split once,
// by the rules of lookup/answer_rules.h that the per-call lookup applies
// too (answer_table.cc), that of any other word by
// the lookup of src/lookup/ itself, run over the file's bytes in memory.
// The reader's oracle tests and fuzz target hold the two equal.
// A query first meets a bitmap of the prefixes that stand in the index
// (8 KiB), then a table of 16-bit tags with linear probing, so that most
// absent words touch one cache line of the table and no entry.
#ifndef SYNODICT_LOOKUP_ANSWER_TABLE_H_
#define SYNODICT_LOOKUP_ANSWER_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dict/format.h"
#include "lookup/huge_block.h"

// The hash is inlined: a call into the shared library would cost a lookup
// about as much as the probe.
#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

namespace synodict {

// The most a reader handle holds for a file of `size` bytes (synodict_ext.h
// promises a bound of this form): three times the file and 4 MiB.
inline constexpr std::size_t HANDLE_BYTES_PER_FILE_BYTE = 3;
inline constexpr std::size_t HANDLE_FIXED_BYTES = std::size_t{4} << 20;
inline constexpr std::size_t handleBytesBound(std::size_t size) {
  return HANDLE_BYTES_PER_FILE_BYTE * size + HANDLE_FIXED_BYTES;
}

class AnswerTable {
 public:
  // An answer in two pieces, written one after the other.
  struct Answer {
    const char* first;
    std::size_t firstLength;
    const char* rest;
    std::size_t restLength;
    std::uint16_t count;

    std::size_t length() const { return firstLength + restLength; }
    // Writes the answer's bytes to `out`, without a NUL.
    // A piece may be empty, and then its pointer null.
    void copyTo(char* out) const {
      if (firstLength > 0) std::memcpy(out, first, firstLength);
      if (restLength > 0) std::memcpy(out + firstLength, rest, restLength);
    }
  };

  // Works out the answer of every word of the dictionary file.data()[0,
  // size), which must have passed walkDictionary (which tells where its
  // line records start and how many postings it has), and gives the file's
  // block back once the table, which copies its lines, is laid out. False,
  // with `file` kept and the table empty, when the table would hold more
  // than `budget` bytes (long synonym groups make every word's answer
  // long: the answers of a file can be thousands of times its size).
  // Throws std::bad_alloc.
  bool build(HugeBlock& file, std::size_t size, std::size_t linesStart, std::size_t postingTotal,
             std::size_t budget);

  // Whether some word of the dictionary may have this prefix.
  bool mayHold(std::uint16_t prefix) const noexcept {
    return (prefixBits[prefix / 64] >> (prefix % 64) & 1) != 0;
  }

  // The answer of word[0, length) when a posting of the dictionary equals
  // it; false when none does (the answer is then the word, count 1).
  bool find(const char* word, std::size_t length, Answer& answer) const noexcept {
    if (length == 0 || length > MAX_WORD_BYTES || !mayHold(prefixOfWord(word, length))) {
      return false;
    }
    return findWithPrefix(word, length, answer);
  }

  // find() for a word of 1 to MAX_WORD_BYTES bytes whose prefix mayHold.
  bool findWithPrefix(const char* word, std::size_t length, Answer& answer) const noexcept {
    if (slots == nullptr) return false;
    const std::uint64_t hash = hashOf(word, length);
    const std::uint64_t tag = tagOf(hash);
    for (std::size_t slot = hash & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
      if ((slots[slot] & ~INDEX_MASK) != tag) continue;
      const Entry& e = entries[slots[slot] & INDEX_MASK];
      if (e.wordLength == length && std::memcmp(keyOf(e), word, length) == 0) {
        answer = Answer{lines + e.first, e.firstLength, rests + e.rest, e.restLength, e.count};
        return true;
      }
    }
    return false;
  }

  // The hash of a word: XXH3-64, or one a test gives the table so that
  // words collide.
  using Hash = std::uint64_t (*)(const char* word, std::size_t length);
  AnswerTable() = default;
  explicit AnswerTable(Hash hash) : givenHash(hash) {}
  std::uint64_t hashOf(const char* word, std::size_t length) const {
    return givenHash != nullptr ? givenHash(word, length) : XXH3_64bits(word, length);
  }
  // The top 16 bits of a slot, never 0.
  static std::uint64_t tagOf(std::uint64_t hash) {
    const std::uint64_t tag = hash >> 48;
    return (tag == 0 ? 1 : tag) << 48;
  }
  static constexpr std::uint64_t INDEX_MASK = (std::uint64_t{1} << 48) - 1;

  // Bytes held.
  std::size_t bytesHeld() const;

  // Bytes of line text the last build() read or copied: at most a few
  // times the file's size, however its words and lines are laid out.
  std::size_t lineBytesExamined() const { return examined; }

 private:
  class Builder;
  // Lays the table out as a stored answer index.
  friend class AnswerIndexWriter;

  // An answer is the text of its first line, as it stands in the file,
  // then the rest of it: most words stand in one or two lines, so the
  // first piece costs nothing and the whole stays within a few times the
  // file's size.
  struct Entry {
    std::uint32_t first;        // offset in `lines`
    std::uint32_t rest;         // offset in `rests`
    std::uint16_t firstLength;  // may be 0
    std::uint16_t restLength;
    std::uint16_t keyAt;  // where the word's bytes stand in the answer
    std::uint16_t count;
    std::uint8_t wordLength;  // 1 to MAX_WORD_BYTES
  };

  // The word's bytes, for comparison with a query.
  const char* keyOf(const Entry& e) const {
    return e.keyAt < e.firstLength ? lines + e.first + e.keyAt
                                   : rests + e.rest + (e.keyAt - e.firstLength);
  }

  std::uint64_t prefixBits[PREFIX_VALUES / 64] = {};
  // The four arrays below, in one block.
  HugeBlock block;
  // Linear probing; a slot is its tag (16 bits, never 0) above the index of
  // its entry, 0 when free. Eight to a cache line.
  const std::uint64_t* slots = nullptr;
  const Entry* entries = nullptr;
  const char* lines = nullptr;  // the file from its first line record on
  const char* rests = nullptr;
  std::size_t mask = 0;
  std::size_t entryCount = 0;
  std::size_t examined = 0;
  Hash givenHash = nullptr;
  // Set by the stored index's writer: build() appends each entry's lines
  // to it, in entry order, as a count and then the offsets in file order.
  std::vector<std::uint32_t>* allLines = nullptr;
};

}  // namespace synodict

#endif  // SYNODICT_LOOKUP_ANSWER_TABLE_H_
