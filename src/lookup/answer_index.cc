// answer_index.cc: AnswerIndexWriter and StoredIndex.
#include "lookup/answer_index.h"

#include <bit>
#include <cstring>

#include "lookup/huge_block.h"
#include "lookup/lookup.h"

namespace synodict {
namespace {

constexpr std::uint32_t NO_ENTRY = 0xFFFFFFFFu;

unsigned char* putBytes(unsigned char* at, const void* from, std::size_t n) {
  if (n > 0) std::memcpy(at, from, n);
  return at + n;
}

std::uint32_t u32(std::size_t n) { return static_cast<std::uint32_t>(n); }

}  // namespace

// What the writer reads of an answer table, laid out as the index stores
// it.
class AnswerIndexWriter::Layout {
 public:
  explicit Layout(const AnswerTable& table) : table(table) {}

  // The entry a word's postings point at, NO_ENTRY for none.
  std::uint32_t entryOf(const char* word, std::size_t length) const {
    const std::uint64_t hash = table.hashOf(word, length);
    const std::uint64_t tag = AnswerTable::tagOf(hash);
    for (std::size_t slot = hash & table.mask; table.slots[slot] != 0;
         slot = (slot + 1) & table.mask) {
      if ((table.slots[slot] & ~AnswerTable::INDEX_MASK) != tag) continue;
      const std::uint64_t n = table.slots[slot] & AnswerTable::INDEX_MASK;
      const AnswerTable::Entry& e = table.entries[n];
      if (e.wordLength == length && std::memcmp(table.keyOf(e), word, length) == 0) {
        return static_cast<std::uint32_t>(n);
      }
    }
    return NO_ENTRY;
  }

  // The bytes of the rests any entry reads, its key after it included.
  std::size_t restBytes() const {
    std::size_t end = 0;
    for (std::size_t n = 0; n < table.entryCount; ++n) {
      const AnswerTable::Entry& e = table.entries[n];
      std::size_t used = std::size_t{e.rest} + e.restLength;
      if (e.keyAt >= e.firstLength) {
        used = std::max(used, std::size_t{e.rest} + (e.keyAt - e.firstLength) + e.wordLength);
      }
      end = std::max(end, used);
    }
    return end;
  }

  const AnswerTable& table;
};

bool AnswerIndexWriter::index(const unsigned char* content, std::size_t size,
                              std::size_t linesStart, std::size_t postings,
                              std::vector<unsigned char>& out) const {
  if (size < HEADER_BYTES || linesStart > size) return false;
  HugeBlock copy(size + 1);
  std::memcpy(copy.data(), content, size);
  AnswerTable table;
  if (!table.build(copy, size, linesStart, postings, handleBytesBound(size))) return false;
  const Layout layout(table);

  // Each posting's entry and line, in file order, then each entry's lines.
  struct Ref {
    std::uint32_t entry;
    std::uint32_t line;
  };
  const SpanReader reader(content, size);
  std::vector<Ref> postingRefs;
  postingRefs.reserve(postings);
  std::vector<std::uint32_t> refAt(table.entryCount, 0);  // counts, then places
  bool whole = true;
  const std::size_t prefixes = readLe16(content + HEADER_PREFIX_COUNT);
  for (std::size_t i = 0; i < prefixes && whole; ++i) {
    forEachPosting(reader, readLe32(content + indexEnd(i) + INDEX_ENTRY_SECTION_OFFSET),
                   [&](const char* word, std::size_t length, std::uint32_t line) {
                     if (!mayBeWord(word, length)) return true;
                     const std::uint32_t n = layout.entryOf(word, length);
                     whole = n != NO_ENTRY;
                     if (whole) {
                       postingRefs.push_back(Ref{n, line});
                       ++refAt[n];
                     }
                     return whole;
                   });
  }
  if (!whole) return false;
  std::vector<std::uint32_t> lineCounts(refAt);
  std::size_t refCount = 0;
  for (std::size_t n = 0; n < table.entryCount; ++n) {
    refAt[n] = u32(refCount);
    refCount += 1 + std::size_t{lineCounts[n]};
  }
  if (refCount > 0xFFFFFFFFu) return false;
  std::vector<std::uint32_t> refs(refCount);
  for (std::size_t n = 0; n < table.entryCount; ++n) refs[refAt[n]++] = lineCounts[n];
  for (const Ref& r : postingRefs) refs[refAt[r.entry]++] = r.line;
  std::vector<Ref>().swap(postingRefs);

  const std::size_t slotCount = table.mask + 1;
  const std::size_t restBytes = layout.restBytes();
  const std::size_t bitmapAt = static_cast<std::size_t>(answerIndexBitmapAt(size));
  const std::size_t bitmapBytes = answerIndexBitmapBytes(table.entryCount);
  const std::uint64_t bytes = bitmapAt + bitmapBytes +
                              std::uint64_t{ANSWER_INDEX_SLOT_BYTES} * slotCount +
                              std::uint64_t{ANSWER_INDEX_ENTRY_BYTES} * table.entryCount +
                              std::uint64_t{ANSWER_INDEX_LINE_REF_BYTES} * refCount + restBytes;
  if (bytes > MAX_FILE_BYTES || table.entryCount > ANSWER_INDEX_SLOT_ENTRY_MASK) return false;
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(bytes), 0);
  unsigned char* const index = out.data() + start;
  std::memcpy(index + ANSWER_INDEX_MAGIC, ANSWER_INDEX_MAGIC_TEXT, ANSWER_INDEX_MAGIC_BYTES);
  writeLe32(index + ANSWER_INDEX_ENTRY_COUNT, u32(table.entryCount));
  writeLe32(index + ANSWER_INDEX_SLOT_COUNT, u32(slotCount));
  writeLe32(index + ANSWER_INDEX_LINE_REF_COUNT, u32(refCount));
  writeLe32(index + ANSWER_INDEX_REST_BYTES, u32(restBytes));
  writeLe32(index + ANSWER_INDEX_BITMAP_AT, u32(bitmapAt));
  writeLe32(index + ANSWER_INDEX_BITMAP_BYTES_FIELD, u32(bitmapBytes));
  unsigned char* at = index + bitmapAt;
  const auto bits = static_cast<std::uint32_t>(8 * bitmapBytes);
  for (std::size_t p = 0; p < PREFIX_VALUES; ++p) {
    if ((table.prefixBits[p / 64] >> (p % 64) & 1) == 0) continue;
    const std::uint32_t b = prefixFilterBit(static_cast<std::uint16_t>(p), bits);
    at[b / 8] = static_cast<unsigned char>(at[b / 8] | (1u << (b % 8)));
  }
  at += bitmapBytes;
  for (std::size_t s = 0; s < slotCount; ++s) {
    const std::uint64_t v = table.slots[s];
    std::uint64_t stored = 0;
    if (v != 0) {
      const std::uint64_t n = v & AnswerTable::INDEX_MASK;
      stored = (v & ~AnswerTable::INDEX_MASK) |
               std::uint64_t{table.entries[n].wordLength} << ANSWER_INDEX_SLOT_LENGTH_SHIFT | n;
    }
    at = writeLe64(at, stored);
  }
  std::size_t refStart = 0;
  for (std::size_t n = 0; n < table.entryCount; ++n) {
    const AnswerTable::Entry& e = table.entries[n];
    const std::uint32_t first = e.firstLength > 0 ? u32(e.first + linesStart) : 0;
    writeLe32(at + ANSWER_INDEX_ENTRY_FIRST, first);
    writeLe32(at + ANSWER_INDEX_ENTRY_REST, e.rest);
    writeLe32(at + ANSWER_INDEX_ENTRY_LINES, u32(refStart));
    writeLe16(at + ANSWER_INDEX_ENTRY_FIRST_LENGTH, e.firstLength);
    writeLe16(at + ANSWER_INDEX_ENTRY_REST_LENGTH, e.restLength);
    writeLe16(at + ANSWER_INDEX_ENTRY_KEY_AT, e.keyAt);
    writeLe16(at + ANSWER_INDEX_ENTRY_COUNT_FIELD, e.count);
    at += ANSWER_INDEX_ENTRY_BYTES;
    refStart += 1 + std::size_t{lineCounts[n]};
  }
  for (const std::uint32_t ref : refs) at = writeLe32(at, ref);
  putBytes(at, table.rests, restBytes);
  return true;
}

bool StoredIndex::open(const unsigned char* data, std::size_t content, std::uint64_t indexOffset,
                       std::uint64_t indexLength, std::string& fault) {
  *this = StoredIndex();
  const unsigned char* const index = data + indexOffset;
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
  if (bitmapBytes != answerIndexBitmapBytes(entryCount) ||
      bitmapAt != answerIndexBitmapAt(indexOffset) || slotCount < ANSWER_INDEX_MIN_SLOTS ||
      !std::has_single_bit(slotCount) || slotCount <= entryCount) {
    fault = "answer index header out of form";
    return false;
  }
  const std::uint64_t bytes = bitmapAt + bitmapBytes + ANSWER_INDEX_SLOT_BYTES * slotCount +
                              ANSWER_INDEX_ENTRY_BYTES * entryCount +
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
  bitmapBits = static_cast<std::uint32_t>(8 * bitmapBytes);
  slots = bitmap + bitmapBytes;
  entries = slots + ANSWER_INDEX_SLOT_BYTES * slotCount;
  lineRefs = entries + ANSWER_INDEX_ENTRY_BYTES * entryCount;
  this->rests = reinterpret_cast<const char*>(lineRefs + ANSWER_INDEX_LINE_REF_BYTES * refCount);
  mask = static_cast<std::size_t>(slotCount - 1);
  entries_ = static_cast<std::size_t>(entryCount);
  lineRefCount = static_cast<std::size_t>(refCount);
  restBytes = static_cast<std::size_t>(rests);
  return true;
}

const unsigned char* StoredIndex::entryOf(const char* word, std::size_t length) const noexcept {
  if (slots == nullptr) return nullptr;
  const std::uint64_t hash = XXH3_64bits(word, length);
  const std::uint64_t want = AnswerTable::tagOf(hash) | std::uint64_t{length}
                                                            << ANSWER_INDEX_SLOT_LENGTH_SHIFT;
  constexpr std::uint64_t MATCHED = ~ANSWER_INDEX_SLOT_ENTRY_MASK;
  // At most every slot once, whatever the mapping holds by now.
  std::size_t slot = hash & mask;
  for (std::size_t probes = 0; probes <= mask; ++probes, slot = (slot + 1) & mask) {
    const std::uint64_t v = readLe64(slots + ANSWER_INDEX_SLOT_BYTES * slot);
    if (v == 0) return nullptr;
    if ((v & MATCHED) != want) continue;
    const std::uint64_t n = v & ANSWER_INDEX_SLOT_ENTRY_MASK;
    if (n >= entries_) return nullptr;
    const unsigned char* const e = entries + ANSWER_INDEX_ENTRY_BYTES * n;
    const std::size_t first = readLe32(e + ANSWER_INDEX_ENTRY_FIRST);
    const std::size_t firstLength = readLe16(e + ANSWER_INDEX_ENTRY_FIRST_LENGTH);
    const std::size_t rest = readLe32(e + ANSWER_INDEX_ENTRY_REST);
    const std::size_t keyAt = readLe16(e + ANSWER_INDEX_ENTRY_KEY_AT);
    const char* key = nullptr;
    if (keyAt < firstLength) {
      if (first > contentBytes || keyAt + length > firstLength ||
          firstLength > contentBytes - first) {
        return nullptr;
      }
      key = reinterpret_cast<const char*>(file + first + keyAt);
    } else {
      const std::size_t at = rest + (keyAt - firstLength);
      if (at > restBytes || length > restBytes - at) return nullptr;
      key = rests + at;
    }
    if (std::memcmp(key, word, length) == 0) return e;
  }
  return nullptr;
}

bool StoredIndex::findWithPrefix(const char* word, std::size_t length,
                                 AnswerTable::Answer& answer) const noexcept {
  const unsigned char* const e = entryOf(word, length);
  if (e == nullptr) return false;
  const std::size_t first = readLe32(e + ANSWER_INDEX_ENTRY_FIRST);
  const std::size_t firstLength = readLe16(e + ANSWER_INDEX_ENTRY_FIRST_LENGTH);
  const std::size_t rest = readLe32(e + ANSWER_INDEX_ENTRY_REST);
  const std::size_t restLength = readLe16(e + ANSWER_INDEX_ENTRY_REST_LENGTH);
  if ((firstLength > 0 && (first > contentBytes || firstLength > contentBytes - first)) ||
      rest > restBytes || restLength > restBytes - rest ||
      firstLength + restLength > MAX_RESULT_BYTES) {
    return false;
  }
  answer =
      AnswerTable::Answer{reinterpret_cast<const char*>(file + first), firstLength, rests + rest,
                          restLength, readLe16(e + ANSWER_INDEX_ENTRY_COUNT_FIELD)};
  return true;
}

bool StoredIndex::linesOf(const char* word, std::size_t length,
                          std::vector<std::uint32_t>& lines) const {
  lines.clear();
  const unsigned char* const e = entryOf(word, length);
  if (e == nullptr) return false;
  const std::size_t at = readLe32(e + ANSWER_INDEX_ENTRY_LINES);
  if (at >= lineRefCount) return false;
  const std::size_t count = readLe32(lineRefs + ANSWER_INDEX_LINE_REF_BYTES * at);
  if (count > lineRefCount - at - 1) return false;
  lines.resize(count);
  const unsigned char* p = lineRefs + ANSWER_INDEX_LINE_REF_BYTES * (at + 1);
  for (std::size_t i = 0; i < count; ++i, p += ANSWER_INDEX_LINE_REF_BYTES) lines[i] = readLe32(p);
  return true;
}

}  // namespace synodict
