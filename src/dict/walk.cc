// walk.cc: walkDictionary.
#include "dict/walk.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "dict/format.h"
#include "synodict.h"

namespace synodict {
namespace {

std::string number(std::uint64_t n) { return std::to_string(n); }

std::string_view bytesAt(const unsigned char* data, std::uint64_t offset, std::size_t length) {
  return std::string_view(reinterpret_cast<const char*>(data + offset), length);
}

// Lines up to this long are searched for each posting that points at them.
constexpr std::size_t SHORT_LINE_BYTES = 256;

// Whether `bytes` occur in `text`, in time linear in the two.
bool holdsBytes(std::string_view text, std::string_view bytes) {
  return ::memmem(text.data(), text.size(), bytes.data(), bytes.size()) != nullptr;
}

// A word stands in a line as one of its "/"-separated words, or, where a
// run longer than MAX_WORD_BYTES was cut into several words, inside it.
bool lineHoldsWord(std::string_view line, std::string_view word) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = line.find('/', start);
    const std::string_view segment =
        line.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment == word) return true;
    if (isCutRun(segment.size()) && holdsBytes(segment, word)) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// The first LF or TAB in text[0, length), or null. No byte rules make a
// word of either, so no build writes one into a line; an answer holding one
// would break the lines of the batch call ("count TAB answer LF").
const unsigned char* firstFramingByte(const unsigned char* text, std::size_t length) {
  const auto* lf = static_cast<const unsigned char*>(std::memchr(text, '\n', length));
  const std::size_t before = lf != nullptr ? static_cast<std::size_t>(lf - text) : length;
  const auto* tab = static_cast<const unsigned char*>(std::memchr(text, '\t', before));
  return tab != nullptr ? tab : lf;
}

// The walk of one file, step by step; each step returns false at the
// first fault it finds, which `result` then holds.
class Walk {
 public:
  Walk(const unsigned char* data, std::size_t size, ParsedDictionary* parsed, WalkDepth depth)
      : data(data), size(size), parsed(parsed), depth(depth) {
    result.contentBytes = size;
    result.trailerOffset = size;
  }

  WalkResult run() {
    if (readFrame() && walkSections() && walkLineRecords()) {
      checkPostingLines();
      checkLongLines();
      if (badWhat.empty()) {
        result.ok = true;
      } else {
        fail(badPosting, std::move(badWhat));
      }
    }
    return std::move(result);
  }

 private:
  // A posting gathered for a line longer than SHORT_LINE_BYTES.
  struct LongLinePosting {
    std::uint32_t line;  // its offset
    std::uint32_t posting;
    bool operator<(const LongLinePosting& other) const {
      return line != other.line ? line < other.line : posting < other.posting;
    }
  };

  bool fail(std::uint64_t offset, std::string what) {
    result.ok = false;
    result.faultOffset = offset;
    result.fault = std::move(what);
    return false;
  }

  // The trailer, the header and the index's extent.
  bool readFrame() {
    if (endsInTrailerMagic(data, size)) {
      if (!readTrailer(data, size, result.trailer, &result.contentBytes)) {
        return fail(size >= TRAILER_BYTES ? size - TRAILER_BYTES : 0,
                    "trailer of an unknown version or form");
      }
      result.hasTrailer = true;
      result.trailerOffset = result.contentBytes;
      // The line records end where the answer index starts.
      if (result.trailer.hasIndex()) {
        result.contentBytes = static_cast<std::size_t>(result.trailer.indexOffset);
      }
    }
    end = result.contentBytes;
    if (end < HEADER_BYTES) {
      return fail(0, "file of " + number(size) + " bytes has no header");
    }
    if (size > MAX_FILE_BYTES) return fail(0, "file larger than 4 GiB");
    prefixes = readLe16(data + HEADER_PREFIX_COUNT);
    firstSection = indexEnd(prefixes);
    if (firstSection > end) {
      return fail(HEADER_BYTES,
                  "index of " + number(prefixes) + " entries runs past the end of the content");
    }
    return true;
  }

  // First walk: every section in bounds, every posting well-formed.
  bool walkSections() {
    std::vector<bool> seen(PREFIX_VALUES, false);
    std::uint64_t expected = firstSection;
    for (std::size_t i = 0; i < prefixes; ++i) {
      const unsigned char* entry = data + indexEnd(i);
      const unsigned char first = entry[INDEX_ENTRY_PREFIX];
      const unsigned char second = entry[INDEX_ENTRY_PREFIX + 1];
      const std::uint16_t prefix = prefixKey(first, second);
      const std::uint32_t sectionOffset = readLe32(entry + INDEX_ENTRY_SECTION_OFFSET);
      if (seen[prefix]) return fail(indexEnd(i), "prefix stands twice in the index");
      seen[prefix] = true;
      if (sectionOffset != expected) {
        return fail(
            indexEnd(i) + INDEX_ENTRY_SECTION_OFFSET,
            "section offset " + number(sectionOffset) + " where " + number(expected) + " was due");
      }
      if (expected + SECTION_HEADER_BYTES > end) {
        return fail(expected, "section header runs past the end of the content");
      }
      ParsedSection* section = nullptr;
      if (parsed != nullptr) {
        parsed->sections.push_back(ParsedSection{{first, second}, sectionOffset, {}});
        section = &parsed->sections.back();
      }
      const std::size_t count = readLe16(data + expected + SECTION_COUNT);
      if (!walkPostings(expected + SECTION_HEADER_BYTES, count, prefix, section, expected)) {
        return false;
      }
      result.prefixes = i + 1;
      result.postings += count;
      if (parsed != nullptr) parsed->postingCount += count;
    }
    result.firstLine = static_cast<std::size_t>(expected);
    return true;
  }

  // The `count` postings of one section from `pos`, whose words must have
  // `prefix`; *next is where they end.
  bool walkPostings(std::uint64_t pos, std::size_t count, std::uint16_t prefix,
                    ParsedSection* section, std::uint64_t& next) {
    for (std::size_t k = 0; k < count; ++k) {
      if (pos + POSTING_HEADER_BYTES > end) {
        return fail(pos, "posting runs past the end of the content");
      }
      const std::size_t length = data[pos + POSTING_LENGTH];
      if (length == 0 || length > MAX_WORD_BYTES) {
        return fail(pos, "posting length " + number(length) + " outside 1 to 100");
      }
      if (pos + POSTING_HEADER_BYTES + length > end) {
        return fail(pos, "posting word runs past the end of the content");
      }
      const unsigned char* word = data + pos + POSTING_WORD;
      if (prefixOfWord(word, length) != prefix) {
        return fail(pos, "posting word does not have its section's prefix");
      }
      if (section != nullptr) {
        section->postings.push_back(ParsedPosting{pos, std::string(bytesAt(word, 0, length)),
                                                  readLe32(data + pos + POSTING_LINE_OFFSET)});
      }
      pos += POSTING_HEADER_BYTES + length;
    }
    next = pos;
    return true;
  }

  // The line records, one after the other to the end of the content. One
  // bit per byte of the records walked so far, set where a record starts:
  // the walk's memory is a fraction of the bytes it has checked, whatever
  // the file says.
  bool walkLineRecords() {
    std::uint64_t pos = result.firstLine;
    while (pos < end) {
      if (pos + LINE_HEADER_BYTES > end) {
        return fail(pos, "line record header runs past the end of the content");
      }
      const std::size_t length = readLe16(data + pos + LINE_LENGTH);
      if (length == 0) return fail(pos, "empty line record");
      if (pos + LINE_HEADER_BYTES + length > end) {
        return fail(pos,
                    "line record of " + number(length) + " bytes runs past the end of the content");
      }
      if (const unsigned char* at = firstFramingByte(data + pos + LINE_TEXT, length)) {
        return fail(static_cast<std::uint64_t>(at - data),
                    *at == '\n' ? "line record holds an LF" : "line record holds a TAB");
      }
      const std::uint64_t bit = pos - result.firstLine;
      if (bit / 64 >= recordStarts.size()) recordStarts.resize(bit / 64 + 1, 0);
      recordStarts[bit / 64] |= std::uint64_t{1} << (bit % 64);
      if (parsed != nullptr) {
        parsed->lines.push_back(ParsedLine{static_cast<std::uint32_t>(pos),
                                           std::string(bytesAt(data, pos + LINE_TEXT, length))});
      }
      ++result.lines;
      pos += LINE_HEADER_BYTES + length;
    }
    return true;
  }

  bool isRecordStart(std::uint64_t offset) const {
    if (offset < result.firstLine) return false;
    const std::uint64_t bit = offset - result.firstLine;
    return bit / 64 < recordStarts.size() && (recordStarts[bit / 64] >> (bit % 64) & 1) != 0;
  }

  std::string_view lineText(std::uint32_t lineOffset) const {
    return bytesAt(data, lineOffset + LINE_TEXT, readLe16(data + lineOffset + LINE_LENGTH));
  }

  // The fault of the posting earliest in the file.
  void badAt(std::uint64_t posting, std::string what) {
    if (badWhat.empty() || posting < badPosting) {
      badPosting = posting;
      badWhat = std::move(what);
    }
  }

  // Second walk, over sections the first has found well-formed: every
  // posting points at a line record that holds its word. A short line is
  // searched for each posting, as cheap as it is; the postings of longer
  // lines are gathered for checkLongLines, so that no line costs a pass
  // per posting. Stops at the first fault.
  void checkPostingLines() {
    std::uint64_t pos = firstSection;
    for (std::size_t i = 0; i < prefixes; ++i) {
      const std::size_t count = readLe16(data + pos + SECTION_COUNT);
      pos += SECTION_HEADER_BYTES;
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t posting = pos;
        const std::size_t length = data[posting + POSTING_LENGTH];
        const std::uint32_t lineOffset = readLe32(data + posting + POSTING_LINE_OFFSET);
        pos += POSTING_HEADER_BYTES + length;
        if (!isRecordStart(lineOffset)) {
          return badAt(posting + POSTING_LINE_OFFSET,
                       "line offset " + number(lineOffset) + " is not the start of a line record");
        }
        if (depth == WalkDepth::STRUCTURE) continue;
        const std::string_view text = lineText(lineOffset);
        if (text.size() > SHORT_LINE_BYTES) {
          longLinePostings.push_back({lineOffset, static_cast<std::uint32_t>(posting)});
        } else if (!lineHoldsWord(text, bytesAt(data, posting + POSTING_WORD, length))) {
          return badAt(posting + POSTING_LINE_OFFSET, "line record at " + number(lineOffset) +
                                                          " does not hold the posting's word");
        }
      }
    }
  }

  // The postings gathered, line by line, each line cut into its words
  // once. Every posting gathered lies before a fault checkPostingLines
  // found.
  void checkLongLines() {
    std::sort(longLinePostings.begin(), longLinePostings.end());
    std::vector<std::string_view> words;
    std::vector<std::string_view> runs;  // longer than a word: cut runs
    for (std::size_t k = 0; k < longLinePostings.size();) {
      const std::uint32_t lineOffset = longLinePostings[k].line;
      const std::string_view text = lineText(lineOffset);
      words.clear();
      runs.clear();
      // A run is cut into pieces of at least MAX_WORD_BYTES - 3 bytes (the
      // last aside): no more postings than that can lie inside one.
      std::size_t cutPieces = 0;
      for (std::size_t start = 0;;) {
        const std::size_t slash = text.find('/', start);
        const std::string_view segment =
            text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (isCutRun(segment.size())) {
          runs.push_back(segment);
          cutPieces += segment.size() / (MAX_WORD_BYTES - 3) + 1;
        } else if (!segment.empty()) {
          words.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
      }
      std::sort(words.begin(), words.end());
      std::size_t inRuns = 0;
      // A line's postings stand in file order: its first fault is the one.
      for (; k < longLinePostings.size() && longLinePostings[k].line == lineOffset; ++k) {
        const std::uint32_t posting = longLinePostings[k].posting;
        const std::string_view word =
            bytesAt(data, posting + POSTING_WORD, data[posting + POSTING_LENGTH]);
        if (std::binary_search(words.begin(), words.end(), word)) continue;
        if (!std::any_of(runs.begin(), runs.end(),
                         [&](std::string_view run) { return holdsBytes(run, word); })) {
          badAt(posting + POSTING_LINE_OFFSET,
                "line record at " + number(lineOffset) + " does not hold the posting's word");
        } else if (++inRuns > cutPieces) {
          badAt(posting + POSTING_LINE_OFFSET, "line record at " + number(lineOffset) +
                                                   " holds fewer words than the postings at it");
        } else {
          continue;
        }
        while (k < longLinePostings.size() && longLinePostings[k].line == lineOffset) ++k;
        break;
      }
    }
  }

  const unsigned char* const data;
  const std::size_t size;
  ParsedDictionary* const parsed;
  const WalkDepth depth;
  WalkResult result;
  std::size_t end = 0;  // of the content
  std::size_t prefixes = 0;
  std::uint64_t firstSection = 0;
  std::vector<std::uint64_t> recordStarts;
  std::vector<LongLinePosting> longLinePostings;
  std::uint64_t badPosting = 0;
  std::string badWhat;
};

}  // namespace

WalkResult walkDictionary(const unsigned char* data, std::size_t size, ParsedDictionary* parsed,
                          WalkDepth depth) {
  if (parsed != nullptr) *parsed = ParsedDictionary{};
  return Walk(data, size, parsed, depth).run();
}

}  // namespace synodict
