// answer_modes.cc: assembleInModes, lookupInModes and ModeAnswerTable.
#include "lookup/answer_modes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "lookup/answer_rules.h"
#include "lookup/answer_table.h"
#include "lookup/cleanup.h"
#include "lookup/word_groups.h"

namespace synodict {
namespace {

// Calls visit(entry) for each "/"-separated entry of `list`, empty ones
// included.
template <typename Visit>
void forEachEntry(std::string_view list, Visit&& visit) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = list.find('/', start);
    if (slash == std::string_view::npos) {
      visit(list.substr(start));
      return;
    }
    visit(list.substr(start, slash - start));
    start = slash + 1;
  }
}

bool opensWith(std::string_view list, std::string_view word) {
  return list.substr(0, list.find('/')) == word;
}

bool holdsEntry(std::string_view list, std::string_view word) {
  bool held = false;
  forEachEntry(list, [&](std::string_view e) { held = held || e == word; });
  return held;
}

// The lines the answer draws from, into scratch.lines.
void takeLines(const SpanReader& reader, const std::uint32_t* matches, std::size_t found,
               std::uint32_t mode, ModeScratch& scratch) {
  const bool everyLine = (mode & MODE_EVERY_LINE) != 0;
  JoinedLength joined;
  for (std::size_t i = 0; i < found; ++i) {
    if (!everyLine && (i >= MAX_LINE_MATCHES || !joined.open())) break;
    const char* text = nullptr;
    std::size_t raw = 0;
    if (!reader.lineAt(matches[i], text, raw)) break;
    if (!everyLine && !joined.takes(raw)) break;
    const std::size_t length = lineTextLength(text, raw);
    if (!everyLine) joined.add(length);
    const void* nul = std::memchr(text, '\0', length);
    const std::size_t list =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length;
    scratch.lines.push_back(ModeScratch::Taken{matches[i], std::string_view(text, list)});
    if (nul != nullptr) break;
  }
}

// Each line once, the word's own lines first, each part in file order.
void orderUniqueLines(std::string_view word, ModeScratch& scratch) {
  auto& lines = scratch.lines;
  scratch.seenLines.clear();
  std::size_t kept = 0;
  for (const ModeScratch::Taken& line : lines) {
    if (scratch.seenLines.insert(line.offset).second) lines[kept++] = line;
  }
  lines.resize(kept);
  std::stable_partition(lines.begin(), lines.end(),
                        [&](const ModeScratch::Taken& line) { return opensWith(line.list, word); });
}

// Appends the entries of `list` not in `seen` to `out`, a "/" between two;
// returns how many.
std::size_t appendUnseen(std::string_view list, std::unordered_set<std::string_view>& seen,
                         std::string& out, std::size_t countSoFar) {
  std::size_t added = 0;
  forEachEntry(list, [&](std::string_view e) {
    if (!seen.insert(e).second) return;
    if (countSoFar + added > 0) out += '/';
    out += e;
    ++added;
  });
  return added;
}

}  // namespace

void assembleInModes(const SpanReader& reader, const std::uint32_t* matches, std::size_t found,
                     std::string_view word, std::uint32_t mode, ModeScratch& scratch,
                     std::string& out, std::size_t& count) {
  out.clear();
  count = 0;
  scratch.lines.clear();
  takeLines(reader, matches, found, mode, scratch);
  const bool unique = (mode & MODE_UNIQUE) != 0;
  if (unique) orderUniqueLines(word, scratch);

  if ((mode & MODE_GROUPS) != 0) {
    for (std::size_t i = 0; i < scratch.lines.size(); ++i) {
      if (i > 0) out += GROUP_SEPARATOR;
      const std::string_view list = scratch.lines[i].list;
      if (unique) {
        scratch.seen.clear();
        count += appendUnseen(list, scratch.seen, out, 0);
      } else {
        out += list;
        count += entriesIn(list.data(), list.size());
      }
    }
  } else if (unique) {
    scratch.seen.clear();
    bool wordIsEntry = false;
    for (const ModeScratch::Taken& line : scratch.lines) {
      wordIsEntry = wordIsEntry || holdsEntry(line.list, word);
    }
    if (wordIsEntry) count += appendUnseen(word, scratch.seen, out, count);
    for (const ModeScratch::Taken& line : scratch.lines) {
      count += appendUnseen(line.list, scratch.seen, out, count);
    }
  } else if (!scratch.lines.empty()) {
    // Joined and cleaned of the word's repeats as the default answer is.
    for (std::size_t i = 0; i < scratch.lines.size(); ++i) {
      if (i > 0) out += '/';
      out += scratch.lines[i].list;
    }
    char query[MAX_WORD_BYTES + 1];
    std::memcpy(query, word.data(), word.size());
    query[word.size()] = '\0';
    cleanResultList(out.data(), query);
    out.resize(std::strlen(out.c_str()));
    count = entriesIn(out.data(), out.size());
  }
  if (scratch.lines.empty() ||
      (count == 1 && !singleEntryHolds(out.c_str(), word.data(), word.size()))) {
    out.assign(word);
    count = 1;
  }
}

namespace {

// The line offsets of every posting equal to `word`, in file order.
void collectEveryLine(const SpanReader& reader, std::string_view word,
                      std::vector<std::uint32_t>& matches) {
  matches.clear();
  if (word.empty() || word.size() > MAX_WORD_BYTES || !mayBeWord(word.data(), word.size())) return;
  char query[MAX_WORD_BYTES + 1];
  std::memcpy(query, word.data(), word.size());
  query[word.size()] = '\0';
  SpanReader r = reader;
  const std::uint32_t section = findPrefixSection(r, query);
  if (section == 0) return;
  forEachPosting(r, section, [&](const char* w, std::size_t length, std::uint32_t lineOffset) {
    if (length == word.size() && std::memcmp(w, word.data(), length) == 0) {
      matches.push_back(lineOffset);
    }
    return true;
  });
}

}  // namespace

void lookupInModes(const unsigned char* data, std::size_t size, std::string_view word,
                   std::uint32_t mode, ModeScratch& scratch, std::string& out, std::size_t& count,
                   bool& found) {
  const SpanReader reader(data, size);
  collectEveryLine(reader, word, scratch.matches);
  found = !scratch.matches.empty();
  if (!found) {
    out.assign(word);
    count = 1;
    return;
  }
  assembleInModes(reader, scratch.matches.data(), scratch.matches.size(), word, mode, scratch, out,
                  count);
}

bool postedIn(const unsigned char* data, std::size_t size, std::string_view word) {
  std::vector<std::uint32_t> matches;
  collectEveryLine(SpanReader(data, size), word, matches);
  return !matches.empty();
}

namespace {

// The table's slots for `entries` entries: twice as many, a power of two.
std::size_t slotsFor(std::size_t entries) {
  return std::bit_ceil(std::max<std::size_t>(16, 2 * entries));
}

}  // namespace

bool ModeAnswerTable::build(const unsigned char* data, std::size_t size, std::size_t linesStart,
                            std::uint32_t mode, std::size_t budget) {
  const SpanReader reader(data, size);
  const std::size_t prefixes = readLe16(data + HEADER_PREFIX_COUNT);
  ModeScratch scratch;
  std::string answer;
  std::vector<SectionPosting> postings;
  WordGroups groups;
  std::vector<std::uint64_t> hashes;
  // What the table would hold if it ended with the entries so far; every
  // later word only adds to it.
  const auto bytesSoFar = [&] {
    return lines.size() + text.size() + entries.size() * sizeof(Entry) +
           slotsFor(entries.size()) * sizeof(std::uint64_t);
  };
  lines.assign(reinterpret_cast<const char*>(data) + linesStart,
               reinterpret_cast<const char*>(data) + size);
  // Made at their bounds, so that they seldom grow: an entry for each
  // posting at most, and none of them past the budget in a table that is
  // kept; the text about twice the file, what the answers of short groups
  // take. The text and the entries are cut to their size at the end.
  std::size_t postingCount = 0;
  for (std::size_t i = 0; i < prefixes; ++i) {
    const std::uint32_t section = readLe32(data + indexEnd(i) + INDEX_ENTRY_SECTION_OFFSET);
    postingCount += readLe16(data + section + SECTION_COUNT);
  }
  const std::size_t entryBound = std::min(postingCount, budget / sizeof(Entry) + 1);
  entries.reserve(entryBound);
  hashes.reserve(entryBound);
  text.reserve(std::min(2 * size, budget > lines.size() ? budget - lines.size() : 0));
  // How much of `answer` the first line of the answer gives as the file
  // holds it (LINE) or with the word moved before it (MOVED): most answers
  // open with their first line whole.
  const auto firstPiece = [&](std::string_view word, Entry& e) {
    if (scratch.lines.empty() || scratch.lines[0].offset < linesStart) return;
    const std::string_view line = scratch.lines[0].list;
    const auto endsThere = [&](std::size_t n) {
      return answer.size() == n || answer[n] == '/' || answer[n] == GROUP_SEPARATOR;
    };
    const std::uint32_t first = scratch.lines[0].offset + LINE_TEXT - linesStart;
    if (line.size() > 0xFFFF || answer.size() < line.size()) return;
    if (answer.compare(0, line.size(), line) == 0 && endsThere(line.size())) {
      e.first = first;
      e.firstLength = static_cast<std::uint16_t>(line.size());
      e.kind = LINE;
      return;
    }
    std::size_t keyAt = std::string_view::npos;
    forEachEntryEqual(line.data(), line.size(), word.data(), word.size(), [&](std::size_t at) {
      keyAt = at;
      return false;
    });
    if (keyAt == std::string_view::npos || keyAt == 0 || !endsThere(line.size())) return;
    std::string moved(word);
    moved += '/';
    const std::size_t after = keyAt + word.size();
    if (after == line.size()) {
      moved += line.substr(0, keyAt - 1);
    } else {
      moved += line.substr(0, keyAt);
      moved += line.substr(after + 1);
    }
    if (answer.compare(0, moved.size(), moved) != 0) return;
    e.first = first;
    e.firstLength = static_cast<std::uint16_t>(line.size());
    e.keyAt = static_cast<std::uint16_t>(keyAt);
    e.kind = MOVED;
  };
  for (std::size_t i = 0; i < prefixes; ++i) {
    const unsigned char* const indexEntry = data + indexEnd(i);
    const std::uint16_t prefix =
        prefixKey(indexEntry[INDEX_ENTRY_PREFIX], indexEntry[INDEX_ENTRY_PREFIX + 1]);
    prefixBits[prefix / 64] |= std::uint64_t{1} << (prefix % 64);
    postings.clear();
    forEachPosting(reader, readLe32(indexEntry + INDEX_ENTRY_SECTION_OFFSET),
                   [&](const char* w, std::size_t length, std::uint32_t lineOffset) {
                     postings.push_back(SectionPosting{XXH3_64bits(w, length), w, lineOffset,
                                                       static_cast<std::uint8_t>(length)});
                     return true;
                   });
    // Each word's postings together, in file order.
    groups.group(postings.data(), postings.size());
    for (const WordGroups::Group& g : groups.groups()) {
      const SectionPosting& head = postings[g.first];
      // A posting no build writes is left out: such a query answers itself.
      if (mayBeWord(head.word, head.length)) {
        const std::string_view word(head.word, head.length);
        std::size_t count = 0;
        assembleInModes(reader, groups.lineOffsets() + g.start, g.count, word, mode, scratch,
                        answer, count);
        Entry e{};
        e.kind = TEXT;
        e.wordLength = head.length;
        e.count = static_cast<std::uint32_t>(count);
        firstPiece(word, e);
        if (text.size() > 0xFFFFFFFFu - MAX_WORD_BYTES - answer.size()) {
          release();
          return false;
        }
        e.rest = static_cast<std::uint32_t>(text.size());
        e.restLength = static_cast<std::uint32_t>(answer.size() - e.firstLength);
        text += word;
        text.append(answer, e.firstLength, std::string::npos);
        entries.push_back(e);
        hashes.push_back(head.hash);
      }
      if (bytesSoFar() > budget) {
        release();
        return false;
      }
    }
  }
  slots.assign(slotsFor(entries.size()), 0);
  mask = slots.size() - 1;
  for (std::size_t n = 0; n < entries.size(); ++n) {
    std::size_t slot = hashes[n] & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = tagOf(hashes[n]) | n;
  }
  text.shrink_to_fit();
  entries.shrink_to_fit();
  std::vector<std::uint64_t>().swap(hashes);
  return true;
}

bool ModeAnswerTable::find(std::string_view word, Answer& answer) const noexcept {
  if (word.empty() || word.size() > MAX_WORD_BYTES || slots.empty()) return false;
  const std::uint16_t prefix = prefixOfWord(word.data(), word.size());
  if ((prefixBits[prefix / 64] >> (prefix % 64) & 1) == 0) return false;
  const std::uint64_t hash = XXH3_64bits(word.data(), word.size());
  const std::uint64_t tag = tagOf(hash);
  for (std::size_t slot = hash & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
    if ((slots[slot] & ~INDEX_MASK) != tag) continue;
    const Entry& e = entries[slots[slot] & INDEX_MASK];
    if (e.wordLength == word.size() &&
        std::memcmp(text.data() + e.rest, word.data(), e.wordLength) == 0) {
      answer = Answer{piecesOf(e), e.count};
      return true;
    }
  }
  return false;
}

AnswerPieces ModeAnswerTable::piecesOf(const Entry& e) const {
  AnswerPieces p;
  const char* const key = text.data() + e.rest;
  p.at[4] = key + e.wordLength;
  p.bytes[4] = e.restLength;
  const char* const line = lines.data() + e.first;
  if (e.kind == LINE) {
    p.at[0] = line;
    p.bytes[0] = e.firstLength;
  } else if (e.kind == MOVED) {
    // The word, a "/", the line before it (with the "/" after that part
    // when more follows the word), the line after it.
    static constexpr char SLASH = '/';
    p.at[0] = key;
    p.bytes[0] = e.wordLength;
    p.at[1] = &SLASH;
    p.bytes[1] = 1;
    p.at[2] = line;
    const std::size_t after = std::size_t{e.keyAt} + e.wordLength;
    if (after == e.firstLength) {
      p.bytes[2] = e.keyAt - 1u;
    } else {
      p.bytes[2] = e.keyAt;
      p.at[3] = line + after + 1;
      p.bytes[3] = e.firstLength - after - 1;
    }
  }
  return p;
}

void ModeAnswerTable::release() {
  // Swapped with empty ones: a string's move assignment may keep the
  // buffer it replaces.
  std::fill(std::begin(prefixBits), std::end(prefixBits), 0);
  std::vector<std::uint64_t>().swap(slots);
  std::vector<Entry>().swap(entries);
  std::string().swap(text);
  std::string().swap(lines);
  mask = 0;
}

std::size_t ModeAnswerTable::bytesHeld() const {
  return slots.capacity() * sizeof(std::uint64_t) + entries.capacity() * sizeof(Entry) +
         text.capacity() + lines.capacity();
}

}  // namespace synodict
