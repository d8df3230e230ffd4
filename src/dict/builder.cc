// builder.cc: prepareDictionary and writeDictionary.
//
// Two linear scans of the text replace a rescan per prefix: the first
// counts and checks the words and measures the lines (which fixes every line
// offset), the second drops each posting straight into its section, whose
// place the first has already fixed. Every limit is checked before anything
// is written, so a failed build never touches the file. The line records
// are then copied from the checked text, which needs no scanner any more.
#include "dict/builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "dict/fdio.h"
#include "scan/scanner.h"

namespace synodict {
namespace {

// Entry number + 1 for every possible two-byte prefix; 0 means no entry yet.
// Finding a word's entry is then one load, where a search of the entries in
// order would cost up to 6,000 comparisons a word.
using PrefixSlots = std::vector<std::uint16_t>;

// Bytes of the line text[start, end) once its CRs are gone.
std::size_t lineBytesWithoutCr(const unsigned char* start, const unsigned char* end) {
  std::size_t crs = 0;
  for (const unsigned char* p = start;
       (p = static_cast<const unsigned char*>(
            std::memchr(p, '\r', static_cast<std::size_t>(end - p)))) != nullptr;
       ++p) {
    ++crs;
  }
  return static_cast<std::size_t>(end - start) - crs;
}

// The first occurrence of a prefix: its entry is made. Kept out of line so
// that countWord, run for every word, stays small.
[[gnu::noinline]] Status addEntry(unsigned char first, unsigned char second, std::uint16_t& slot,
                                  std::vector<PrefixEntry>& entries) {
  if (entries.size() == MAX_PREFIXES) return DICT_ERR_TOO_MANY_PREFIXES;
  entries.push_back(PrefixEntry{{first, second}, 0, 0});
  slot = static_cast<std::uint16_t>(entries.size());
  return DICT_OK;
}

// One word's share of the first pass: its prefix's entry counts it. `lines`
// is the line counter as it stands once the word has been scanned.
inline Status countWord(const unsigned char* word, std::size_t length, std::uint32_t lines,
                        PrefixSlots& slots, std::vector<PrefixEntry>& entries) {
  // For a one-byte word the NUL after it is the second byte of its prefix.
  const unsigned char second = length > 1 ? word[1] : 0;
  std::uint16_t& slot = slots[prefixKey(word[0], second)];
  if (slot == 0) {
    const Status added = addEntry(word[0], second, slot, entries);
    if (added != DICT_OK) return added;
  }
  PrefixEntry& entry = entries[slot - 1];
  if (entry.count == MAX_SECTION_POSTINGS) return DICT_ERR_TOO_MANY_WORDS;
  ++entry.count;
  entry.totalLength += length;
  if (lines > MAX_LINES) return DICT_ERR_TOO_MANY_LINES;
  return DICT_OK;
}

// memcpy for a word of 1 to 100 bytes. Most words are a few bytes long,
// where a call of the general memcpy costs more than the copy; two
// overlapping fixed-size moves never touch a byte past `length`.
inline void copyWord(unsigned char* to, const unsigned char* from, std::size_t length) {
  if (length >= 8 && length <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + length - 8, from + length - 8, 8);
  } else if (length >= 4 && length < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + length - 4, from + length - 4, 4);
  } else if (length < 4) {
    to[0] = from[0];
    to[length / 2] = from[length / 2];
    to[length - 1] = from[length - 1];
  } else {
    std::memcpy(to, from, length);
  }
}

// The bytes from p up to the first one below '0'. In a checked text only
// "/", LF, CR and the NUL after the text are below it, so these are the
// bytes of the word at p when it holds no CR. Eight bytes are tested at a
// time: a branch per byte would be mispredicted at every word's end.
std::size_t bytesBeforeSeparator(const unsigned char* p, const unsigned char* end) {
  std::size_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    while (end - (p + n) >= 8) {
      std::uint64_t bytes;
      std::memcpy(&bytes, p + n, sizeof bytes);
      // The lowest flagged byte is exactly the first one below '0'; a
      // borrow can only flag bytes after it.
      const std::uint64_t below = (bytes - '0' * ONES) & ~bytes & (0x80 * ONES);
      if (below != 0) return n + static_cast<std::size_t>(std::countr_zero(below)) / 8;
      n += 8;
    }
  }
  while (p[n] >= '0') ++n;
  return n;
}

std::uint32_t cappedLineBytes(std::size_t bytes) {
  // Longer lines are refused later, in line order; the cap only keeps the
  // count in range until then.
  return static_cast<std::uint32_t>(bytes > MAX_LINE_BYTES ? MAX_LINE_BYTES + 1 : bytes);
}

// Counts the words of every prefix and, line by line, the bytes each line
// record will hold; the lengths go to lineBytes, one per line. A plain line
// is split in one go; any other goes word by word through scanWord, which
// finds its fault, if it has one, exactly where it lies.
Status countWords(ScanState& scan, PrefixSlots& slots, std::vector<PrefixEntry>& entries,
                  std::vector<std::uint32_t>& lineBytes) {
  PlainLine plain;
  WordToken token;
  while (!atEnd(scan)) {
    const std::uint32_t line = scan.lineCounter;
    if (splitPlainLine(scan, plain)) {
      for (std::size_t i = 0; i < plain.wordCount; ++i) {
        // The last word's scan would pass the line end.
        const std::uint32_t lines = i + 1 == plain.wordCount ? line + 1 : line;
        const Status status =
            countWord(scan.cursor + plain.wordStart[i], plain.wordLength[i], lines, slots, entries);
        if (status != DICT_OK) {
          scan.lineCounter = status == DICT_ERR_TOO_MANY_LINES ? MAX_LINES : lines;
          return status;
        }
      }
      scan.lineCounter = line + 1;
      scan.cursor = plain.next;
      lineBytes.push_back(cappedLineBytes(plain.textBytes));
      continue;
    }
    const unsigned char* const lineStart = scan.cursor;
    while (scan.lineCounter == line) {
      if (scanWord(scan, token) != DICT_OK || token.length == 0) {
        return DICT_ERR_BAD_SOURCE;
      }
      const Status status = countWord(token.text, token.length, scan.lineCounter, slots, entries);
      if (status != DICT_OK) {
        if (status == DICT_ERR_TOO_MANY_LINES) scan.lineCounter = MAX_LINES;
        return status;
      }
    }
    // A word scan passes at most one line end: its LF, just before the
    // cursor, or the end of the text.
    const unsigned char* lineEnd = scan.cursor[-1] == '\n' ? scan.cursor - 1 : scan.cursor;
    lineBytes.push_back(cappedLineBytes(lineBytesWithoutCr(lineStart, lineEnd)));
  }
  return DICT_OK;
}

// Turns line lengths into line record offsets, in place.
Status placeLines(std::uint64_t firstLine, std::vector<std::uint32_t>& lines,
                  std::uint32_t* failedLine) {
  std::uint64_t offset = firstLine;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    const std::uint32_t lineBytes = lines[line];
    *failedLine = static_cast<std::uint32_t>(line);
    if (lineBytes > MAX_LINE_BYTES) return DICT_ERR_LINE_TOO_LONG;
    if (offset > MAX_FILE_BYTES) return DICT_ERR_TOO_LARGE;
    lines[line] = static_cast<std::uint32_t>(offset);
    offset += LINE_HEADER_BYTES + lineBytes;
  }
  return offset > MAX_FILE_BYTES ? DICT_ERR_TOO_LARGE : DICT_OK;
}

void fillSections(const unsigned char* text, std::size_t length, const PrefixSlots& slots,
                  DictionaryPlan& plan) {
  // Where the next posting of each entry goes, relative to the first section.
  std::vector<std::size_t> next(plan.entries.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const PrefixEntry& entry = plan.entries[i];
    writeLe16(&plan.sections[at], static_cast<std::uint16_t>(entry.count));
    next[i] = at + SECTION_HEADER_BYTES;
    at += sectionBytes(entry.count, entry.totalLength);
  }
  const auto place = [&](const unsigned char* word, std::size_t wordLength, std::uint32_t line) {
    const unsigned char second = wordLength > 1 ? word[1] : 0;
    std::size_t& at = next[slots[prefixKey(word[0], second)] - 1];
    unsigned char* p = &plan.sections[at];
    *p++ = static_cast<unsigned char>(wordLength);
    p = writeLe32(p, plan.lineOffsets[line]);
    copyWord(p, word, wordLength);
    at += POSTING_HEADER_BYTES + wordLength;
  };
  // The first pass has checked the text, so a word is whatever lies before
  // the next "/", LF or CR; only a word with a CR inside or a run the
  // scanner cuts needs the scanner.
  const unsigned char* p = text;
  const unsigned char* const end = text + length;
  std::uint32_t line = 0;
  WordToken token;
  while (p < end) {
    const std::size_t run = bytesBeforeSeparator(p, end);
    const unsigned char* const separator = p + run;
    if (run > 0 && run <= MAX_WORD_BYTES) {
      if (*separator == '/' || separator == end) {
        place(p, run, line);
        p = separator == end ? end : separator + 1;
        continue;
      }
      if (*separator == '\n') {
        place(p, run, line++);
        p = separator + 1;
        continue;
      }
      if (separator[1] == '\n' || separator + 1 == end) {  // a CR that ends the line
        place(p, run, line++);
        p = separator + 1 == end ? end : separator + 2;
        continue;
      }
    }
    ScanState scan{p, end, line};
    scanWord(scan, token);
    place(token.text, token.length, token.line);
    p = scan.cursor;
    line = scan.lineCounter;
  }
}

}  // namespace

Status prepareDictionary(const unsigned char* text, std::size_t length, const BuildRules& rules,
                         DictionaryPlan& plan, FaultSink* /*faults*/, std::uint32_t* lineCounter) {
  plan = DictionaryPlan{};
  plan.rules = rules;
  plan.text = text;
  plan.textLength = length;
  *lineCounter = 0;

  PrefixSlots slots(0x10000, 0);
  plan.entries.reserve(MAX_PREFIXES);
  ScanState scan = startScan(text, length);
  const Status counted = countWords(scan, slots, plan.entries, plan.lineOffsets);
  *lineCounter = scan.lineCounter;
  if (counted != DICT_OK) return counted;

  std::uint64_t firstLine = indexEnd(plan.entries.size());
  for (const PrefixEntry& entry : plan.entries) {
    firstLine += sectionBytes(entry.count, entry.totalLength);
  }
  if (firstLine > MAX_FILE_BYTES) return DICT_ERR_TOO_LARGE;

  std::uint32_t failedLine = 0;
  const Status placed = placeLines(firstLine, plan.lineOffsets, &failedLine);
  if (placed != DICT_OK) {
    *lineCounter = failedLine;
    return placed;
  }

  plan.sections.resize(firstLine - indexEnd(plan.entries.size()));
  fillSections(text, length, slots, plan);
  plan.writeBuffer.resize(std::max<std::size_t>(MAX_INDEX_BYTES, 64 * 1024) + LINE_HEADER_BYTES +
                          MAX_LINE_BYTES);
  return DICT_OK;
}

Status writeDictionary(DictionaryPlan& plan, int fd) {
  // Header and index, then the sections, then the line records through one
  // buffer: a handful of large writes instead of one per field.
  std::vector<unsigned char>& buffer = plan.writeBuffer;
  unsigned char* p = writeLe16(buffer.data(), static_cast<std::uint16_t>(plan.entries.size()));
  std::uint64_t sectionOffset = indexEnd(plan.entries.size());
  for (const PrefixEntry& entry : plan.entries) {
    *p++ = entry.prefix[0];
    *p++ = entry.prefix[1];
    p = writeLe32(p, static_cast<std::uint32_t>(sectionOffset));
    sectionOffset += sectionBytes(entry.count, entry.totalLength);
  }
  std::uint64_t offset = 0;
  const auto flush = [&](std::size_t n) {
    const bool ok = writeAll(fd, buffer.data(), n, offset);
    offset += n;
    return ok;
  };
  if (!flush(static_cast<std::size_t>(p - buffer.data()))) {
    return DICT_ERR_WRITE;
  }
  if (!writeAll(fd, plan.sections.data(), plan.sections.size(), offset)) {
    return DICT_ERR_WRITE;
  }
  offset += plan.sections.size();

  // prepareDictionary has checked every byte, so a line is what lies
  // before its LF, and its record is that without the CRs.
  const std::size_t flushAt = buffer.size() - LINE_HEADER_BYTES - MAX_LINE_BYTES;
  std::size_t used = 0;
  const unsigned char* in = plan.text;
  const unsigned char* const end = plan.text + plan.textLength;
  while (in < end) {
    const auto* lf = static_cast<const unsigned char*>(
        std::memchr(in, '\n', static_cast<std::size_t>(end - in)));
    const unsigned char* lineEnd = lf != nullptr ? lf : end;
    unsigned char* const record = buffer.data() + used;
    unsigned char* out = record + LINE_HEADER_BYTES;
    while (in < lineEnd) {
      const auto* cr = static_cast<const unsigned char*>(
          std::memchr(in, '\r', static_cast<std::size_t>(lineEnd - in)));
      const unsigned char* runEnd = cr != nullptr ? cr : lineEnd;
      std::memcpy(out, in, static_cast<std::size_t>(runEnd - in));
      out += runEnd - in;
      in = cr != nullptr ? cr + 1 : lineEnd;
    }
    in = lf != nullptr ? lf + 1 : end;
    const std::size_t lineBytes = static_cast<std::size_t>(out - record) - LINE_HEADER_BYTES;
    writeLe16(record, static_cast<std::uint16_t>(lineBytes));
    used += LINE_HEADER_BYTES + lineBytes;
    if (used >= flushAt) {
      if (!flush(used)) return DICT_ERR_WRITE;
      used = 0;
    }
  }
  if (used > 0 && !flush(used)) return DICT_ERR_WRITE;
  return DICT_OK;
}

}  // namespace synodict
