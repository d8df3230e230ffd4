// verify.cc: verifyDictionary.
#include "dict/verify.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "dict/format.h"
#include "synodict.h"

namespace synodict {
namespace {

// Every failing return of verifyDictionary is built here, so `ok`, the offset and the text are set
// together.
VerifyResult faultAt(std::uint64_t offset, std::string what) {
  return VerifyResult{false, offset, std::move(what)};
}

std::string number(std::uint64_t n) { return std::to_string(n); }

// A word stands in a line as one of its "/"-separated words, or, where a
// run longer than MAX_WORD_BYTES was cut into several words, inside it.
bool lineHoldsWord(std::string_view line, std::string_view word) {
  // The line "ab/cd" gives the segments "ab" and "cd", and a line without a slash is a single
  // segment. After a trailing slash `start` equals the line's size, which substr accepts and
  // answers with an empty segment.
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = line.find('/', start);
    const std::string_view segment =
        line.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment == word) return true;
    // A segment of up to MAX_WORD_BYTES has to equal the word; only a longer one may match by
    // substring.
    if (segment.size() > MAX_WORD_BYTES && segment.find(word) != std::string_view::npos) {
      return true;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

// Works in three passes: the index together with its sections, then the line records, then each
// posting against the lines. The last pass needs the complete line list, so it can't be merged
// into the first. On a fault `parsed` keeps what was stored before it.
VerifyResult verifyDictionary(const unsigned char* data, std::size_t size,
                              ParsedDictionary& parsed) {
  parsed = ParsedDictionary{};
  if (size < HEADER_BYTES) {
    return faultAt(0, "file of " + number(size) + " bytes has no header");
  }
  // This bound is what lets positions in the file be narrowed to 32 bits for ParsedLine below.
  if (size > MAX_FILE_BYTES) return faultAt(0, "file larger than 4 GiB");
  const std::size_t prefixes = readLe16(data);
  const std::uint64_t firstSection = indexEnd(prefixes);
  // Must precede the loop, which reads index entries without a bounds check of its own.
  if (firstSection > size) {
    return faultAt(HEADER_BYTES,
                   "index of " + number(prefixes) + " entries runs past the end of the file");
  }

  std::unordered_set<std::uint16_t> seen;
  std::uint64_t expected = firstSection;
  for (std::size_t i = 0; i < prefixes; ++i) {
    const unsigned char* entry = data + indexEnd(i);
    ParsedSection section{{entry[0], entry[1]}, readLe32(entry + 2), {}};
    if (!seen.insert(prefixKey(entry[0], entry[1])).second) {
      return faultAt(indexEnd(i), "prefix stands twice in the index");
    }
    // Demanding equality rules out both gaps and overlaps between sections.
    if (section.offset != expected) {
      return faultAt(indexEnd(i) + 2, "section offset " + number(section.offset) + " where " +
                                          number(expected) + " was due");
    }
    if (expected + SECTION_HEADER_BYTES > size) {
      return faultAt(expected, "section header runs past the end of the file");
    }
    const std::size_t count = readLe16(data + expected);
    std::uint64_t pos = expected + SECTION_HEADER_BYTES;
    for (std::size_t k = 0; k < count; ++k) {
      if (pos + POSTING_HEADER_BYTES > size) {
        return faultAt(pos, "posting runs past the end of the file");
      }
      const std::size_t length = data[pos];
      if (length == 0 || length > MAX_WORD_BYTES) {
        return faultAt(pos, "posting length " + number(length) + " outside 1 to 100");
      }
      // The first check covered only the posting's header; the word's length is known only now,
      // and must fit before the word is copied.
      if (pos + POSTING_HEADER_BYTES + length > size) {
        return faultAt(pos, "posting word runs past the end of the file");
      }
      ParsedPosting posting{
          pos,
          std::string(reinterpret_cast<const char*>(data + pos + POSTING_HEADER_BYTES), length),
          readLe32(data + pos + 1)};
      // A one-byte word has 0 as its second prefix byte: "a" belongs under {'a', 0}.
      const unsigned char second = length > 1 ? static_cast<unsigned char>(posting.word[1]) : 0;
      if (static_cast<unsigned char>(posting.word[0]) != section.prefix[0] ||
          second != section.prefix[1]) {
        return faultAt(pos, "posting word does not have its section's prefix");
      }
      section.postings.push_back(std::move(posting));
      pos += POSTING_HEADER_BYTES + length;
    }
    parsed.postingCount += count;
    // A section is stored only once all its postings have passed, so one with a fault in it is
    // left out entirely.
    parsed.sections.push_back(std::move(section));
    expected = pos;
  }

  // Records begin where the last section ended, or right after the index when there are no
  // sections. Since each record must fit, the loop can finish only with `pos` equal to `size`.
  std::uint64_t pos = expected;
  while (pos < size) {
    if (pos + LINE_HEADER_BYTES > size) {
      return faultAt(pos, "line record header runs past the end of the file");
    }
    const std::size_t length = readLe16(data + pos);
    if (pos + LINE_HEADER_BYTES + length > size) {
      return faultAt(pos,
                     "line record of " + number(length) + " bytes runs past the end of the file");
    }
    parsed.lines.push_back(ParsedLine{
        static_cast<std::uint32_t>(pos),
        std::string(reinterpret_cast<const char*>(data + pos + LINE_HEADER_BYTES), length)});
    pos += LINE_HEADER_BYTES + length;
  }

  for (const ParsedSection& section : parsed.sections) {
    for (const ParsedPosting& posting : section.postings) {
      // The lines were appended by rising offset, as binary search requires. With records at 40
      // and 60, a posting's offset of 45 finds the one at 60, and the comparison below rejects it.
      const auto line = std::lower_bound(
          parsed.lines.begin(), parsed.lines.end(), posting.lineOffset,
          [](const ParsedLine& l, std::uint32_t offset) { return l.offset < offset; });
      if (line == parsed.lines.end() || line->offset != posting.lineOffset) {
        // The fault is placed one byte into the posting, past its length byte, where the line
        // offset is stored.
        return faultAt(posting.offset + 1, "line offset " + number(posting.lineOffset) +
                                               " is not the start of a line record");
      }
      if (!lineHoldsWord(line->text, posting.word)) {
        return faultAt(posting.offset + 1, "line record at " + number(posting.lineOffset) +
                                               " does not hold the posting's word");
      }
    }
  }
  return VerifyResult{true, 0, {}};
}

}  // namespace synodict
