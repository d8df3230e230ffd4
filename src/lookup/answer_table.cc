// answer_table.cc: AnswerTable.
//
// Every line record is split into its entries once (LineIndex), so that a
// word finds the entries equal to it in each of its lines with one probe
// and no line is read again for each word that stands in it. A word's
// answer then copies only what differs from its first line as the file
// holds it. Postings no build writes (a word holding "/", CR, LF or NUL)
// are left out, so such a query answers itself; the few answers the split
// lines cannot give are made by the per-call search, whose reading is
// charged to the budget.
#include "lookup/answer_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>

#include "dict/format.h"
#include "lookup/answer_rules.h"
#include "lookup/lookup.h"
#include "lookup/word_groups.h"

namespace synodict {
namespace {

constexpr std::size_t PREFETCH_POSTINGS = 32;
constexpr std::size_t PREFETCH_SLOTS = 16;
constexpr std::uint32_t NONE = 0xFFFFFFFFu;
constexpr std::size_t NPOS = std::string_view::npos;
constexpr std::size_t SHORT_LINE_BYTES = 256;

// The table's slots for `entries` entries: twice as many, a power of two.
std::size_t slotsFor(std::size_t entries) {
  return std::bit_ceil(std::max<std::size_t>(16, 2 * entries));
}

// Trivially copyable T, one after the other, in a HugeBlock: on huge pages
// when large, so that lookups at random in it miss the TLB rarely and its
// first touch costs a fault for each 2 MiB, not each 4 KiB. Its capacity
// is given at first; only past it does it move, to one twice as large.
template <typename T>
class HugeBuffer {
 public:
  HugeBuffer() = default;
  explicit HugeBuffer(std::size_t capacity) : block(bytesOf(capacity)), room(capacity) {}

  T* data() const { return reinterpret_cast<T*>(block.data()); }
  T& operator[](std::size_t i) const { return data()[i]; }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  T* begin() const { return data(); }
  T* end() const { return data() + count; }

  void push_back(const T& value) {
    if (count == room) grow(count + 1);
    data()[count++] = value;
  }
  void append(const T* from, std::size_t n) {
    if (n > room - count) grow(count + n);
    if (n > 0) std::memcpy(data() + count, from, n * sizeof(T));
    count += n;
  }
  // Makes it n copies of `value`.
  void fill(std::size_t n, const T& value) {
    count = 0;
    if (n > room) grow(n);
    std::fill(data(), data() + n, value);
    count = n;
  }

 private:
  static std::size_t bytesOf(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return n * sizeof(T);
  }
  void grow(std::size_t needed) {
    const std::size_t capacity = std::max(needed, 2 * room);
    HugeBlock larger(bytesOf(capacity));
    if (count > 0) std::memcpy(larger.data(), block.data(), count * sizeof(T));
    block = std::move(larger);
    room = capacity;
  }

  HugeBlock block;
  std::size_t count = 0;
  std::size_t room = 0;
};

std::uint32_t narrow(std::size_t offset) {
  // Offsets into the pieces are 32-bit, like the file's own.
  if (offset > MAX_FILE_BYTES) throw std::bad_alloc();
  return static_cast<std::uint32_t>(offset);
}

// The line text at a line offset of the file, without its line end.
std::string_view lineAt(const SpanReader& reader, std::uint32_t offset) {
  const char* text = nullptr;
  std::size_t length = 0;
  if (!reader.lineAt(offset, text, length)) return {};
  return std::string_view(text, lineTextLength(text, length));
}

// Where the word stands in its answer: as an entry of its own, or (a piece
// of a cut run) inside one; npos when nowhere.
std::size_t keyIn(std::string_view answer, std::string_view word) {
  for (std::size_t start = 0; start <= answer.size();) {
    std::size_t slash = answer.find('/', start);
    if (slash == std::string_view::npos) slash = answer.size();
    if (start + word.size() <= answer.size() &&
        isWholeEntry(answer.data(), answer.size(), start, word.size()) &&
        answer.compare(start, word.size(), word) == 0) {
      return start;
    }
    start = slash + 1;
  }
  return answer.find(word);
}

// A line record as every answer that takes it reads it.
struct Line {
  std::uint32_t offset = 0;  // of the record
  std::uint32_t entries;     // of its list: its "/" bytes and one
  std::uint16_t rawLength;   // the record's, line end included
  std::uint16_t length;      // without the line end
  std::uint16_t listLength;  // up to its first NUL: an answer is a C string
  bool cut;                  // it holds a NUL, where the answer ends
};

// An entry of a line as long as a word may be.
struct Occurrence {
  std::uint32_t lineOffset;
  std::uint32_t next;  // the next entry of the line equal to this one, or NONE
  std::uint16_t at;    // in the line's text
  std::uint8_t length;
};

// Every line record of the file, split into its entries once: two hash
// tables, one from a record's offset to its Line, one from a long line and
// an entry's bytes to the first such entry of the line, the later ones
// chained in order. A short line is cheaper to walk for each word that
// stands in it than to look up, and at most SHORT_LINE_BYTES are walked for
// each posting, itself at least six bytes of the file.
class LineIndex {
 public:
  LineIndex(const AnswerTable& table, const unsigned char* data, std::size_t size,
            std::size_t linesStart, std::size_t& examined);

  const Line* find(std::uint32_t offset) const {
    for (std::size_t s = lineSlot(offset);; s = (s + 1) & lineMask) {
      if (lineSlots[s].offset == 0) return nullptr;
      if (lineSlots[s].offset == offset) return &lineSlots[s];
    }
  }
  void prefetch(std::uint32_t offset) const {
    __builtin_prefetch(&lineSlots[lineSlot(offset)]);
    // A line's text may stand across two cache lines.
    __builtin_prefetch(data + offset + LINE_TEXT);
    __builtin_prefetch(data + offset + LINE_TEXT + 63);
  }

  // Appends to `at` where the entries of `line` that are word[0, length),
  // whose hashOf is `hash`, stand in its text, in order.
  void entriesOf(const Line& line, const char* word, std::size_t length, std::uint64_t hash,
                 std::vector<std::uint16_t>& at, std::size_t& examined) const;
  void release() {
    lineSlots = HugeBuffer<Line>();
    std::vector<Occurrence>().swap(occurrences);
    std::vector<std::uint32_t>().swap(entrySlots);
  }
  const char* textOf(std::uint32_t offset) const {
    return reinterpret_cast<const char*>(data + offset + LINE_TEXT);
  }
  // Each line's list and a "/" once for each of its entries: about the
  // most the rests of the answers take, since a word's rest holds its
  // lines but the first, and the lines of a word are lines it stands in.
  std::size_t joinedBytes() const { return joined; }

 private:
  std::size_t lineSlot(std::uint32_t offset) const {
    return static_cast<std::size_t>((offset * 0x9E3779B97F4A7C15ull) >> 32) & lineMask;
  }
  std::size_t entrySlot(std::uint64_t hash, std::uint32_t offset) const {
    return static_cast<std::size_t>(hash ^ (offset * 0x9E3779B97F4A7C15ull)) & entryMask;
  }
  void addEntry(const Line& line, std::size_t at, std::size_t length, std::size_t& examined);

  const AnswerTable& table;  // whose hash the entries are filed by
  const unsigned char* data;
  HugeBuffer<Line> lineSlots;  // offset 0 when free: the file's header stands there
  std::size_t lineMask = 0;
  std::vector<Occurrence> occurrences;
  std::vector<std::uint32_t> entrySlots;  // index of the first occurrence and one
  std::size_t entryMask = 0;
  std::size_t joined = 0;
};

LineIndex::LineIndex(const AnswerTable& table, const unsigned char* data, std::size_t size,
                     std::size_t linesStart, std::size_t& examined)
    : table(table), data(data) {
  // The records stand one after the other up to the end of the content:
  // counted first, so that each table is made once at its size.
  std::size_t records = 0;
  for (std::size_t at = linesStart; at + LINE_HEADER_BYTES <= size; ++records) {
    const std::size_t n = readLe16(data + at + LINE_LENGTH);
    if (at + LINE_HEADER_BYTES + n > size) break;
    at += LINE_HEADER_BYTES + n;
  }
  HugeBuffer<Line> lines(records);
  std::size_t entries = 0;
  for (std::size_t at = linesStart; at + LINE_HEADER_BYTES <= size;) {
    const std::size_t n = readLe16(data + at + LINE_LENGTH);
    if (at + LINE_HEADER_BYTES + n > size) break;
    const char* text = textOf(static_cast<std::uint32_t>(at));
    const std::size_t length = lineTextLength(text, n);
    const void* nul = std::memchr(text, '\0', length);
    const std::size_t list =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length;
    lines.push_back(Line{narrow(at), static_cast<std::uint32_t>(entriesIn(text, list)),
                         static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(length),
                         static_cast<std::uint16_t>(list), nul != nullptr});
    const std::size_t lineEntries = lines[lines.size() - 1].entries;
    if (list > SHORT_LINE_BYTES) entries += lineEntries;
    joined += lineEntries * (list + 1);
    examined += length + list;
    at += LINE_HEADER_BYTES + n;
  }

  const std::size_t slotCount = std::bit_ceil(std::max<std::size_t>(16, 2 * lines.size()));
  lineSlots = HugeBuffer<Line>(slotCount);
  lineSlots.fill(slotCount, Line{});
  lineMask = slotCount - 1;
  for (const Line& line : lines) {
    std::size_t s = lineSlot(line.offset);
    while (lineSlots[s].offset != 0) s = (s + 1) & lineMask;
    lineSlots[s] = line;
  }

  entrySlots.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * entries)), 0);
  entryMask = entrySlots.size() - 1;
  occurrences.reserve(entries);
  for (const Line& line : lines) {
    if (line.listLength <= SHORT_LINE_BYTES) continue;
    // From the end, so that each entry goes before the equal ones after it.
    const char* const text = textOf(line.offset);
    for (std::size_t end = line.listLength;;) {
      std::size_t start = end;
      while (start > 0 && text[start - 1] != '/') --start;
      if (end > start && !isCutRun(end - start)) addEntry(line, start, end - start, examined);
      if (start == 0) break;
      end = start - 1;
    }
    examined += line.listLength;
  }
}

void LineIndex::entriesOf(const Line& line, const char* word, std::size_t length,
                          std::uint64_t hash, std::vector<std::uint16_t>& at,
                          std::size_t& examined) const {
  const char* const text = textOf(line.offset);
  if (line.listLength <= SHORT_LINE_BYTES) {
    // The word holds no "/", as forEachEntryEqual asks.
    examined += forEachEntryEqual(text, line.listLength, word, length, [&](std::size_t hit) {
      at.push_back(static_cast<std::uint16_t>(hit));
      return true;
    });
    examined += line.listLength;
    return;
  }
  for (std::size_t s = entrySlot(hash, line.offset);; s = (s + 1) & entryMask) {
    const std::uint32_t i = entrySlots[s];
    if (i == 0) return;
    const Occurrence& o = occurrences[i - 1];
    if (o.lineOffset != line.offset || o.length != length) continue;
    examined += length;
    if (std::memcmp(text + o.at, word, length) != 0) continue;
    for (std::uint32_t k = i - 1; k != NONE; k = occurrences[k].next) {
      at.push_back(occurrences[k].at);
    }
    return;
  }
}

void LineIndex::addEntry(const Line& line, std::size_t at, std::size_t length,
                         std::size_t& examined) {
  const char* const text = textOf(line.offset);
  const std::uint64_t hash = table.hashOf(text + at, length);
  Occurrence added{line.offset, NONE, static_cast<std::uint16_t>(at),
                   static_cast<std::uint8_t>(length)};
  std::size_t s = entrySlot(hash, line.offset);
  for (; entrySlots[s] != 0; s = (s + 1) & entryMask) {
    const Occurrence& o = occurrences[entrySlots[s] - 1];
    if (o.lineOffset != line.offset || o.length != length) continue;
    examined += length;
    if (std::memcmp(text + o.at, text + at, length) == 0) {
      added.next = entrySlots[s] - 1;
      break;
    }
  }
  occurrences.push_back(added);
  entrySlots[s] = static_cast<std::uint32_t>(occurrences.size());
}

// Where words first stand inside one run of bytes (a line of one entry,
// longer than a word, which a build cut into words): one pass over the run
// for each length the words have, by a rolling hash whose hits are
// compared byte by byte. The hash wraps at 64 bits, which a run made to
// collide with the words can defeat: that costs one comparison of at most
// MAX_WORD_BYTES at each place, still in proportion to the run.
class RunSearch {
 public:
  struct Word {
    const char* bytes;
    std::size_t length;
    std::size_t at;  // in the run, npos when nowhere
    std::uint32_t owner;
  };

  // Sets `at` of words[0, count), all of one length.
  static void find(std::string_view run, Word* words, std::size_t count, std::size_t& examined);

 private:
  static constexpr std::uint64_t BASE = 0x9E3779B97F4A7C15ull;
  static std::uint64_t hashOf(const char* bytes, std::size_t length) {
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < length; ++i) h = h * BASE + static_cast<unsigned char>(bytes[i]);
    return h;
  }
};

void RunSearch::find(std::string_view run, Word* words, std::size_t count, std::size_t& examined) {
  const std::size_t length = words[0].length;
  if (length > run.size()) return;
  std::vector<std::pair<std::uint64_t, Word*>> hashes;
  hashes.reserve(count);
  std::uint64_t seen[64] = {};  // which values of a hash's low 12 bits some word has
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t h = hashOf(words[i].bytes, length);
    hashes.emplace_back(h, &words[i]);
    seen[h % 4096 / 64] |= std::uint64_t{1} << (h % 64);
  }
  std::sort(hashes.begin(), hashes.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t dropped = 1;  // BASE to the power `length`
  for (std::size_t i = 0; i < length; ++i) dropped *= BASE;
  std::uint64_t weight[256];  // what a byte leaving the window takes off
  for (std::size_t c = 0; c < 256; ++c) weight[c] = 0 - c * dropped;
  std::uint64_t h = hashOf(run.data(), length);
  std::size_t missing = count;
  std::size_t at = 0;
  for (;; ++at) {
    if ((seen[h % 4096 / 64] >> (h % 64) & 1) != 0) {
      auto hit = std::lower_bound(hashes.begin(), hashes.end(), h,
                                  [](const auto& a, std::uint64_t v) { return a.first < v; });
      for (; hit != hashes.end() && hit->first == h; ++hit) {
        Word& w = *hit->second;
        if (w.at != NPOS) continue;
        examined += length;
        if (std::memcmp(run.data() + at, w.bytes, length) == 0) {
          w.at = at;
          --missing;
        }
      }
    }
    if (missing == 0 || at + length == run.size()) break;
    h = h * BASE + weight[static_cast<unsigned char>(run[at])] +
        static_cast<unsigned char>(run[at + length]);
  }
  examined += at + length;
}

}  // namespace

// Works the answers out word by word, section by section, into the pieces
// of the table, which layOut() then puts in the table's block.
class AnswerTable::Builder {
 public:
  Builder(AnswerTable& table, const unsigned char* data, std::size_t size, std::size_t linesStart,
          std::size_t postingTotal, std::size_t budget)
      : table(table),
        linesStart(linesStart),
        budget(budget),
        reader(data, size),
        index(table, data, size, linesStart, table.examined),
        scratch(SYNODICT_RESULT_BUFFER_BYTES),
        // A word has a posting at least, and no piece passes the budget
        // in a table that is kept.
        entries(std::min(postingTotal, budget / sizeof(Entry) + 1)),
        hashes(std::min(postingTotal, budget / sizeof(Entry) + 1)),
        linesOf(data + linesStart),
        linesBytes(size - linesStart),
        rests(std::min(index.joinedBytes(), budget)) {}

  // Makes the answers of the words of the section the index entry points
  // at; false when they pass the budget.
  bool addSection(const unsigned char* indexEntry);
  // Settles the words whose answer is a run the word may stand inside.
  void searchRuns();
  // Gives back what the answers were made from.
  void release() {
    index.release();
    std::vector<char>().swap(scratch);
    std::vector<SectionPosting>().swap(postings);
    groups.release();
    std::vector<std::uint16_t>().swap(positions);
  }
  // Lays the table out, in one block made at its size: the lines straight
  // from the file, the rest from the pieces, each written once before.
  // Gives the file's block back once its lines are copied.
  void layOut(HugeBlock& file);

 private:
  // A word whose answer is one long run when the word stands inside it,
  // itself when not.
  struct Pending {
    std::uint32_t entry;
    std::uint32_t lineOffset;
    RunSearch::Word word;
  };

  void addWord(const SectionPosting& head, const std::uint32_t* matches, std::size_t found);
  bool addPlainWord(const SectionPosting& head, const std::uint32_t* matches, std::size_t found);
  void addSearchedWord(const SectionPosting& head, const std::uint32_t* matches, std::size_t found);
  void addItself(const SectionPosting& head);
  void appendLine(const char* text, std::size_t listLength, std::size_t from, bool separator,
                  const std::uint16_t* repeats, std::size_t n, std::size_t wordLength);
  void addEntry(Entry e, std::uint64_t hash) {
    entries.push_back(e);
    hashes.push_back(hash);
  }
  bool overBudget() const {
    // What the block would take if the table ended here, and every later
    // word only adds to it: the slots, the entries, the lines, the rests
    // and the words of pending runs, on whole huge pages when it is large.
    // The per-call search's reading is held to the same bound.
    return HugeBlock::bytesFor(slotsFor(entries.size()) * sizeof(std::uint64_t) +
                               entries.size() * sizeof(Entry) + linesBytes + rests.size() +
                               pendingBytes) > budget ||
           searched > budget;
  }

  AnswerTable& table;
  const std::size_t linesStart;
  const std::size_t budget;
  const SpanReader reader;
  LineIndex index;
  std::vector<char> scratch;
  std::vector<SectionPosting> postings;  // of one section
  WordGroups groups;                     // of its words
  std::vector<std::uint16_t> positions;  // of a word's entries in its lines
  HugeBuffer<Entry> entries;
  HugeBuffer<std::uint64_t> hashes;
  const unsigned char* const linesOf;  // the file's lines, which the table copies
  const std::size_t linesBytes;
  HugeBuffer<char> rests;
  std::vector<Pending> pending;
  std::size_t pendingBytes = 0;
  std::size_t searched = 0;
};

bool AnswerTable::Builder::addSection(const unsigned char* indexEntry) {
  const std::uint16_t prefix =
      prefixKey(indexEntry[INDEX_ENTRY_PREFIX], indexEntry[INDEX_ENTRY_PREFIX + 1]);
  table.prefixBits[prefix / 64] |= std::uint64_t{1} << (prefix % 64);
  postings.clear();
  forEachPosting(reader, readLe32(indexEntry + INDEX_ENTRY_SECTION_OFFSET),
                 [&](const char* w, std::size_t length, std::uint32_t lineOffset) {
                   postings.push_back(SectionPosting{table.hashOf(w, length), w, lineOffset,
                                                     static_cast<std::uint8_t>(length)});
                   return true;
                 });
  groups.group(postings.data(), postings.size());

  // Line records lie all over the file: asking for those of the next few
  // words while this one is made keeps the walk from waiting on memory at
  // every line.
  const std::uint32_t* const lineOffsets = groups.lineOffsets();
  std::size_t ahead = 0;
  for (const WordGroups::Group& g : groups.groups()) {
    for (const std::size_t until =
             std::min<std::size_t>(postings.size(), g.start + PREFETCH_POSTINGS);
         ahead < until; ++ahead) {
      index.prefetch(lineOffsets[ahead]);
    }
    const SectionPosting& head = postings[g.first];
    if (table.allLines != nullptr && mayBeWord(head.word, head.length)) {
      // The entry addWord makes: its every line, for the stored index.
      table.allLines->push_back(static_cast<std::uint32_t>(g.count));
      table.allLines->insert(table.allLines->end(), lineOffsets + g.start,
                             lineOffsets + g.start + g.count);
    }
    addWord(head, lineOffsets + g.start, std::min<std::size_t>(g.count, MAX_LINE_MATCHES));
    if (overBudget()) return false;
  }
  return true;
}

void AnswerTable::Builder::addWord(const SectionPosting& head, const std::uint32_t* matches,
                                   std::size_t found) {
  // A posting no build writes (a "/", CR, LF or NUL in its word) is left
  // out: such a query answers itself, as a word the table lacks does.
  if (!mayBeWord(head.word, head.length)) return;
  if (!addPlainWord(head, matches, found)) addSearchedWord(head, matches, found);
}

// The answer of a word that matched nothing: the word, count 1.
void AnswerTable::Builder::addItself(const SectionPosting& head) {
  Entry e{};
  e.rest = narrow(rests.size());
  e.restLength = head.length;
  rests.append(head.word, head.length);
  e.count = 1;
  e.wordLength = head.length;
  addEntry(e, head.hash);
}

// Appends to the rests text[from, listLength) of a line of the answer, the
// "/" before it when `separator`, without the entries at repeats[0, n)
// (repeats of the word, each with the "/" before it: the previous line's
// own when the repeat opens this line).
void AnswerTable::Builder::appendLine(const char* text, std::size_t listLength, std::size_t from,
                                      bool separator, const std::uint16_t* repeats, std::size_t n,
                                      std::size_t wordLength) {
  struct ToRests {
    Builder& builder;
    void bytes(const char* from, std::size_t count) {
      builder.rests.append(from, count);
      builder.table.examined += count;
    }
    void slash() { builder.rests.push_back('/'); }
  } sink{*this};
  putWithoutRepeats(text, from, listLength, separator, repeats, n, wordLength, sink);
}

// A word without "/" or NUL: what assembleAnswer and cleanResultList make
// of its lines, by the same rules (answer_rules.h), from the lines' entries. Such a word cannot
// stand across the "/" between two lines, so that its entries in the joined list are its entries in
// each line. False when a line is no record the index holds.
bool AnswerTable::Builder::addPlainWord(const SectionPosting& head, const std::uint32_t* matches,
                                        std::size_t found) {
  struct Taken {
    const Line* line;
    std::size_t first;  // its entries that are the word: positions[first, end)
    std::size_t end;
  };
  Taken taken[MAX_LINE_MATCHES];
  std::size_t lineCount = 0;
  JoinedLength joined;
  std::size_t entryCount = 0;
  std::size_t keyAt = NPOS;  // the first entry that is the word, kept
  std::size_t lineAtInAnswer = 0;
  positions.clear();
  for (std::size_t i = 0; i < found && joined.open(); ++i) {
    const Line* const line = index.find(matches[i]);
    if (line == nullptr) return false;
    if (!joined.takes(line->rawLength)) break;
    joined.add(line->length);
    entryCount += line->entries;
    const std::size_t first = positions.size();
    index.entriesOf(*line, head.word, head.length, head.hash, positions, table.examined);
    if (keyAt == NPOS && positions.size() > first) keyAt = lineAtInAnswer + positions[first];
    taken[lineCount++] = Taken{line, first, positions.size()};
    lineAtInAnswer += line->listLength + 1;
    if (line->cut) break;
  }
  if (lineCount == 0) {
    addItself(head);
    return true;
  }

  const Line& line0 = *taken[0].line;
  Entry e{};
  e.first = narrow(line0.offset + LINE_TEXT - linesStart);
  // Every entry that is the word but the first goes.
  e.count = static_cast<std::uint16_t>(entriesWithoutRepeats(entryCount, positions.size()));
  e.wordLength = head.length;
  if (e.count == 1 && keyAt == NPOS) {
    // One entry that is not the word: the answer when it is a run the
    // word stands inside (singleEntryHolds), the word when not.
    if (!isCutRun(line0.listLength)) {
      addItself(head);
      return true;
    }
    e.firstLength = line0.listLength;
    pending.push_back(Pending{narrow(entries.size()), line0.offset,
                              RunSearch::Word{head.word, head.length, NPOS, 0}});
    pendingBytes += head.length;
    addEntry(e, head.hash);
    return true;
  }

  // The answer opens with line 0 as the file holds it, up to the first
  // repeat in it; the rest is copied.
  e.rest = narrow(rests.size());
  e.firstLength = line0.listLength;
  if (taken[0].end - taken[0].first > 1) {
    const std::size_t repeat = positions[taken[0].first + 1];
    e.firstLength = static_cast<std::uint16_t>(repeat - 1);
    appendLine(index.textOf(line0.offset), line0.listLength, repeat + head.length, false,
               positions.data() + taken[0].first + 2, taken[0].end - taken[0].first - 2,
               head.length);
  }
  bool keySeen = taken[0].end > taken[0].first;
  for (std::size_t i = 1; i < lineCount; ++i) {
    std::size_t from = taken[i].first;
    if (!keySeen && from < taken[i].end) {
      keySeen = true;
      ++from;
    }
    appendLine(index.textOf(taken[i].line->offset), taken[i].line->listLength, 0, true,
               positions.data() + from, taken[i].end - from, head.length);
  }
  e.restLength = static_cast<std::uint16_t>(rests.size() - e.rest);
  if (keyAt == NPOS) {
    // The word is no entry of its answer: its bytes go after the rest.
    keyAt = e.firstLength + e.restLength;
    rests.append(head.word, head.length);
  }
  e.keyAt = static_cast<std::uint16_t>(keyAt);
  addEntry(e, head.hash);
  return true;
}

// Any other word: the per-call search over the file in memory.
void AnswerTable::Builder::addSearchedWord(const SectionPosting& head, const std::uint32_t* matches,
                                           std::size_t found) {
  char word[MAX_WORD_BYTES + 1];
  std::memcpy(word, head.word, head.length);
  word[head.length] = '\0';
  const std::string_view key(word, head.length);
  std::uint16_t count = 0;
  assembleAnswer(reader, matches, found, word, head.length, &count, scratch.data());
  const std::string_view answer(scratch.data(), std::strlen(scratch.data()));
  std::size_t keyAt = keyIn(answer, key);

  // The first piece is the first line as the file holds it, when the
  // answer begins with all of it.
  Entry e{};
  const std::string_view line = lineAt(reader, matches[0]);
  if (matches[0] >= linesStart && answer.substr(0, line.size()) == line) {
    e.first = narrow(matches[0] + LINE_TEXT - linesStart);
    e.firstLength = static_cast<std::uint16_t>(line.size());
  }
  // Every line joined, the list cleaned and searched, the first line
  // compared.
  std::size_t read = line.size();
  for (std::size_t i = 0; i < found; ++i) read += lineAt(reader, matches[i]).size() + 1;
  searched += read + 2 * answer.size();
  table.examined += read + 2 * answer.size();
  // The key is read from one piece: a word with a "/" may stand across
  // the end of the first line, and then goes after the rest.
  if (keyAt < e.firstLength && keyAt + head.length > e.firstLength) keyAt = NPOS;
  const std::string_view rest = answer.substr(e.firstLength);
  e.rest = narrow(rests.size());
  e.restLength = static_cast<std::uint16_t>(rest.size());
  rests.append(rest.data(), rest.size());
  if (keyAt == NPOS) {
    keyAt = answer.size();
    rests.append(word, head.length);
  }
  e.keyAt = static_cast<std::uint16_t>(keyAt);
  e.count = count;
  e.wordLength = head.length;
  addEntry(e, head.hash);
}

void AnswerTable::Builder::searchRuns() {
  std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    if (a.lineOffset != b.lineOffset) return a.lineOffset < b.lineOffset;
    return a.word.length < b.word.length;
  });
  std::vector<RunSearch::Word> words;
  for (std::size_t k = 0; k < pending.size();) {
    const Line& line = *index.find(pending[k].lineOffset);
    const std::string_view run(index.textOf(line.offset), line.listLength);
    std::size_t end = k;
    for (; end < pending.size() && pending[end].lineOffset == line.offset; ++end) {
    }
    for (std::size_t from = k; from < end;) {
      std::size_t to = from;
      words.clear();
      for (; to < end && pending[to].word.length == pending[from].word.length; ++to) {
        words.push_back(pending[to].word);
        words.back().owner = pending[to].entry;
      }
      RunSearch::find(run, words.data(), words.size(), table.examined);
      for (const RunSearch::Word& w : words) {
        Entry& e = entries[w.owner];
        if (w.at != NPOS) {
          e.keyAt = static_cast<std::uint16_t>(w.at);
        } else {
          e.firstLength = 0;
          e.rest = narrow(rests.size());
          e.restLength = static_cast<std::uint16_t>(w.length);
          rests.append(w.bytes, w.length);
        }
      }
      from = to;
    }
    k = end;
  }
  std::vector<Pending>().swap(pending);
}

void AnswerTable::Builder::layOut(HugeBlock& file) {
  const std::size_t slotCount = slotsFor(entries.size());
  table.mask = slotCount - 1;
  table.entryCount = entries.size();
  const std::size_t slotBytes = slotCount * sizeof(std::uint64_t);
  const std::size_t entryBytes = entries.size() * sizeof(Entry);
  table.block = HugeBlock(slotBytes + entryBytes + linesBytes + rests.size());
  // The block's pages are faulted in as they are first written, and each
  // source is given back once copied: the file once the lines are in,
  // then the hashes, the entries, so that the pages written later can be
  // those just given back, not ones the system has to find and clear.
  unsigned char* const base = table.block.data();
  unsigned char* const linesAt = base + slotBytes + entryBytes;
  if (linesBytes > 0) std::memcpy(linesAt, linesOf, linesBytes);
  table.lines = reinterpret_cast<const char*>(linesAt);
  file = HugeBlock();

  auto* const slots = reinterpret_cast<std::uint64_t*>(base);
  std::fill(slots, slots + slotCount, 0);
  // The slots are written at random: those of the next few entries are
  // asked for while this one is put in.
  for (std::size_t n = 0; n < entries.size(); ++n) {
    if (n + PREFETCH_SLOTS < entries.size()) {
      __builtin_prefetch(&slots[hashes[n + PREFETCH_SLOTS] & table.mask], 1);
    }
    std::size_t slot = hashes[n] & table.mask;
    while (slots[slot] != 0) slot = (slot + 1) & table.mask;
    slots[slot] = tagOf(hashes[n]) | n;
  }
  table.slots = slots;
  hashes = HugeBuffer<std::uint64_t>();

  if (entryBytes > 0) std::memcpy(base + slotBytes, entries.data(), entryBytes);
  table.entries = reinterpret_cast<const Entry*>(base + slotBytes);
  entries = HugeBuffer<Entry>();

  unsigned char* const restsAt = linesAt + linesBytes;
  if (!rests.empty()) std::memcpy(restsAt, rests.data(), rests.size());
  table.rests = reinterpret_cast<const char*>(restsAt);
  rests = HugeBuffer<char>();
}

bool AnswerTable::build(HugeBlock& file, std::size_t size, std::size_t linesStart,
                        std::size_t postingTotal, std::size_t budget) {
  const unsigned char* const data = file.data();
  const std::size_t prefixes = readLe16(data + HEADER_PREFIX_COUNT);
  examined = 0;
  Builder builder(*this, data, size, linesStart, postingTotal, budget);
  for (std::size_t i = 0; i < prefixes; ++i) {
    if (!builder.addSection(data + indexEnd(i))) {
      std::fill(std::begin(prefixBits), std::end(prefixBits), 0);
      return false;
    }
  }
  builder.searchRuns();
  // What the answers were made from is given back before the table is
  // laid out, but for the file, whose lines the table copies.
  builder.release();
  builder.layOut(file);
  return true;
}

std::size_t AnswerTable::bytesHeld() const { return block.size(); }

}  // namespace synodict
