// word_groups.h: the postings of one section grouped by word, in one pass
// over them and one more over the groups.
//
// A word's postings lie in its prefix's section, in file order, mixed with
// those of the other words of the prefix. The answer tables need each
// word's lines together and in that order; a hash table from word to
// group and a counting sort give them in time linear in the section,
// where a sort would take n log n and move each posting several times.
#ifndef SYNODICT_LOOKUP_WORD_GROUPS_H_
#define SYNODICT_LOOKUP_WORD_GROUPS_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace synodict {

// A posting of a section, with the hash of its word.
struct SectionPosting {
  std::uint64_t hash;
  const char* word;
  std::uint32_t lineOffset;
  std::uint8_t length;
};

class WordGroups {
 public:
  struct Group {
    std::uint32_t first;  // the index of the word's first posting
    std::uint32_t start;  // where its line offsets begin in lineOffsets()
    std::uint32_t count;  // its postings
  };

  // Groups postings[0, n) (at most 2^32 - 1) by word: groups() in the
  // order of each word's first posting, each word's line offsets in the
  // order of its postings. Words of one hash are told apart by their
  // bytes. Throws std::bad_alloc.
  void group(const SectionPosting* postings, std::size_t n) {
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, 2 * n));
    if (slots.size() < size) slots.resize(size);
    std::fill_n(slots.begin(), size, 0);
    const std::size_t mask = size - 1;
    found.clear();
    groupOf.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const SectionPosting& p = postings[i];
      std::size_t s = p.hash & mask;
      for (;; s = (s + 1) & mask) {
        if (slots[s] == 0) {
          found.push_back(Group{static_cast<std::uint32_t>(i), 0, 0});
          slots[s] = static_cast<std::uint32_t>(found.size());
          break;
        }
        const SectionPosting& head = postings[found[slots[s] - 1].first];
        if (head.hash == p.hash && head.length == p.length &&
            std::memcmp(head.word, p.word, p.length) == 0) {
          break;
        }
      }
      groupOf[i] = slots[s] - 1;
      ++found[groupOf[i]].count;
    }
    std::uint32_t at = 0;
    for (Group& g : found) {
      g.start = at;
      at += g.count;
    }
    offsets.resize(n);
    // Each group's count is its fill cursor meanwhile, and its count again
    // once every posting is in.
    for (Group& g : found) g.count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      Group& g = found[groupOf[i]];
      offsets[g.start + g.count++] = postings[i].lineOffset;
    }
  }

  const std::vector<Group>& groups() const { return found; }
  const std::uint32_t* lineOffsets() const { return offsets.data(); }

  // Gives the memory back.
  void release() {
    std::vector<std::uint32_t>().swap(slots);
    std::vector<std::uint32_t>().swap(groupOf);
    std::vector<Group>().swap(found);
    std::vector<std::uint32_t>().swap(offsets);
  }

 private:
  std::vector<std::uint32_t> slots;  // a group's index and one, 0 when free
  std::vector<std::uint32_t> groupOf;
  std::vector<Group> found;
  std::vector<std::uint32_t> offsets;
};

}  // namespace synodict

#endif  // SYNODICT_LOOKUP_WORD_GROUPS_H_
