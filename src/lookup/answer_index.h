// answer_index.h: the stored answer index (format.h): the writer a build is
// handed, and the reader a handle answers from, in place, in a mapping of
// the file.
//
// The index is the reader's answer table (answer_table.h) laid out in the
// file, with each word's line offsets besides, so that the answer modes
// assemble an answer from its lines without searching the postings. A
// mapping's bytes may change after the open looked at them (another
// program writing the file), so the reader checks every offset it follows
// against the index's and the content's extent as it uses it: a changed
// file gives wrong answers, never a read out of bounds.
#ifndef SYNODICT_LOOKUP_ANSWER_INDEX_H_
#define SYNODICT_LOOKUP_ANSWER_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dict/builder.h"
#include "dict/format.h"
#include "lookup/answer_table.h"

namespace synodict {

// Makes the index from the answer table a handle would work out at open,
// within the same bound.
class AnswerIndexWriter final : public AnswerIndexer {
 public:
  bool index(const unsigned char* content, std::size_t size, std::size_t linesStart,
             std::size_t postings, std::vector<unsigned char>& out) const override;

 private:
  class Layout;
};

class StoredIndex {
 public:
  // Reads the header of the index at file[indexOffset, indexOffset +
  // indexLength) of a file whose line records end at `contentBytes`, and
  // checks that its parts fill it exactly. False with `fault` set when
  // they do not.
  bool open(const unsigned char* file, std::size_t contentBytes, std::uint64_t indexOffset,
            std::uint64_t indexLength, std::string& fault);

  bool present() const { return slots != nullptr; }

  // Whether some word of the dictionary may have this prefix.
  bool mayHold(std::uint16_t prefix) const noexcept {
    // prefixFilterBit(prefix, its bits), the shift worked out at open.
    const std::uint32_t b = ((std::uint32_t{prefix} * 40503u) & 0xFFFFu) >> bitmapShift;
    return (bitmap[b / 8] >> (b % 8) & 1) != 0;
  }

  // The default answer of word[0, length) (1 to MAX_WORD_BYTES bytes) when
  // a posting of the dictionary equals it, as AnswerTable::find gives it.
  bool find(const char* word, std::size_t length, AnswerTable::Answer& answer) const noexcept {
    if (length == 0 || length > MAX_WORD_BYTES || !mayHold(prefixOfWord(word, length))) {
      return false;
    }
    return findWithPrefix(word, length, answer);
  }
  bool findWithPrefix(const char* word, std::size_t length,
                      AnswerTable::Answer& answer) const noexcept;

  // An answer of count 0 from find() is one the index does not store (the
  // answers of its file were too long): this makes it from the word's
  // first lines into result[0, SYNODICT_RESULT_BUFFER_BYTES), as the
  // per-call lookup does. `word` may lie in `result`.
  void assemble(const char* word, std::size_t length, std::uint16_t* count,
                char* result) const noexcept;

  // The line offsets of word[0, length), in file order, into `lines`:
  // false when no posting equals the word.
  bool linesOf(const char* word, std::size_t length, std::vector<std::uint32_t>& lines) const;

 private:
  // The slot of word[0, length), or null.
  const unsigned char* entryOf(const char* word, std::size_t length) const noexcept;

  const unsigned char* file = nullptr;
  std::size_t contentBytes = 0;
  const unsigned char* bitmap = nullptr;
  std::uint32_t bitmapShift = 16;
  const unsigned char* filter = nullptr;
  std::size_t filterWords = 0;
  const unsigned char* slots = nullptr;
  const unsigned char* lineRefs = nullptr;
  const char* rests = nullptr;
  std::size_t slotCount_ = 0;
  std::size_t lineRefCount = 0;
  std::size_t restBytes = 0;
};

}  // namespace synodict

#endif  // SYNODICT_LOOKUP_ANSWER_INDEX_H_
