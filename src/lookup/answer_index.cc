// answer_index.cc: AnswerIndexWriter and StoredIndex.
#include "lookup/answer_index.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lookup/huge_block.h"
#include "lookup/lookup.h"

namespace synodict {
namespace {

// An answer index is built in memory from a dictionary's content, and read back in place from the
// file's bytes. The writer first tries to store whole answers taken from an AnswerTable; when they
// would be too long it stores each word with only its line references. Both ways fill an
// IndexParts, which writeIndex lays out as header, prefix bitmap, word filter, slots, line
// references and rests. On the reading side, open checks the header and sets the section pointers;
// entryOf then finds a word's slot, from which the other lookups take an answer or its lines.
unsigned char* putBytes(unsigned char* at, const void* from, std::size_t n) {
  if (n > 0) std::memcpy(at, from, n);
  return at + n;
}

std::uint32_t u32(std::size_t n) { return static_cast<std::uint32_t>(n); }

}  // namespace

// An index as it is laid out: its entries, slots, line references and
// rests, before they are written.
struct IndexParts {
  // An answer is two pieces read one after the other: firstLength bytes at `first` in the file,
  // then restLength bytes at `rest` in the rests.
  struct Entry {
    std::uint32_t first = 0;  // file offset
    std::uint32_t rest = 0;
    std::uint16_t firstLength = 0;
    std::uint16_t restLength = 0;
    // Counted across both pieces, so from firstLength on the key lies in the rests, and it may lie
    // past the answer's end.
    std::uint16_t keyAt = 0;
    std::uint16_t count = 0;  // 0: no answer stored, made from the lines
    std::uint8_t wordLength = 0;
    std::uint64_t hash = 0;  // XXH3-64 of the word
  };
  std::vector<Entry> entries;
  // Prefix p is bit p % 64 of word p / 64: prefix 130 is bit 2 of word 2.
  std::vector<std::uint64_t> prefixBits = std::vector<std::uint64_t>(PREFIX_VALUES / 64, 0);
  // Borrowed from the table or from LinesOnly, whichever filled the parts; that object must live
  // until writeIndex has copied the bytes.
  const char* rests = nullptr;
  std::size_t restBytes = 0;
};

// What the writer reads of an answer table.
class AnswerIndexWriter::Layout {
 public:
  explicit Layout(const AnswerTable& table) : table(table) {}

  // The table's answers as the index stores them.
  void partsOf(std::size_t linesStart, IndexParts& parts) const {
    parts.entries.resize(table.entryCount);
    std::size_t restEnd = 0;
    for (std::size_t n = 0; n < table.entryCount; ++n) {
      const AnswerTable::Entry& e = table.entries[n];
      IndexParts::Entry& to = parts.entries[n];
      // The table counts from the start of the lines, the index from the start of the file. An
      // entry with no first piece gets 0, and readers then skip the range check on it.
      to.first = e.firstLength > 0 ? u32(e.first + linesStart) : 0;
      to.rest = e.rest;
      to.firstLength = e.firstLength;
      to.restLength = e.restLength;
      to.keyAt = e.keyAt;
      to.count = e.count;
      to.wordLength = e.wordLength;
      to.hash = XXH3_64bits(table.keyOf(e), e.wordLength);
      // The bytes of the rests any entry reads, its key after it included.
      std::size_t used = std::size_t{e.rest} + e.restLength;
      if (e.keyAt >= e.firstLength) {
        // With rest 100, restLength 20, firstLength 10, keyAt 30 and a 5-byte word, the answer
        // ends at 120 but the key at 100 + 20 + 5 = 125, so 125 bytes are needed.
        used = std::max(used, std::size_t{e.rest} + (e.keyAt - e.firstLength) + e.wordLength);
      }
      restEnd = std::max(restEnd, used);
    }
    std::memcpy(parts.prefixBits.data(), table.prefixBits, sizeof table.prefixBits);
    parts.rests = table.rests;
    parts.restBytes = restEnd;
  }

  const AnswerTable& table;
};

namespace {

// The entries of a file whose answers are too long to store: each word
// once, its key in `keys`, no answer (count 0), so that a reader makes it
// from the word's lines.
class LinesOnly {
 public:
  // Numbers are given in order of first sight, so entry n is words[n]. Only views are kept: the
  // bytes behind `word` must stay in place until partsOf has copied them.
  std::uint32_t entryOf(const char* word, std::size_t length) {
    const std::string_view key(word, length);
    const auto [it, added] = numbers.try_emplace(key, static_cast<std::uint32_t>(words.size()));
    if (added) words.push_back(key);
    return it->second;
  }

  // Lays the keys end to end as the rests: "ab" and "cde" get rest 0 and 2, with 5 bytes in all.
  // Lengths and keyAt stay 0, which makes a reader look for the key right at `rest`. Call it once,
  // after the last entryOf, since it appends to `keys` and hands out a pointer into it.
  void partsOf(IndexParts& parts) {
    parts.entries.resize(words.size());
    std::size_t keyBytes = 0;
    for (const std::string_view w : words) keyBytes += w.size();
    keys.reserve(keyBytes);
    for (std::size_t n = 0; n < words.size(); ++n) {
      const std::string_view w = words[n];
      IndexParts::Entry& e = parts.entries[n];
      e.rest = u32(keys.size());
      e.wordLength = static_cast<std::uint8_t>(w.size());
      e.hash = XXH3_64bits(w.data(), w.size());
      keys.append(w);
      const std::uint16_t prefix = prefixOfWord(w.data(), w.size());
      parts.prefixBits[prefix / 64] |= std::uint64_t{1} << (prefix % 64);
    }
    parts.rests = keys.data();
    parts.restBytes = keys.size();
  }

 private:
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<std::string_view> words;
  std::string keys;
};

// Each posting's word made an entry of `lines`, and each entry's line
// references laid out: a count, then the lines in file order. False when
// they would not fit 32-bit offsets.
bool lineRefsOf(const unsigned char* content, std::size_t size, std::size_t postings,
                LinesOnly& lines, std::vector<std::uint32_t>& refs,
                std::vector<std::uint32_t>& refAt) {
  struct Ref {
    std::uint32_t entry;
    std::uint32_t line;
  };
  const SpanReader reader(content, size);
  std::vector<Ref> postingRefs;
  postingRefs.reserve(postings);
  std::vector<std::uint32_t> counts;
  const std::size_t prefixes = readLe16(content + HEADER_PREFIX_COUNT);
  for (std::size_t i = 0; i < prefixes; ++i) {
    forEachPosting(reader, readLe32(content + indexEnd(i) + INDEX_ENTRY_SECTION_OFFSET),
                   [&](const char* word, std::size_t length, std::uint32_t line) {
                     // A posting turned down here gets no entry and no line reference, and the
                     // scan goes on.
                     if (!mayBeWord(word, length)) return true;
                     const std::uint32_t n = lines.entryOf(word, length);
                     // A new entry number is the next one in order, so the counts grow by one at a
                     // time and have no gaps.
                     if (n >= counts.size()) counts.resize(n + 1, 0);
                     postingRefs.push_back(Ref{n, line});
                     ++counts[n];
                     return true;
                   });
  }
  // Each entry takes one place for its count and one for each line. Counts of 2 and 1 give refAt 0
  // and 3 and a refCount of 5.
  refAt.assign(counts.size(), 0);
  std::size_t refCount = 0;
  for (std::size_t n = 0; n < counts.size(); ++n) {
    refAt[n] = u32(refCount);
    refCount += 1 + std::size_t{counts[n]};
  }
  // Offsets were narrowed to 32 bits above before this test; a false return means that none of
  // them is used.
  if (refCount > 0xFFFFFFFFu) return false;
  refs.assign(refCount, 0);
  // A write position for each entry. With counts 2 and 1 the counts go to places 0 and 3, the
  // positions move to 1 and 4, and the lines then fill 1, 2 and 4. Lines keep the order in which
  // the postings were scanned.
  std::vector<std::uint32_t> next(refAt);
  for (std::size_t n = 0; n < counts.size(); ++n) refs[next[n]++] = counts[n];
  for (const Ref& r : postingRefs) refs[next[r.entry]++] = r.line;
  return true;
}

// The slots an index of `entries` words takes: at most two of three used,
// so that a word is found within a probe or two.
std::size_t slotCountFor(std::size_t entries) {
  // 100 words take 151 slots. The result is greater than `entries` even for none, and the probing
  // loops need that free slot to stop at.
  return std::max(ANSWER_INDEX_MIN_SLOTS, entries + entries / 2 + 1);
}

// Lays `parts` out as an index that will stand at file offset `at`,
// appended to `out`; false when it would not fit the format.
bool writeIndex(const IndexParts& parts, const std::vector<std::uint32_t>& refs,
                const std::vector<std::uint32_t>& refAt, std::size_t at,
                std::vector<unsigned char>& out) {
  const std::size_t entryCount = parts.entries.size();
  const std::size_t slotCount = slotCountFor(entryCount);
  // Where the bitmap starts depends on the file offset, and open works it out again from the
  // offset it is given. An index placed anywhere but at `at` may therefore be refused.
  const std::size_t bitmapAt = static_cast<std::size_t>(answerIndexBitmapAt(at));
  const std::size_t bitmapBytes = answerIndexBitmapBytes(entryCount);
  const std::size_t filterBytes = answerIndexFilterBytes(entryCount);
  const std::uint64_t bytes = bitmapAt + bitmapBytes + std::uint64_t{filterBytes} +
                              std::uint64_t{ANSWER_INDEX_SLOT_BYTES} * slotCount +
                              std::uint64_t{ANSWER_INDEX_LINE_REF_BYTES} * refs.size() +
                              parts.restBytes;
  if (bytes > MAX_FILE_BYTES || slotCount > 0xFFFFFFFFu || refAt.size() > entryCount) {
    return false;
  }
  const std::size_t start = out.size();
  // The zero fill matters: open demands zero padding and a zero reserved field, and a slot whose
  // tag is 0 counts as free.
  out.resize(start + static_cast<std::size_t>(bytes), 0);
  unsigned char* const index = out.data() + start;
  std::memcpy(index + ANSWER_INDEX_MAGIC, ANSWER_INDEX_MAGIC_TEXT, ANSWER_INDEX_MAGIC_BYTES);
  writeLe32(index + ANSWER_INDEX_ENTRY_COUNT, u32(entryCount));
  writeLe32(index + ANSWER_INDEX_SLOT_COUNT, u32(slotCount));
  writeLe32(index + ANSWER_INDEX_LINE_REF_COUNT, u32(refs.size()));
  writeLe32(index + ANSWER_INDEX_REST_BYTES, u32(parts.restBytes));
  writeLe32(index + ANSWER_INDEX_BITMAP_AT, u32(bitmapAt));
  writeLe32(index + ANSWER_INDEX_BITMAP_BYTES_FIELD, u32(bitmapBytes));
  writeLe32(index + ANSWER_INDEX_FILTER_BYTES_FIELD, u32(filterBytes));
  unsigned char* const bitmap = index + bitmapAt;
  const auto bits = static_cast<std::uint32_t>(8 * bitmapBytes);
  for (std::size_t prefix = 0; prefix < PREFIX_VALUES; ++prefix) {
    if ((parts.prefixBits[prefix / 64] >> (prefix % 64) & 1) == 0) continue;
    // Prefixes may share a bit when the bitmap has fewer bits than there are prefixes, so a set
    // bit says only that the prefix may be present. Bit 19 is bit 3 of byte 2.
    const std::uint32_t b = prefixFilterBit(static_cast<std::uint16_t>(prefix), bits);
    bitmap[b / 8] = static_cast<unsigned char>(bitmap[b / 8] | (1u << (b % 8)));
  }
  unsigned char* const filter = bitmap + bitmapBytes;
  const std::size_t filterWords = filterBytes / 8;
  unsigned char* const slots = filter + filterBytes;
  for (std::size_t n = 0; n < entryCount; ++n) {
    const IndexParts::Entry& e = parts.entries[n];
    unsigned char* const word = filter + 8 * wordFilterWord(e.hash, filterWords);
    // Other words can fall on the same filter word, so the bits are added to those already there.
    writeLe64(word, readLe64(word) | wordFilterBits(e.hash));
    std::size_t slot = slotHome(e.hash, slotCount);
    // Goes on from the home slot to the first free one, wrapping at the end: with 16 slots, a word
    // whose home 15 is taken tries 0 next. entryOf walks the same way, so the two must change
    // together.
    while (readLe16(slots + ANSWER_INDEX_SLOT_BYTES * slot + ANSWER_INDEX_SLOT_TAG) != 0) {
      slot = slot + 1 == slotCount ? 0 : slot + 1;
    }
    unsigned char* const p = slots + ANSWER_INDEX_SLOT_BYTES * slot;
    writeLe16(p + ANSWER_INDEX_SLOT_TAG, slotTag(e.hash));
    p[ANSWER_INDEX_SLOT_LENGTH] = e.wordLength;
    writeLe32(p + ANSWER_INDEX_SLOT_FIRST, e.first);
    writeLe32(p + ANSWER_INDEX_SLOT_REST, e.rest);
    // A word without postings no build writes; its lines are none.
    writeLe32(p + ANSWER_INDEX_SLOT_LINES, n < refAt.size() ? refAt[n] : 0);
    writeLe16(p + ANSWER_INDEX_SLOT_FIRST_LENGTH, e.firstLength);
    writeLe16(p + ANSWER_INDEX_SLOT_REST_LENGTH, e.restLength);
    writeLe16(p + ANSWER_INDEX_SLOT_KEY_AT, e.keyAt);
    writeLe16(p + ANSWER_INDEX_SLOT_COUNT_FIELD, e.count);
  }
  // Line references and rests directly follow the slots and end exactly at the size worked out
  // above, which open compares with the index's length.
  unsigned char* p = slots + ANSWER_INDEX_SLOT_BYTES * slotCount;
  for (const std::uint32_t ref : refs) p = writeLe32(p, ref);
  putBytes(p, parts.rests, parts.restBytes);
  return true;
}

// About the least the answers of the file take apart from their first
// lines: each entry of a line takes the line's text in the answer of every
// other word of the line, a word's first line aside. A file far past the
// bound (long groups) goes to the lines alone without a table built first.
std::size_t answerBytesAtLeast(const unsigned char* content, std::size_t size,
                               std::size_t linesStart) {
  std::size_t total = 0;
  for (std::size_t at = linesStart; at + LINE_HEADER_BYTES <= size;) {
    const std::size_t length = readLe16(content + at + LINE_LENGTH);
    if (at + LINE_HEADER_BYTES + length > size) break;
    const auto* text = content + at + LINE_TEXT;
    // Slashes separate entries: "a/b/c" has 3 in 5 bytes and adds (3 - 1) * 5 / 2 = 5 to the
    // total.
    std::size_t entries = 1;
    for (const unsigned char* p = text;
         (p = static_cast<const unsigned char*>(
              std::memchr(p, '/', static_cast<std::size_t>(text + length - p)))) != nullptr;
         ++p) {
      ++entries;
    }
    // Every entry but the one whose first line this is, at worst.
    total += (entries - 1) * length / 2;
    at += LINE_HEADER_BYTES + length;
  }
  return total;
}

}  // namespace

bool AnswerIndexWriter::index(const unsigned char* content, std::size_t size,
                              std::size_t linesStart, std::size_t postings,
                              std::vector<unsigned char>& out) const {
  // The header's prefix count and the lines are read by offset below, so both must lie inside the
  // content.
  if (size < HEADER_BYTES || linesStart > size) return false;
  std::vector<std::uint32_t> refs;
  std::vector<std::uint32_t> refAt;
  IndexParts parts;
  // The estimate only saves a hopeless build. The same bound goes to build(), which can still
  // refuse a file that passed here, and such a file also ends at the lines alone.
  if (answerBytesAtLeast(content, size, linesStart) <=
      static_cast<std::size_t>(answerIndexBound(size))) {
    HugeBlock copy(size + 1);
    std::memcpy(copy.data(), content, size);
    AnswerTable table;
    // build() writes the line references straight into `refs`, one group for each entry in entry
    // order.
    table.allLines = &refs;
    refs.reserve(postings + postings / 2);
    if (table.build(copy, size, linesStart, postings,
                    static_cast<std::size_t>(answerIndexBound(size)))) {
      const Layout layout(table);
      // Each entry's line references, from the counts build() put first.
      refAt.resize(table.entryCount);
      std::size_t at = 0;
      for (std::size_t n = 0; n < table.entryCount; ++n) {
        // Testing `at` first keeps the subtraction from wrapping. For refs 2, 7, 9, 1, 4 the
        // groups start at 0 and 3, and `at` ends at 5.
        if (at >= refs.size() || refs.size() - at - 1 < refs[at]) return false;
        refAt[n] = u32(at);
        at += 1 + std::size_t{refs[at]};
      }
      // Anything left over would mean that the groups and the entries do not match, so no index is
      // written.
      if (at != refs.size() || refs.size() > 0xFFFFFFFFu) return false;
      // The parts point into the table's rests, so the index has to be written before the table
      // goes out of scope.
      layout.partsOf(linesStart, parts);
      return writeIndex(parts, refs, refAt, size, out);
    }
    // Drops what the failed build may have added. The parts and refAt are still untouched, since
    // they are filled only after a good build.
    refs.clear();
  }
  // Answers too long to store: each word's lines alone.
  LinesOnly lines;
  if (!lineRefsOf(content, size, postings, lines, refs, refAt)) {
    return false;
  }
  // `lines` owns the key bytes the parts now point to, so it must outlive the call below.
  lines.partsOf(parts);
  return writeIndex(parts, refs, refAt, size, out);
}

// Starts from a default object, so a refused index leaves nothing of an earlier one, and the
// fields are set only after the last check. The caller must make sure that indexOffset and
// indexLength lie within `data`, and keep those bytes in place while the index is used, as nothing
// is copied.
bool StoredIndex::open(const unsigned char* data, std::size_t content, std::uint64_t indexOffset,
                       std::uint64_t indexLength, std::string& fault) {
  *this = StoredIndex();
  const unsigned char* const index = data + indexOffset;
  // The length is tested first, so that the magic and the header fields are read inside the index.
  if (indexLength < ANSWER_INDEX_HEADER_BYTES ||
      std::memcmp(index + ANSWER_INDEX_MAGIC, ANSWER_INDEX_MAGIC_TEXT, ANSWER_INDEX_MAGIC_BYTES) !=
          0) {
    fault = "answer index without its magic";
    return false;
  }
  const std::uint64_t entryCount = readLe32(index + ANSWER_INDEX_ENTRY_COUNT);
  const std::uint64_t slotCount = readLe32(index + ANSWER_INDEX_SLOT_COUNT);
  const std::uint64_t refCount = readLe32(index + ANSWER_INDEX_LINE_REF_COUNT);
  const std::uint64_t rests = readLe32(index + ANSWER_INDEX_REST_BYTES);
  const std::uint64_t bitmapAt = readLe32(index + ANSWER_INDEX_BITMAP_AT);
  const std::uint64_t bitmapBytes = readLe32(index + ANSWER_INDEX_BITMAP_BYTES_FIELD);
  const std::uint64_t filterBytes = readLe32(index + ANSWER_INDEX_FILTER_BYTES_FIELD);
  // The section sizes must equal what the writer's own formulas give for this entry count and
  // offset. More slots than entries leaves a free slot to end a search.
  if (readLe32(index + ANSWER_INDEX_RESERVED) != 0 ||
      bitmapBytes != answerIndexBitmapBytes(entryCount) ||
      filterBytes != answerIndexFilterBytes(entryCount) ||
      bitmapAt != answerIndexBitmapAt(indexOffset) || slotCount < ANSWER_INDEX_MIN_SLOTS ||
      slotCount <= entryCount) {
    fault = "answer index header out of form";
    return false;
  }
  // The fields are 32 bits wide and were widened to 64, so the sum does not wrap. Equality with
  // indexLength puts the sections set up below inside the index.
  const std::uint64_t bytes = bitmapAt + bitmapBytes + filterBytes +
                              ANSWER_INDEX_SLOT_BYTES * slotCount +
                              ANSWER_INDEX_LINE_REF_BYTES * refCount + rests;
  if (bytes != indexLength) {
    fault = "answer index parts of " + std::to_string(bytes) + " bytes in " +
            std::to_string(indexLength);
    return false;
  }
  for (std::size_t i = ANSWER_INDEX_HEADER_BYTES; i < bitmapAt; ++i) {
    if (index[i] != 0) {
      fault = "answer index padding not zero";
      return false;
    }
  }
  file = data;
  contentBytes = content;
  bitmap = index + bitmapAt;
  // This relies on the number of bits being a power of two: 1024 bytes are 8192 bits, or 2 to the
  // 13th, which gives a shift of 3.
  bitmapShift = 16 - static_cast<std::uint32_t>(std::countr_zero(8 * bitmapBytes));
  filter = bitmap + bitmapBytes;
  filterWords = static_cast<std::size_t>(filterBytes / 8);
  slots = filter + filterBytes;
  lineRefs = slots + ANSWER_INDEX_SLOT_BYTES * slotCount;
  this->rests = reinterpret_cast<const char*>(lineRefs + ANSWER_INDEX_LINE_REF_BYTES * refCount);
  slotCount_ = static_cast<std::size_t>(slotCount);
  lineRefCount = static_cast<std::size_t>(refCount);
  restBytes = static_cast<std::size_t>(rests);
  return true;
}

// Returns the word's slot, or null when it has none. Tag and length are a cheap first test and the
// key's bytes decide. open does not look into the slots, so each offset read from one is checked
// here before it is followed.
const unsigned char* StoredIndex::entryOf(const char* word, std::size_t length) const noexcept {
  if (slots == nullptr) return nullptr;
  const std::uint64_t hash = XXH3_64bits(word, length);
  // Most absent words stop at the filter, a table of a byte a word.
  const std::uint64_t bits = wordFilterBits(hash);
  // writeIndex set all of these bits for each word it stored, so one missing bit proves the word
  // absent. Having them all proves nothing, and the slots are searched.
  if ((readLe64(filter + 8 * wordFilterWord(hash, filterWords)) & bits) != bits) return nullptr;
  const std::uint16_t tag = slotTag(hash);
  std::size_t slot = slotHome(hash, slotCount_);
  // At most every slot once, whatever the mapping holds by now.
  for (std::size_t probes = 0; probes < slotCount_; ++probes) {
    const unsigned char* const e = slots + ANSWER_INDEX_SLOT_BYTES * slot;
    const std::uint16_t seen = readLe16(e + ANSWER_INDEX_SLOT_TAG);
    // A word is stored in the first free slot from its home, so a free slot on the way means that
    // it was never stored.
    if (seen == 0) return nullptr;
    if (seen == tag && e[ANSWER_INDEX_SLOT_LENGTH] == length) {
      const std::size_t first = readLe32(e + ANSWER_INDEX_SLOT_FIRST);
      const std::size_t firstLength = readLe16(e + ANSWER_INDEX_SLOT_FIRST_LENGTH);
      const std::size_t rest = readLe32(e + ANSWER_INDEX_SLOT_REST);
      const std::size_t keyAt = readLe16(e + ANSWER_INDEX_SLOT_KEY_AT);
      const char* key = nullptr;
      if (keyAt < firstLength) {
        // `first` is compared before it is subtracted, so the difference cannot wrap.
        if (first > contentBytes || keyAt + length > firstLength ||
            firstLength > contentBytes - first) {
          return nullptr;
        }
        key = reinterpret_cast<const char*>(file + first + keyAt);
      } else {
        // With firstLength 10, keyAt 14 and rest 200, the key starts at 204 in the rests.
        const std::size_t at = rest + (keyAt - firstLength);
        if (at > restBytes || length > restBytes - at) return nullptr;
        key = rests + at;
      }
      if (std::memcmp(key, word, length) == 0) return e;
    }
    slot = slot + 1 == slotCount_ ? 0 : slot + 1;
  }
  return nullptr;
}

// Hands out pointers into the file's bytes, valid as long as those are. A count of 0 still returns
// true: the word is there but its answer is not stored, and must be made from its lines. On false,
// `answer` is left as it was.
bool StoredIndex::findWithPrefix(const char* word, std::size_t length,
                                 AnswerTable::Answer& answer) const noexcept {
  const unsigned char* const e = entryOf(word, length);
  if (e == nullptr) return false;
  const std::size_t first = readLe32(e + ANSWER_INDEX_SLOT_FIRST);
  const std::size_t firstLength = readLe16(e + ANSWER_INDEX_SLOT_FIRST_LENGTH);
  const std::size_t rest = readLe32(e + ANSWER_INDEX_SLOT_REST);
  const std::size_t restLength = readLe16(e + ANSWER_INDEX_SLOT_REST_LENGTH);
  // An entry without a first piece skips the file check. The lengths are compared with what is
  // left after the offset, not added to it.
  if ((firstLength > 0 && (first > contentBytes || firstLength > contentBytes - first)) ||
      rest > restBytes || restLength > restBytes - rest ||
      firstLength + restLength > MAX_RESULT_BYTES) {
    return false;
  }
  answer =
      AnswerTable::Answer{reinterpret_cast<const char*>(file + first), firstLength, rests + rest,
                          restLength, readLe16(e + ANSWER_INDEX_SLOT_COUNT_FIELD)};
  return true;
}

// Gives the line references in their stored order. On false, `lines` is empty.
bool StoredIndex::linesOf(const char* word, std::size_t length,
                          std::vector<std::uint32_t>& lines) const {
  lines.clear();
  const unsigned char* const e = entryOf(word, length);
  if (e == nullptr) return false;
  const std::size_t at = readLe32(e + ANSWER_INDEX_SLOT_LINES);
  if (at >= lineRefCount) return false;
  const std::size_t count = readLe32(lineRefs + ANSWER_INDEX_LINE_REF_BYTES * at);
  // Checked before the resize, so a count that does not fit allocates nothing. With 5 references
  // and `at` 3, one place is left after the count, so it may be at most 1.
  if (count > lineRefCount - at - 1) return false;
  lines.resize(count);
  const unsigned char* p = lineRefs + ANSWER_INDEX_LINE_REF_BYTES * (at + 1);
  for (std::size_t i = 0; i < count; ++i, p += ANSWER_INDEX_LINE_REF_BYTES) lines[i] = readLe32(p);
  return true;
}

// Makes the answer from the word's lines without allocating. The word must be at most
// MAX_WORD_BYTES long, as it is copied to the stack to be ended by a NUL. A word without an entry
// goes on with no matches, and assembleAnswer still fills in the result.
void StoredIndex::assemble(const char* word, std::size_t length, std::uint16_t* count,
                           char* result) const noexcept {
  char key[MAX_WORD_BYTES + 1];
  std::memcpy(key, word, length);
  key[length] = '\0';
  std::uint32_t matches[MAX_LINE_MATCHES];
  std::size_t found = 0;
  const unsigned char* const e = entryOf(key, length);
  if (e != nullptr) {
    const std::size_t at = readLe32(e + ANSWER_INDEX_SLOT_LINES);
    const std::size_t lines =
        at < lineRefCount ? readLe32(lineRefs + ANSWER_INDEX_LINE_REF_BYTES * at) : 0;
    // Bounded by the array on the stack and by the references left after the count. When `at` is
    // out of range the subtraction may wrap, but `lines` is then 0 and so is the minimum.
    found = std::min<std::size_t>({lines, MAX_LINE_MATCHES, lineRefCount - at - 1});
    for (std::size_t i = 0; i < found; ++i) {
      matches[i] = readLe32(lineRefs + ANSWER_INDEX_LINE_REF_BYTES * (at + 1 + i));
    }
  }
  const SpanReader reader(file, contentBytes);
  assembleAnswer(reader, matches, found, key, length, count, result);
}

}  // namespace synodict
