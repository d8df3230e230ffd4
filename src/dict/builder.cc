// builder.cc: prepareDictionary and writeDictionary.
//
// Two linear scans of the text replace a rescan per prefix: the first
// checks the lines, counts their words and measures them (which fixes every
// line offset), the second drops each posting straight into its section,
// whose place the first has already fixed. Every limit is checked before
// anything is written, so a failed build never touches the file. The line
// records are then copied from the checked text, which needs no scanner any
// more. Lines left out stand as holes between the spans of the text that
// both later passes walk; a build that leaves nothing out has one span.
#include "dict/builder.h"

// The hash is inlined, its state on the stack (the writer allocates
// nothing): through the shared library every update of the trailer's hash
// would be a call, and a build hashes every byte it writes.
#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "dict/trailer.h"
#include "scan/byte_masks.h"
#include "scan/line_checks.h"
#include "scan/scanner.h"

namespace synodict {
namespace {

// The first pass's count of the words of each possible two-byte prefix and
// their bytes, by prefix: a word's tally is one load, where a search of the
// entries would cost up to 6,000 comparisons a word, and a table of entry
// numbers a second load that waits for the first. The bytes of one prefix
// fit 32 bits: at most 65,535 words of at most 100 bytes.
struct PrefixTally {
  std::uint32_t count;
  std::uint32_t bytes;
};
using PrefixTallies = std::vector<PrefixTally>;

// Line records are gathered into writes of at least this many bytes. Each
// write call costs the file system its own locking and time stamps: in
// blocks of 64 KiB those took a fifth more than one write of the file,
// in blocks of 256 KiB a few percent. The buffer stays smaller than the
// table the sections are filled with, so the peak of a build is not here.
constexpr std::size_t WRITE_BLOCK_BYTES = 256 * 1024;

// Whether a build stores its lines rewritten rather than as the source
// holds them: phrases are trimmed, folded words are not the source's.
bool rewrites(const BuildRules& rules) {
  return rules.bytes == ByteRules::UTF8_PHRASES || rules.folded || rules.folder != nullptr;
}

// A file with an answer index records it in a trailer of version 2.
std::uint16_t trailerVersionOf(const BuildRules& rules) {
  return rules.indexer != nullptr ? 2 : trailerVersionFor(rules.bytes, rules.folded);
}

std::size_t trailerBytesFor(const BuildRules& rules) {
  if (!rules.trailer) return 0;
  return trailerVersionOf(rules) >= 2 ? TRAILER_V2_BYTES : TRAILER_BYTES;
}

// The first occurrence of a prefix: its entry is made, its figures filled
// in from the tallies after the pass. Kept out of line so that countWord,
// run for every word, stays small.
[[gnu::noinline]] Status addEntry(std::uint16_t prefix, std::vector<PrefixEntry>& entries,
                                  std::size_t maxPrefixes) {
  if (entries.size() == maxPrefixes) return DICT_ERR_TOO_MANY_PREFIXES;
  entries.push_back(PrefixEntry{
      {static_cast<unsigned char>(prefix & 0xFF), static_cast<unsigned char>(prefix >> 8)}, 0, 0});
  return DICT_OK;
}

// One word's share of the first pass: its prefix's tally counts it.
inline Status countWord(const unsigned char* word, std::size_t length, PrefixTallies& tallies,
                        std::vector<PrefixEntry>& entries, std::size_t maxPrefixes) {
  const std::uint16_t prefix = prefixOfWord(word, length);
  PrefixTally& tally = tallies[prefix];
  if (tally.count == 0) {
    const Status added = addEntry(prefix, entries, maxPrefixes);
    if (added != DICT_OK) return added;
  }
  if (tally.count == MAX_SECTION_POSTINGS) return DICT_ERR_TOO_MANY_WORDS;
  ++tally.count;
  tally.bytes += static_cast<std::uint32_t>(length);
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

// The bytes from p up to the first "/" or LF, which ends every word of a
// stored line (the last one in an LF), eight bytes at a time.
std::size_t bytesBeforeSlashOrLf(const unsigned char* p, const unsigned char* end) {
  std::size_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGH = 0x80 * ONES;
    while (end - (p + n) >= 8) {
      std::uint64_t bytes;
      std::memcpy(&bytes, p + n, sizeof bytes);
      // A byte is zero where it was the one sought; the lowest flagged
      // byte of each test is exact.
      const std::uint64_t slash = bytes ^ ('/' * ONES);
      const std::uint64_t lf = bytes ^ ('\n' * ONES);
      const std::uint64_t found = ((slash - ONES) & ~slash & HIGH) | ((lf - ONES) & ~lf & HIGH);
      if (found != 0) return n + static_cast<std::size_t>(std::countr_zero(found)) / 8;
      n += 8;
    }
  }
  while (p[n] != '/' && p[n] != '\n') ++n;
  return n;
}

// The first pass: checks every line, counts the words of the lines kept
// and measures their records, and reports faults in line order. A line
// with a fault of its own becomes a hole whether or not lines are skipped,
// so that the limits of the rest are still counted and reported; once a
// limit has failed the build, only the faults of lines are looked for.
struct CountPass {
  const unsigned char* text;  // the whole source, for fault offsets
  const BuildRules& rules;
  PrefixTallies& tallies;
  std::vector<PrefixEntry>& entries;
  std::vector<std::uint32_t>& lineBytes;  // one per line kept
  std::vector<std::uint8_t>& lineTails;   // one per line kept
  std::vector<TextSpan>& holes;
  FaultSink* sink;
  // Where the lines kept go as they are stored, when the build rewrites
  // them; null when the records are the source's bytes.
  std::vector<unsigned char>* stored;
  ScanState scan;
  std::size_t maxPrefixes;
  std::uint64_t maxFileBytes;  // room left for the trailer
  std::uint64_t sourceLines = 0;
  std::uint64_t badWordsSkipped = 0;
  std::uint64_t postingBytes = 0;     // headers and words of every posting so far
  std::uint64_t lineRecordBytes = 0;  // every line record so far
  Status status = DICT_OK;
  std::uint32_t counterAtFault = 0;
  bool counting = true;

  // The words of the line being stored: where each stands in `stored`, and
  // in the source, for its faults.
  struct StoredWord {
    std::size_t at;
    std::size_t length;
    const unsigned char* source;
  };
  std::vector<StoredWord> lineWords{};
  std::size_t lineOut = 0;  // where the line being stored starts

  void report(const Fault& fault) {
    if (sink == nullptr) return;
    if (sink->count < sink->capacity) {
      sink->store(sink->count, fault);
      ++sink->count;
    }
    ++sink->total;
  }

  void fail(Status failed, std::uint32_t counter) {
    if (status != DICT_OK) return;
    status = failed;
    counterAtFault = counter;
  }

  void limit(std::uint16_t kind, Status failed, const unsigned char* lineStart,
             const unsigned char* at, const std::string& description, std::uint32_t counter) {
    Fault fault;
    describeLimitFault(kind, failed, text, lineStart, at, sourceLines + 1, rules.bytes,
                       description.c_str(), fault);
    report(fault);
    fail(failed, counter);
    counting = false;
  }

  void wordLimit(Status failed, const unsigned char* lineStart, const unsigned char* word,
                 std::uint32_t counter) {
    while (*word == '\r') ++word;
    if (failed == DICT_ERR_TOO_MANY_PREFIXES) {
      limit(FAULT_TOO_MANY_PREFIXES, failed, lineStart, word,
            "word brings prefix number " + groupedCount(maxPrefixes + 1) + " (at most " +
                groupedCount(maxPrefixes) + ")",
            counter);
    } else {
      limit(FAULT_TOO_MANY_WORDS, failed, lineStart, word,
            "word is the " + groupedCount(MAX_SECTION_POSTINGS + 1) +
                "th with its prefix (at most " + groupedCount(MAX_SECTION_POSTINGS) + ")",
            counter);
    }
  }

  // A line whose words are counted is kept: its record is measured, and
  // the limits of lines and of the file's size are checked. `tail` is what
  // the writer skips after the record's text (plan.lineTails).
  void keepLine(const unsigned char* lineStart, std::size_t textBytes, std::uint8_t tail,
                std::uint32_t counter) {
    lineBytes.push_back(static_cast<std::uint32_t>(textBytes));
    lineTails.push_back(tail);
    lineRecordBytes += LINE_HEADER_BYTES + textBytes;
    if (!rules.extendedLimits && lineBytes.size() > MAX_LINES) {
      tooManyLines(lineStart);
      return;
    }
    const std::uint64_t fileBytes = HEADER_BYTES +
                                    (INDEX_ENTRY_BYTES + SECTION_HEADER_BYTES) * entries.size() +
                                    postingBytes + lineRecordBytes;
    if (fileBytes > maxFileBytes) tooLarge(lineStart, counter);
  }

  // The limits keepLine checks, out of line: it runs for every line.
  [[gnu::noinline]] void tooManyLines(const unsigned char* lineStart) {
    limit(
        FAULT_TOO_MANY_LINES, DICT_ERR_TOO_MANY_LINES, lineStart, lineStart,
        "line " + groupedCount(MAX_LINES + 1) + " of at most " + groupedCount(MAX_LINES) + " lines",
        MAX_LINES);
  }

  [[gnu::noinline]] void tooLarge(const unsigned char* lineStart, std::uint32_t counter) {
    limit(FAULT_TOO_LARGE, DICT_ERR_TOO_LARGE, lineStart, lineStart,
          "dictionary passes 4 GiB with this line", counter);
  }

  // Bad lines next to each other make one hole, so that a source of bad
  // lines costs no memory per line.
  void leaveOut(const unsigned char* lineStart, const unsigned char* next) {
    const auto start = static_cast<std::size_t>(lineStart - text);
    const auto end = static_cast<std::size_t>(next - text);
    if (!holes.empty() && holes.back().end == start) {
      holes.back().end = end;
    } else {
      holes.push_back(TextSpan{start, end});
    }
  }

  // The words of a line that checkLine has found fault-free, word by word.
  void countLineWords(const unsigned char* lineStart, const LineCheck& check) {
    ScanState words = scan;
    const std::uint32_t line = words.lineCounter;
    WordToken token;
    std::uint64_t bytes = 0;
    while (words.lineCounter == line) {
      const unsigned char* const word = words.cursor;
      scanWord(words, token);
      const Status counted = countWord(token.text, token.length, tallies, entries, maxPrefixes);
      if (counted != DICT_OK) {
        wordLimit(counted, lineStart, word, words.lineCounter);
        return;
      }
      bytes += POSTING_HEADER_BYTES + token.length;
    }
    postingBytes += bytes;
    keepLine(lineStart, check.textBytes, sourceTail(lineStart, check.textBytes, check.next), line);
  }

  // The tail of a line that checkLine has passed: its CRs may stand
  // anywhere, and its record is contiguous only when all of them follow
  // its text.
  static std::uint8_t sourceTail(const unsigned char* lineStart, std::size_t textBytes,
                                 const unsigned char* next) {
    const auto tail = static_cast<std::size_t>(next - lineStart) - textBytes;
    if (tail >= LINE_TAIL_IRREGULAR || std::memchr(lineStart, '\r', textBytes) != nullptr) {
      return LINE_TAIL_IRREGULAR;
    }
    return static_cast<std::uint8_t>(tail);
  }

  // The end of a line's text: its LF, or the end of the source.
  static const unsigned char* lineEndOf(const unsigned char* lineStart, const unsigned char* next) {
    return next > lineStart && next[-1] == '\n' ? next - 1 : next;
  }

  // A line the byte rules pass may still hold a character the named
  // encoding does not have, which no reader could convert: a fault of the
  // line, as a bad byte is.
  bool foreign(const unsigned char* lineStart, const unsigned char* lineEnd,
               const unsigned char* next, std::uint32_t counter) {
    return rules.encodingCheck != nullptr && foreignCharacter(lineStart, lineEnd, next, counter);
  }

  [[gnu::noinline]] bool foreignCharacter(const unsigned char* lineStart,
                                          const unsigned char* lineEnd, const unsigned char* next,
                                          std::uint32_t counter) {
    const unsigned char* at = rules.encodingCheck->firstForeign(lineStart, lineEnd);
    if (at == nullptr) return false;
    const unsigned char* charStart = at;
    columnOf(lineStart, at, rules.bytes, &charStart);
    std::size_t bytes = characterBytes(charStart, rules.bytes);
    if (bytes == 0) bytes = 1;
    std::string hex;
    for (std::size_t i = 0; i < bytes; ++i) {
      static constexpr char DIGITS[] = "0123456789ABCDEF";
      hex += DIGITS[charStart[i] >> 4];
      hex += DIGITS[charStart[i] & 0xF];
    }
    Fault fault;
    describeLimitFault(FAULT_NOT_IN_ENCODING, DICT_ERR_BAD_SOURCE, text, lineStart, charStart,
                       sourceLines + 1, rules.bytes,
                       ("character 0x" + hex + " is not in " + rules.encodingName).c_str(), fault);
    report(fault);
    if (!rules.skipBadLines && !rules.skipBadWords) fail(DICT_ERR_BAD_SOURCE, counter);
    leaveOut(lineStart, next);
    return true;
  }

  // A fault that the rewriting of a line finds: the line is left out.
  void rewriteFault(std::uint16_t kind, Status failed, const unsigned char* lineStart,
                    const unsigned char* at, const std::string& description,
                    std::uint32_t counter) {
    Fault fault;
    describeLimitFault(kind, failed, text, lineStart, at, sourceLines + 1, rules.bytes,
                       description.c_str(), fault);
    report(fault);
    if (!rules.skipBadLines && !rules.skipBadWords) fail(failed, counter);
    stored->resize(lineOut);
  }

  void beginStoredLine() {
    lineWords.clear();
    lineOut = stored->size();
  }

  // Appends one word of a line to `stored`, folded when the build folds;
  // false, with the fault reported, when it folds too long.
  bool storeWord(const unsigned char* lineStart, const unsigned char* source,
                 const unsigned char* word, std::size_t length, std::uint32_t counter) {
    unsigned char folded[MAX_WORD_BYTES];
    if (rules.folder != nullptr) {
      const std::size_t bytes = rules.folder->fold(word, length, folded);
      if (bytes > MAX_WORD_BYTES && rules.skipBadWords) {
        Fault fault;
        describeLimitFault(FAULT_FOLDS_TOO_LONG, DICT_ERR_BAD_SOURCE, text, lineStart, source,
                           sourceLines + 1, rules.bytes,
                           ("word folds to " + groupedCount(bytes) + " bytes, longer than " +
                            groupedCount(MAX_WORD_BYTES))
                               .c_str(),
                           fault);
        report(fault);
        ++badWordsSkipped;
        return true;
      }
      if (bytes > MAX_WORD_BYTES) {
        rewriteFault(FAULT_FOLDS_TOO_LONG, DICT_ERR_BAD_SOURCE, lineStart, source,
                     "word folds to " + groupedCount(bytes) + " bytes, longer than " +
                         groupedCount(MAX_WORD_BYTES),
                     counter);
        return false;
      }
      word = folded;
      length = bytes;
    }
    if (!lineWords.empty()) stored->push_back('/');
    lineWords.push_back(StoredWord{stored->size(), length, source});
    stored->insert(stored->end(), word, word + length);
    return true;
  }

  // The line's words are in `stored`: it is measured and counted as the
  // source's own lines are.
  void finishStoredLine(const unsigned char* lineStart, std::uint32_t line) {
    const std::size_t bytes = stored->size() - lineOut;
    if (bytes > MAX_LINE_BYTES) {
      const StoredWord* passing = &lineWords.back();
      for (const StoredWord& word : lineWords) {
        if (word.at + word.length - lineOut > MAX_LINE_BYTES) {
          passing = &word;
          break;
        }
      }
      rewriteFault(FAULT_LINE_TOO_LONG, DICT_ERR_LINE_TOO_LONG, lineStart, passing->source,
                   "line of " + groupedCount(bytes) + " bytes is longer than " +
                       groupedCount(MAX_LINE_BYTES),
                   line);
      return;
    }
    stored->push_back('\n');
    std::uint64_t postings = 0;
    for (std::size_t i = 0; i < lineWords.size(); ++i) {
      const StoredWord& word = lineWords[i];
      const Status counted =
          countWord(stored->data() + word.at, word.length, tallies, entries, maxPrefixes);
      if (counted != DICT_OK) {
        // The last word's scan would pass the line end.
        wordLimit(counted, lineStart, word.source, i + 1 == lineWords.size() ? line + 1 : line);
        return;
      }
      postings += POSTING_HEADER_BYTES + word.length;
    }
    postingBytes += postings;
    keepLine(lineStart, bytes, 1, line);
  }

  void storePlainLine(const unsigned char* lineStart, const PlainLine& plain, std::uint32_t line) {
    if (rules.folder == nullptr) {
      // A plain line is its own normalised form: stored as it stands, its
      // words counted where they stand in the source.
      for (std::size_t i = 0; i < plain.wordCount; ++i) {
        const Status counted = countWord(lineStart + plain.wordStart[i], plain.wordLength[i],
                                         tallies, entries, maxPrefixes);
        if (counted != DICT_OK) {
          wordLimit(counted, lineStart, lineStart + plain.wordStart[i],
                    i + 1 == plain.wordCount ? line + 1 : line);
          return;
        }
      }
      stored->insert(stored->end(), lineStart, lineStart + plain.textBytes);
      stored->push_back('\n');
      postingBytes +=
          POSTING_HEADER_BYTES * plain.wordCount + plain.textBytes - (plain.wordCount - 1);
      keepLine(lineStart, plain.textBytes, 1, line);
      return;
    }
    beginStoredLine();
    for (std::size_t i = 0; i < plain.wordCount; ++i) {
      const unsigned char* const word = lineStart + plain.wordStart[i];
      if (!storeWord(lineStart, word, word, plain.wordLength[i], line)) return;
    }
    finishStoredLine(lineStart, line);
  }

  // The words of a line that checkLine has found fault-free, as scanWord
  // reads them (trimmed, under the phrase rules).
  void storeLineWords(const unsigned char* lineStart) {
    ScanState words = scan;
    const std::uint32_t line = words.lineCounter;
    WordToken token;
    beginStoredLine();
    while (words.lineCounter == line) {
      const unsigned char* at = words.cursor;
      scanWord(words, token);
      if (token.start != nullptr) at = token.start;
      while (*at == '\r') ++at;
      if (!storeWord(lineStart, at, token.text, token.length, line)) return;
    }
    finishStoredLine(lineStart, line);
  }

  // A line that is not plain, word by word: each bad one is reported and
  // left out, the others kept; a line left without a word is skipped, a
  // blank one silently.
  void storeGoodWords(const unsigned char* lineStart) {
    const std::uint32_t line = scan.lineCounter;
    ScanState words = scan;
    WordCheck check;
    beginStoredLine();
    bool blank = true;
    for (;;) {
      const bool good = checkWord(words, text, lineStart, sourceLines + 1, check);
      if (good) {
        blank = false;
        if (!storeWord(lineStart, check.token.start, check.token.text, check.token.length, line)) {
          return;
        }
      } else {
        const bool onlySpaces = check.fault.kind == FAULT_EMPTY_WORD && check.endsLine &&
                                words.cursor == lineStart && blank;
        if (!onlySpaces) {
          report(check.fault);
          ++badWordsSkipped;
        }
      }
      words.cursor = check.next;
      if (check.endsLine) break;
    }
    if (lineWords.empty()) {
      stored->resize(lineOut);
      return;
    }
    finishStoredLine(lineStart, line);
  }

  // The end of the line at lineStart: its LF, or the end of the source.
  const unsigned char* lineEndFrom(const unsigned char* lineStart) const {
    const auto* lf = static_cast<const unsigned char*>(
        std::memchr(lineStart, '\n', static_cast<std::size_t>(scan.end - lineStart)));
    return lf != nullptr ? lf : scan.end;
  }

  // A plain line is split in one go; any other goes through checkLine,
  // which finds its fault, if it has one, exactly where scanWord would.
  void run() {
    PlainLine plain;
    LineCheck check;
    while (!atEnd(scan)) {
      const unsigned char* const lineStart = scan.cursor;
      const std::uint32_t line = scan.lineCounter;
      if (splitPlainLine(scan, plain)) {
        if (stored != nullptr) {
          if (!foreign(lineStart, lineStart + plain.textBytes, plain.next, line) && counting) {
            storePlainLine(lineStart, plain, line);
          }
        } else if (!foreign(lineStart, lineStart + plain.textBytes, plain.next, line) && counting) {
          for (std::size_t i = 0; i < plain.wordCount; ++i) {
            const Status counted = countWord(lineStart + plain.wordStart[i], plain.wordLength[i],
                                             tallies, entries, maxPrefixes);
            if (counted != DICT_OK) {
              // The last word's scan would pass the line end.
              wordLimit(counted, lineStart, lineStart + plain.wordStart[i],
                        i + 1 == plain.wordCount ? line + 1 : line);
              break;
            }
          }
          if (counting) {
            // Words of a plain line stand between single "/"s.
            postingBytes +=
                POSTING_HEADER_BYTES * plain.wordCount + plain.textBytes - (plain.wordCount - 1);
            keepLine(lineStart, plain.textBytes,
                     static_cast<std::uint8_t>(plain.next - lineStart - plain.textBytes), line);
          }
        }
        scan.cursor = plain.next;
      } else if (rules.skipBadWords) {
        const unsigned char* const lineEnd = lineEndFrom(lineStart);
        const unsigned char* const next = lineEnd == scan.end ? lineEnd : lineEnd + 1;
        if (!foreign(lineStart, lineEnd, next, line) && counting) storeGoodWords(lineStart);
        scan.cursor = next;
      } else {
        checkLine(scan, text, sourceLines + 1, check);
        if (check.faulty) {
          if (!(check.blank && rules.skipBadLines)) {
            report(check.fault);
            if (!rules.skipBadLines) fail(check.fault.status, check.counterAtFault);
          }
          leaveOut(lineStart, check.next);
        } else if (!foreign(lineStart, lineEndOf(lineStart, check.next), check.next, line) &&
                   counting) {
          if (stored != nullptr) {
            storeLineWords(lineStart);
          } else {
            countLineWords(lineStart, check);
          }
        }
        scan.cursor = check.next;
      }
      scan.lineCounter = line + 1;
      ++sourceLines;
    }
  }
};

// Turns line lengths into line record offsets, in place. The first pass
// has checked that the file fits in 32-bit offsets.
void placeLines(std::uint64_t firstLine, std::vector<std::uint32_t>& lines) {
  std::uint64_t offset = firstLine;
  for (std::uint32_t& line : lines) {
    const std::uint32_t lineBytes = line;
    line = static_cast<std::uint32_t>(offset);
    offset += LINE_HEADER_BYTES + lineBytes;
  }
}

// Drops every posting into its section. The sections' places are known, so
// each word costs one load of its prefix's next place and the stores of
// its posting.
void fillSections(DictionaryPlan& plan) {
  // Where the next posting of each prefix goes and where its section ends,
  // relative to the first section: by prefix, so that a word's place is
  // one load away. The file fits 32-bit offsets, which prepareDictionary
  // has checked.
  struct Place {
    std::uint32_t next;
    std::uint32_t end;
  };
  // Only the entries' prefixes are ever read: the table is not cleared.
  const std::unique_ptr<Place[]> table(new Place[PREFIX_VALUES]);
  unsigned char* const sections = plan.sections.data();
  std::size_t at = 0;
  for (const PrefixEntry& entry : plan.entries) {
    writeLe16(sections + at + SECTION_COUNT, static_cast<std::uint16_t>(entry.count));
    const std::size_t end = at + sectionBytes(entry.count, entry.totalLength);
    table[prefixKey(entry.prefix[0], entry.prefix[1])] = Place{
        static_cast<std::uint32_t>(at + SECTION_HEADER_BYTES), static_cast<std::uint32_t>(end)};
    at = end;
  }
  Place* const places = table.get();
  const std::uint32_t* const lineOffsets = plan.lineOffsets.data();
  // Inlined at each of its calls, which run once a word. A word of up to
  // 16 bytes goes in one move of 16 when they can be read at `word` (up to
  // readable) and written in its section: the bytes past the word are
  // those of later postings of the section, written after it.
  const auto place = [ places, sections, lineOffsets ](
      const unsigned char* word, std::size_t wordLength, std::uint32_t line,
      const unsigned char* readable) __attribute__((always_inline)) {
    Place& to = places[prefixOfWord(word, wordLength)];
    unsigned char* const posting = sections + to.next;
    const std::uint32_t after =
        to.next + static_cast<std::uint32_t>(POSTING_HEADER_BYTES + wordLength);
    posting[POSTING_LENGTH] = static_cast<unsigned char>(wordLength);
    writeLe32(posting + POSTING_LINE_OFFSET, lineOffsets[line]);
    if (wordLength <= 16 && readable - word >= 16 && to.next + POSTING_WORD + 16 <= to.end) {
      std::memcpy(posting + POSTING_WORD, word, 16);
    } else {
      copyWord(posting + POSTING_WORD, word, wordLength);
    }
    to.next = after;
  };
  if (!plan.storedText.empty()) {
    // Stored lines: words between single "/"s, every line ended by its LF.
    std::uint32_t line = 0;
    const unsigned char* p = plan.storedText.data();
    const unsigned char* const end = p + plan.storedText.size();
    while (end - p >= static_cast<std::ptrdiff_t>(MASK_BYTES)) {
      std::uint64_t ends = bytesEqual(p, '/', '\n');
      const unsigned char* word = p;
      while (ends != 0) {
        const unsigned char* const q = p + std::countr_zero(ends);
        place(word, static_cast<std::size_t>(q - word), line, end);
        line += *q == '\n';
        word = q + 1;
        ends &= ends - 1;
      }
      if (word == p) {  // a word as long as the block
        word = p + bytesBeforeSlashOrLf(p, end);
        place(p, static_cast<std::size_t>(word - p), line, end);
        line += *word++ == '\n';
      }
      p = word;
    }
    while (p < end) {
      const unsigned char* const q = p + bytesBeforeSlashOrLf(p, end);
      place(p, static_cast<std::size_t>(q - p), line, end);
      if (*q == '\n') ++line;
      p = q + 1;
    }
    return;
  }
  // The first pass has checked the lines kept, so a word is whatever lies
  // before the next "/", LF or CR; only a word with a CR inside or a run
  // the scanner cuts needs the scanner. Every span but the last ends in an
  // LF, which stops every scan before the span's end.
  std::uint32_t line = 0;
  WordToken token;
  // The NUL after the text may be read too.
  const unsigned char* const readable = plan.text + plan.textLength + 1;
  for (const TextSpan& span : plan.spans) {
    const unsigned char* p = plan.text + span.start;
    const unsigned char* const end = plan.text + span.end;
    while (p < end) {
      if (end - p >= static_cast<std::ptrdiff_t>(MASK_BYTES)) {
        // The words of the next 64 bytes that end in a "/" or an LF, from
        // masks: the bytes below '0' (in a checked text "/", LF, CR and the
        // NUL after it) end words, and the words up to the first other
        // one go in without a test each; the rest goes one word at a time
        // below. No word taken is empty: a kept line begins with a word,
        // and in a checked text only a CR can stand before a "/" or LF.
        const ByteBlock block(p);
        const std::uint64_t separators = block.between(0, '0' - 1);
        const std::uint64_t lineFeeds = block.between('\n', '\n');
        const std::uint64_t irregular = separators & ~(block.between('/', '/') | lineFeeds);
        // Every separator below the lowest irregular one (all of them
        // when there is none).
        std::uint64_t ends = separators & ((irregular & (0 - irregular)) - 1);
        const unsigned char* word = p;
        while (ends != 0) {
          const auto at = static_cast<std::size_t>(std::countr_zero(ends));
          place(word, static_cast<std::size_t>(p + at - word), line, readable);
          line += static_cast<std::uint32_t>((lineFeeds >> at) & 1);
          word = p + at + 1;
          ends &= ends - 1;
        }
        if (word != p) {
          p = word;
          continue;
        }
      }
      const std::size_t run = bytesBeforeSeparator(p, end);
      const unsigned char* const separator = p + run;
      if (run > 0 && run <= MAX_WORD_BYTES) {
        if (*separator == '/' || separator == end) {
          place(p, run, line, readable);
          p = separator == end ? end : separator + 1;
          continue;
        }
        if (*separator == '\n') {
          place(p, run, line++, readable);
          p = separator + 1;
          continue;
        }
        if (separator[1] == '\n' || separator + 1 == end) {  // a CR that ends the line
          place(p, run, line++, readable);
          p = separator + 1 == end ? end : separator + 2;
          continue;
        }
      }
      ScanState scan{p, end, line, plan.rules.bytes};
      scanWord(scan, token);
      place(token.text, token.length, token.line, token.text + sizeof token.text);
      p = scan.cursor;
      line = scan.lineCounter;
    }
  }
}

// The parts of text[start, length) around the holes.
std::vector<TextSpan> spansAround(const std::vector<TextSpan>& holes, std::size_t start,
                                  std::size_t length) {
  std::vector<TextSpan> spans;
  spans.reserve(holes.size() + 1);
  for (const TextSpan& hole : holes) {
    if (hole.start > start) spans.push_back(TextSpan{start, hole.start});
    start = hole.end;
  }
  if (length > start) spans.push_back(TextSpan{start, length});
  return spans;
}

}  // namespace

Status prepareDictionary(const unsigned char* text, std::size_t length, const BuildRules& rules,
                         DictionaryPlan& plan, FaultSink* faults, std::uint32_t* lineCounter) {
  plan = DictionaryPlan{};
  plan.rules = rules;
  plan.text = text;
  plan.textLength = length;
  *lineCounter = 0;

  const std::size_t mark = byteOrderMarkBytes(text, length, rules.bytes);
  PrefixTallies tallies(PREFIX_VALUES, PrefixTally{0, 0});
  plan.entries.reserve(MAX_PREFIXES);
  std::vector<TextSpan> holes;
  CountPass pass{text,
                 rules,
                 tallies,
                 plan.entries,
                 plan.lineOffsets,
                 plan.lineTails,
                 holes,
                 faults,
                 rewrites(rules) ? &plan.storedText : nullptr,
                 startScan(text + mark, length - mark, rules.bytes),
                 rules.extendedLimits ? MAX_EXTENDED_PREFIXES : MAX_PREFIXES,
                 rules.maxFileBytes - trailerBytesFor(rules)};
  if (pass.stored != nullptr) plan.storedText.reserve(length + length / 8 + 1);
  pass.run();
  plan.stats.sourceLines = pass.sourceLines;
  plan.stats.badWordsSkipped = pass.badWordsSkipped;
  if (pass.status != DICT_OK) {
    *lineCounter = pass.counterAtFault;
    return pass.status;
  }
  *lineCounter = pass.scan.lineCounter;

  // The entries take their figures, and the tallies are given back before
  // the sections and the table of their places are taken.
  for (PrefixEntry& entry : plan.entries) {
    const PrefixTally& tally = tallies[prefixKey(entry.prefix[0], entry.prefix[1])];
    entry.count = tally.count;
    entry.totalLength = tally.bytes;
  }
  PrefixTallies().swap(tallies);
  const std::uint64_t indexBytes = indexEnd(plan.entries.size());
  std::uint64_t firstLine = indexBytes;
  std::uint64_t postings = 0;
  for (const PrefixEntry& entry : plan.entries) {
    firstLine += sectionBytes(entry.count, entry.totalLength);
    postings += entry.count;
  }
  placeLines(firstLine, plan.lineOffsets);
  plan.lineRecordsEnd = firstLine + pass.lineRecordBytes;
  if (pass.stored != nullptr) {
    plan.text = plan.storedText.data();
    plan.textLength = plan.storedText.size();
    if (!plan.storedText.empty()) plan.spans.push_back(TextSpan{0, plan.storedText.size()});
  } else {
    plan.spans = spansAround(holes, mark, length);
  }
  plan.sections.resize(firstLine - indexBytes);
  fillSections(plan);
  plan.writeBuffer.resize(std::max<std::size_t>(indexBytes, WRITE_BLOCK_BYTES) + LINE_HEADER_BYTES +
                          MAX_LINE_BYTES);

  plan.stats.storedLines = plan.lineOffsets.size();
  plan.stats.postings = postings;
  plan.stats.prefixes = static_cast<std::uint32_t>(plan.entries.size());
  plan.stats.bytes = firstLine + pass.lineRecordBytes + trailerBytesFor(rules);
  return DICT_OK;
}

Status writeDictionary(DictionaryPlan& plan, ByteSink& out) {
  // The trailer's hash is taken over the bytes as they go out.
  XXH3_state_t hash;
  const bool trailer = plan.rules.trailer;
  if (trailer) XXH3_64bits_reset(&hash);
  const auto put = [&](const unsigned char* data, std::size_t n) {
    if (trailer) XXH3_64bits_update(&hash, data, n);
    return out.put(data, n);
  };

  // Header and index, then the sections, then the line records through one
  // buffer: a handful of large writes instead of one per field.
  ByteBuffer& buffer = plan.writeBuffer;
  writeLe16(buffer.data() + HEADER_PREFIX_COUNT, static_cast<std::uint16_t>(plan.entries.size()));
  std::uint64_t sectionOffset = indexEnd(plan.entries.size());
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    unsigned char* const entry = buffer.data() + indexEnd(i);
    entry[INDEX_ENTRY_PREFIX] = plan.entries[i].prefix[0];
    entry[INDEX_ENTRY_PREFIX + 1] = plan.entries[i].prefix[1];
    writeLe32(entry + INDEX_ENTRY_SECTION_OFFSET, static_cast<std::uint32_t>(sectionOffset));
    sectionOffset += sectionBytes(plan.entries[i].count, plan.entries[i].totalLength);
  }
  if (!put(buffer.data(), indexEnd(plan.entries.size()))) return DICT_ERR_WRITE;
  if (!put(plan.sections.data(), plan.sections.size())) return DICT_ERR_WRITE;

  // prepareDictionary has measured every line kept: its record's length
  // is the distance to the next one, and its tail what the source holds
  // after the text. Only a line with a CR inside is copied around its CRs.
  const std::size_t flushAt = buffer.size() - LINE_HEADER_BYTES - MAX_LINE_BYTES;
  const std::uint32_t* const offsets = plan.lineOffsets.data();
  const std::uint8_t* const tails = plan.lineTails.data();
  const std::size_t lines = plan.lineOffsets.size();
  unsigned char* const block = buffer.data();
  std::size_t used = 0;
  std::size_t line = 0;
  for (const TextSpan& span : plan.spans) {
    const unsigned char* in = plan.text + span.start;
    const unsigned char* const end = plan.text + span.end;
    while (in < end) {
      const std::uint64_t recordEnd = line + 1 < lines ? offsets[line + 1] : plan.lineRecordsEnd;
      const auto lineBytes =
          static_cast<std::size_t>(recordEnd - offsets[line] - LINE_HEADER_BYTES);
      const std::uint8_t tail = tails[line];
      ++line;
      unsigned char* const record = block + used;
      writeLe16(record + LINE_LENGTH, static_cast<std::uint16_t>(lineBytes));
      used += LINE_HEADER_BYTES + lineBytes;
      if (tail != LINE_TAIL_IRREGULAR) {
        std::memcpy(record + LINE_TEXT, in, lineBytes);
        in += lineBytes + tail;
      } else {
        const auto* lf = static_cast<const unsigned char*>(
            std::memchr(in, '\n', static_cast<std::size_t>(end - in)));
        const unsigned char* const lineEnd = lf != nullptr ? lf : end;
        unsigned char* out = record + LINE_TEXT;
        for (; in < lineEnd; ++in) {
          if (*in != '\r') *out++ = *in;
        }
        in = lf != nullptr ? lf + 1 : end;
      }
      if (used >= flushAt) {
        if (!put(block, used)) return DICT_ERR_WRITE;
        used = 0;
      }
    }
  }
  if (used > 0 && !put(buffer.data(), used)) return DICT_ERR_WRITE;
  const bool indexed = trailer && !plan.answerIndex.empty();
  if (indexed && !put(plan.answerIndex.data(), plan.answerIndex.size())) return DICT_ERR_WRITE;

  if (trailer) {
    Trailer record;
    record.version = trailerVersionOf(plan.rules);
    if (indexed) {
      record.indexOffset = plan.answerIndexOffset;
      record.indexLength = plan.answerIndex.size();
      record.indexVersion = ANSWER_INDEX_VERSION;
    }
    record.bytes = plan.rules.bytes;
    record.extendedLimits = plan.rules.extendedLimits;
    record.folded = plan.rules.folded;
    std::memcpy(record.unicodeVersion, plan.rules.unicodeVersion, sizeof record.unicodeVersion);
    const std::size_t nameBytes =
        std::min<std::size_t>(plan.rules.encodingName.size(), TRAILER_ENCODING_NAME_BYTES);
    std::memcpy(record.encodingName, plan.rules.encodingName.data(), nameBytes);
    record.encodingName[nameBytes] = '\0';
    record.hash = XXH3_64bits_digest(&hash);
    unsigned char bytes[TRAILER_V2_BYTES];
    encodeTrailer(record, bytes);
    if (!out.put(bytes, record.size())) return DICT_ERR_WRITE;
  }
  return DICT_OK;
}

Status indexDictionary(DictionaryPlan& plan) {
  plan.answerIndex.clear();
  if (plan.rules.indexer == nullptr || !plan.rules.trailer) return DICT_OK;
  // The content alone, as writeDictionary lays it out.
  const std::uint64_t trailerBytes = trailerBytesFor(plan.rules);
  const std::uint64_t contentBytes = plan.stats.bytes - trailerBytes;
  std::vector<unsigned char> content;
  content.reserve(static_cast<std::size_t>(contentBytes) + 1);
  VectorSink sink(content);
  plan.rules.trailer = false;
  writeDictionary(plan, sink);
  plan.rules.trailer = true;
  const std::size_t linesStart =
      static_cast<std::size_t>(indexEnd(plan.entries.size())) + plan.sections.size();
  std::vector<unsigned char> index;
  if (!plan.rules.indexer->index(content.data(), content.size(), linesStart, plan.stats.postings,
                                 index) ||
      content.size() + index.size() + trailerBytes > plan.rules.maxFileBytes) {
    // Without an index the file is what a build without one writes, its
    // trailer's version included.
    plan.rules.indexer = nullptr;
    plan.stats.bytes = contentBytes + trailerBytesFor(plan.rules);
    return DICT_OK;
  }
  plan.answerIndexOffset = content.size();
  plan.answerIndex = std::move(index);
  plan.stats.bytes += plan.answerIndex.size();
  return DICT_OK;
}

}  // namespace synodict
