// answer_table.cc: AnswerTable.
#include "ext/answer_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>

#include "dict/format.h"
#include "lookup/lookup.h"

namespace synodict {
namespace {

constexpr std::size_t PREFETCH_POSTINGS = 32;
struct PostingRef {
  std::uint64_t hash;
  const char* word;
  std::uint32_t lineOffset;
  std::uint32_t order;  // in the section
  std::uint8_t length;
};

bool sameWord(const PostingRef& a, const PostingRef& b) {
  return a.hash == b.hash && a.length == b.length && std::memcmp(a.word, b.word, a.length) == 0;
}

std::uint32_t narrow(std::size_t offset) {
  // Offsets into the pieces are 32-bit, like the file's own.
  if (offset > MAX_FILE_BYTES) throw std::bad_alloc();
  return static_cast<std::uint32_t>(offset);
}

// The line text at a line offset of the file, without its line end.
std::string_view lineAt(const unsigned char* data, std::size_t size, std::uint32_t offset) {
  if (std::uint64_t{offset} + LINE_HEADER_BYTES > size) return {};
  std::size_t length = readLe16(data + offset + LINE_LENGTH);
  if (std::uint64_t{offset} + LINE_HEADER_BYTES + length > size) return {};
  const char* text = reinterpret_cast<const char*>(data + offset + LINE_TEXT);
  if (length > 0 && text[length - 1] == '\n') --length;
  if (length > 0 && text[length - 1] == '\r') --length;
  return std::string_view(text, length);
}

// Where the word stands in its answer: as an entry of its own, or (a piece
// of a cut run) inside one; npos when nowhere.
std::size_t keyIn(std::string_view answer, std::string_view word) {
  for (std::size_t start = 0; start <= answer.size();) {
    std::size_t slash = answer.find('/', start);
    if (slash == std::string_view::npos) slash = answer.size();
    if (slash - start == word.size() && answer.compare(start, word.size(), word) == 0) {
      return start;
    }
    start = slash + 1;
  }
  return answer.find(word);
}

struct Assembled {
  std::size_t length;
  std::size_t keyAt;  // npos when the word is no entry of the answer
  std::uint16_t count;
};

// What assembleAnswer writes for a word without "/" or NUL, in one pass:
// each line is copied once and the word's repeats are dropped from it
// there, where the original list would move its whole tail once per
// repeat. Such a word cannot match across the "/" between two lines, so
// each line is searched on its own. `out` holds SYNODICT_RESULT_BUFFER_BYTES.
// What the walk over a line record learns once for every answer that
// takes it: its "/" count and whether it holds a NUL. A line is taken by
// each of its words, in no useful order: a fixed table, indexed by offset,
// keeps most of them without a table per line.
class LineFacts {
 public:
  LineFacts() : slots(SLOTS) {}
  // The "/" bytes of text[0, length) at `offset`; false when it holds a NUL.
  void prefetch(std::uint32_t offset) const { __builtin_prefetch(&slots[slotOf(offset)]); }
  bool slashes(std::uint32_t offset, const char* text, std::size_t length, std::size_t& n) {
    Slot& slot = slots[slotOf(offset)];
    if (slot.offset != offset + 1) {
      slot.offset = offset + 1;
      slot.plain = std::memchr(text, '\0', length) == nullptr;
      slot.slashes = slot.plain ? static_cast<std::uint32_t>(slashesIn(text, length)) : 0;
    }
    n = slot.slashes;
    return slot.plain;
  }

 private:
  static std::size_t slotOf(std::uint32_t offset) {
    return (offset * 0x9E3779B1u) >> (32 - SLOT_BITS);
  }
  static constexpr unsigned SLOT_BITS = 18;
  static constexpr std::size_t SLOTS = std::size_t{1} << SLOT_BITS;
  struct Slot {
    std::uint32_t offset = 0;  // plus one; 0 when free
    std::uint32_t slashes : 31;
    std::uint32_t plain : 1;
  };
  std::vector<Slot> slots;
};

Assembled assemblePlainWord(const unsigned char* data, std::size_t size,
                            const std::uint32_t* matches, std::size_t found, std::string_view word,
                            LineFacts& facts, char* out) {
  std::size_t entries = 0;  // of the lines, repeats dropped
  std::size_t written = 0;  // assembleAnswer's count, with every repeat
  std::size_t used = 0;     // bytes of the answer, each line with its "/"
  std::size_t keyAt = std::string_view::npos;
  bool cutAtNul = false;
  for (std::size_t i = 0; i < found && written <= MAX_RESULT_BYTES; ++i) {
    const std::uint64_t at = matches[i];
    if (at + LINE_HEADER_BYTES > size) break;
    const std::size_t n = readLe16(data + at + LINE_LENGTH);
    if (n > MAX_RESULT_BYTES - written || at + LINE_HEADER_BYTES + n > size) break;
    char* const line = out + used;  // used <= written: within the buffer
    std::memcpy(line, data + at + LINE_TEXT, n);
    std::size_t length = n;
    if (length > 0 && line[length - 1] == '\n') --length;
    if (length > 0 && line[length - 1] == '\r') --length;
    written += length + 1;
    // The answer is a C string: it ends at a NUL.
    std::size_t slashes = 0;
    const void* nul = nullptr;
    if (!facts.slashes(matches[i], line, length, slashes)) {
      nul = std::memchr(line, '\0', length);
      length = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
      slashes = slashesIn(line, length);
    }
    entries += slashes + 1;
    std::size_t end = used + length;
    for (std::size_t from = used;;) {
      const std::size_t hit = std::string_view(out, end).find(word, from);
      if (hit == std::string_view::npos) break;
      const std::size_t after = hit + word.size();
      if ((hit != 0 && out[hit - 1] != '/') || (after != end && out[after] != '/')) {
        from = hit + 1;
        continue;
      }
      if (keyAt == std::string_view::npos) {
        keyAt = hit;
        from = after;
        continue;
      }
      // A repeat goes with the "/" before it, the previous line's own
      // when the repeat opens this line.
      std::memmove(out + hit - 1, out + after, end - after);
      --entries;
      end -= after - hit + 1;
      from = hit - 1;
    }
    if (nul != nullptr) {
      used = end;
      cutAtNul = true;
      break;
    }
    out[end] = '/';
    used = end + 1;
  }
  if (written == 0) return Assembled{0, std::string_view::npos, 0};
  const std::size_t length = cutAtNul ? used : used - 1;
  out[length] = '\0';
  return Assembled{length, keyAt, static_cast<std::uint16_t>(entries)};
}

}  // namespace

bool AnswerTable::build(HugeBlock& file, std::size_t size, std::size_t linesStart,
                        std::size_t postingTotal, std::size_t budget) {
  const unsigned char* const data = file.data();
  std::vector<Entry> entries;
  std::vector<char> lines;
  std::vector<char> rests;
  std::vector<std::uint64_t> hashes;
  SpanReader reader(data, size);
  const std::size_t prefixes = readLe16(data + HEADER_PREFIX_COUNT);

  lines.assign(reinterpret_cast<const char*>(data) + linesStart,
               reinterpret_cast<const char*>(data) + size);
  // Most words stand in a few lines.
  entries.reserve(postingTotal / 2);
  hashes.reserve(postingTotal / 2);

  // Only what the answers were made from is given back before the table
  // is laid out.
  {
    std::vector<PostingRef> postings;
    std::vector<char> scratch(SYNODICT_RESULT_BUFFER_BYTES);
    LineFacts facts;
    std::uint32_t matches[MAX_LINE_MATCHES];
    char word[MAX_WORD_BYTES + 1];
    for (std::size_t i = 0; i < prefixes; ++i) {
      const unsigned char* entry = data + indexEnd(i);
      const std::uint16_t prefix =
          prefixKey(entry[INDEX_ENTRY_PREFIX], entry[INDEX_ENTRY_PREFIX + 1]);
      prefixBits[prefix / 64] |= std::uint64_t{1} << (prefix % 64);

      // The postings of one word lie in its prefix's section, in file order:
      // sorted by word with the order kept, each word's come together.
      postings.clear();
      forEachPosting(reader, readLe32(entry + INDEX_ENTRY_SECTION_OFFSET),
                     [&](const char* w, std::size_t length, std::uint32_t lineOffset) {
                       postings.push_back(PostingRef{hashOf(w, length), w, lineOffset,
                                                     static_cast<std::uint32_t>(postings.size()),
                                                     static_cast<std::uint8_t>(length)});
                       return true;
                     });
      // Numbers only: two words of one hash are rare, and sorted apart below.
      std::sort(postings.begin(), postings.end(), [](const PostingRef& a, const PostingRef& b) {
        if (a.hash != b.hash) return a.hash < b.hash;
        if (a.length != b.length) return a.length < b.length;
        return a.order < b.order;
      });
      for (std::size_t k = 0; k < postings.size();) {
        std::size_t end = k + 1;
        bool mixed = false;
        for (; end < postings.size() && postings[end].hash == postings[k].hash &&
               postings[end].length == postings[k].length;
             ++end) {
          mixed =
              mixed || std::memcmp(postings[end].word, postings[k].word, postings[k].length) != 0;
        }
        if (mixed) {
          std::stable_sort(postings.begin() + static_cast<std::ptrdiff_t>(k),
                           postings.begin() + static_cast<std::ptrdiff_t>(end),
                           [](const PostingRef& a, const PostingRef& b) {
                             return std::memcmp(a.word, b.word, a.length) < 0;
                           });
        }
        k = end;
      }

      // Line records lie all over the file: asking for those of the next
      // few words while this one is made keeps the walk from waiting on
      // memory at every line.
      std::size_t ahead = 0;
      for (std::size_t k = 0; k < postings.size();) {
        for (const std::size_t until = std::min(postings.size(), k + PREFETCH_POSTINGS);
             ahead < until; ++ahead) {
          __builtin_prefetch(data + postings[ahead].lineOffset);
          facts.prefetch(postings[ahead].lineOffset);
        }
        const PostingRef& head = postings[k];
        std::size_t found = 0;
        std::size_t end = k;
        for (; end < postings.size() && sameWord(postings[end], head); ++end) {
          if (found < MAX_LINE_MATCHES) matches[found++] = postings[end].lineOffset;
        }
        // No query matches such a word: it answers itself, as when absent.
        if (!mayBeWord(head.word, head.length)) {
          k = end;
          continue;
        }
        const std::size_t wordLength = head.length;
        std::memcpy(word, head.word, wordLength);
        word[wordLength] = '\0';
        const std::string_view key(word, wordLength);
        std::uint16_t count = 0;
        std::string_view answer;
        std::size_t keyAt = std::string_view::npos;
        const bool plain =
            std::none_of(word, word + wordLength, [](char c) { return c == '/' || c == '\0'; });
        const Assembled made =
            plain ? assemblePlainWord(data, size, matches, found, key, facts, scratch.data())
                  : Assembled{0, 0, 0};
        if (plain && made.count > 1) {
          answer = std::string_view(scratch.data(), made.length);
          count = made.count;
          keyAt = made.keyAt;
        } else if (plain && made.count == 1 && singleEntryHolds(scratch.data(), word, wordLength)) {
          answer = std::string_view(scratch.data(), made.length);
          count = 1;
          keyAt = made.keyAt;
        } else if (plain) {
          answer = key;
          count = 1;
          keyAt = 0;
        } else {
          assembleAnswer(reader, matches, found, word, wordLength, &count, scratch.data());
          answer = std::string_view(scratch.data(), std::strlen(scratch.data()));
          keyAt = keyIn(answer, key);
        }
        if (keyAt == std::string_view::npos) keyAt = answer.find(key);

        // The first piece is the first line as the file holds it, when the
        // answer begins with all of it.
        Entry e{};
        const std::string_view line = lineAt(data, size, matches[0]);
        if (matches[0] >= linesStart && answer.substr(0, line.size()) == line) {
          e.first = narrow(matches[0] + LINE_TEXT - linesStart);
          e.firstLength = static_cast<std::uint16_t>(line.size());
        }
        // The key is read from one piece: a word with a "/" may stand across
        // the end of the first line, and then goes after the rest.
        if (keyAt < e.firstLength && keyAt + wordLength > e.firstLength) {
          keyAt = std::string_view::npos;
        }
        const std::string_view rest = answer.substr(e.firstLength);
        e.rest = narrow(rests.size());
        e.restLength = static_cast<std::uint16_t>(rest.size());
        rests.insert(rests.end(), rest.begin(), rest.end());
        if (keyAt == std::string_view::npos) {
          keyAt = answer.size();
          rests.insert(rests.end(), word, word + wordLength);
        }
        e.keyAt = static_cast<std::uint16_t>(keyAt);
        e.count = count;
        e.wordLength = static_cast<std::uint8_t>(wordLength);
        entries.push_back(e);
        hashes.push_back(head.hash);
        // What the block will take: up to four slots an entry (twice the
        // entries, rounded up to a power of two), the entry, the lines and
        // the rests.
        if (entries.size() * (4 * sizeof(std::uint64_t) + sizeof(Entry)) + lines.size() +
                rests.size() >
            budget) {
          std::fill(std::begin(prefixBits), std::end(prefixBits), 0);
          return false;
        }
        k = end;
      }
    }
  }
  file = HugeBlock();

  const std::size_t slotCount = std::bit_ceil(std::max<std::size_t>(16, 2 * entries.size()));
  mask = slotCount - 1;
  const std::size_t slotBytes = slotCount * sizeof(std::uint64_t);
  const std::size_t entryBytes = entries.size() * sizeof(Entry);
  block = HugeBlock(slotBytes + entryBytes + lines.size() + rests.size());
  unsigned char* at = block.data();
  auto* const table = reinterpret_cast<std::uint64_t*>(at);
  std::fill(table, table + slotCount, 0);
  for (std::size_t n = 0; n < entries.size(); ++n) {
    std::size_t slot = hashes[n] & mask;
    while (table[slot] != 0) slot = (slot + 1) & mask;
    table[slot] = tagOf(hashes[n]) | n;
  }
  std::vector<std::uint64_t>().swap(hashes);
  this->slots = table;
  at += slotBytes;
  if (entryBytes > 0) std::memcpy(at, entries.data(), entryBytes);
  this->entries = reinterpret_cast<const Entry*>(at);
  at += entryBytes;
  if (!lines.empty()) std::memcpy(at, lines.data(), lines.size());
  this->lines = reinterpret_cast<const char*>(at);
  at += lines.size();
  if (!rests.empty()) std::memcpy(at, rests.data(), rests.size());
  this->rests = reinterpret_cast<const char*>(at);
  entryCount = entries.size();
  return true;
}

std::size_t AnswerTable::bytesHeld() const { return block.size(); }

}  // namespace synodict
