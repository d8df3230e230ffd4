// builder.cc: prepareDictionary, writeDictionary and buildDictionary.
//
// Three linear scans of the text replace a rescan per prefix: the first
// counts and checks, the second measures the lines (which fixes every line
// offset), the third drops each posting straight into its section, whose
// place the first pass has already fixed. Every limit is checked before
// anything is written, so a failed build never touches the file.
#include "dict/builder.h"

#include <algorithm>
#include <cstring>

#include "dict/fdio.h"
#include "scan/scanner.h"

namespace synodict {
namespace {

// Entry number + 1 for every possible two-byte prefix; 0 means no entry yet.
// Finding a word's entry is then one load, where a search of the entries in
// order would cost up to 6,000 comparisons a word.
using PrefixSlots = std::vector<std::uint16_t>;

std::uint16_t tokenKey(const WordToken& token) {
  // For a one-byte word text[1] is its NUL, which is what the file stores.
  return prefixKey(token.text[0], token.text[1]);
}

Status countWords(ScanState& scan, PrefixSlots& slots,
                  std::vector<PrefixEntry>& entries) {
  WordToken token;
  while (!atEnd(scan)) {
    if (scanWord(scan, token) != DICT_OK || token.length == 0) {
      return DICT_ERR_BAD_SOURCE;
    }
    std::uint16_t& slot = slots[tokenKey(token)];
    if (slot == 0) {
      if (entries.size() == MAX_PREFIXES) return DICT_ERR_TOO_MANY_PREFIXES;
      entries.push_back(PrefixEntry{{token.text[0], token.text[1]}, 0, 0});
      slot = static_cast<std::uint16_t>(entries.size());
    }
    PrefixEntry& entry = entries[slot - 1];
    if (entry.count == MAX_SECTION_POSTINGS) return DICT_ERR_TOO_MANY_WORDS;
    ++entry.count;
    entry.totalLength += token.length;
    if (scan.lineCounter > MAX_LINES) {
      scan.lineCounter = MAX_LINES;
      return DICT_ERR_TOO_MANY_LINES;
    }
  }
  return DICT_OK;
}

Status placeLines(const unsigned char* text, std::size_t length,
                  std::uint64_t firstLine, std::vector<std::uint32_t>& offsets,
                  std::uint64_t* fileBytes, std::uint32_t* failedLine) {
  ScanState scan = startScan(text, length);
  std::uint64_t offset = firstLine;
  while (!atEnd(scan)) {
    std::size_t lineBytes = 0;
    scanLine(scan, nullptr, 0, &lineBytes);
    const std::uint32_t line = scan.lineCounter - 1;
    *failedLine = line;
    // The word pass accepted the text, so both passes see the same lines.
    if (line >= offsets.size()) return DICT_ERR_BAD_SOURCE;
    if (lineBytes > MAX_LINE_BYTES) return DICT_ERR_LINE_TOO_LONG;
    if (offset > MAX_FILE_BYTES) return DICT_ERR_TOO_LARGE;
    offsets[line] = static_cast<std::uint32_t>(offset);
    offset += LINE_HEADER_BYTES + lineBytes;
  }
  if (offset > MAX_FILE_BYTES) return DICT_ERR_TOO_LARGE;
  *fileBytes = offset;
  return DICT_OK;
}

void fillSections(const unsigned char* text, std::size_t length,
                  const PrefixSlots& slots, DictionaryPlan& plan) {
  // Where the next posting of each entry goes, relative to the first section.
  std::vector<std::size_t> next(plan.entries.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const PrefixEntry& entry = plan.entries[i];
    writeLe16(&plan.sections[at], static_cast<std::uint16_t>(entry.count));
    next[i] = at + SECTION_HEADER_BYTES;
    at += sectionBytes(entry.count, entry.totalLength);
  }
  ScanState scan = startScan(text, length);
  WordToken token;
  while (!atEnd(scan)) {
    scanWord(scan, token);
    unsigned char* p = &plan.sections[next[slots[tokenKey(token)] - 1]];
    *p++ = token.length;
    p = writeLe32(p, plan.lineOffsets[token.line]);
    std::memcpy(p, token.text, token.length);
    next[slots[tokenKey(token)] - 1] += POSTING_HEADER_BYTES + token.length;
  }
}

}  // namespace

Status prepareDictionary(const unsigned char* text, std::size_t length,
                         DictionaryPlan& plan, std::uint32_t* lineCounter) {
  plan = DictionaryPlan{};
  plan.text = text;
  plan.textLength = length;
  *lineCounter = 0;

  PrefixSlots slots(0x10000, 0);
  plan.entries.reserve(MAX_PREFIXES);
  ScanState scan = startScan(text, length);
  const Status counted = countWords(scan, slots, plan.entries);
  *lineCounter = scan.lineCounter;
  if (counted != DICT_OK) return counted;

  std::uint64_t firstLine = indexEnd(plan.entries.size());
  for (const PrefixEntry& entry : plan.entries) {
    firstLine += sectionBytes(entry.count, entry.totalLength);
  }
  if (firstLine > MAX_FILE_BYTES) return DICT_ERR_TOO_LARGE;

  plan.lineOffsets.resize(scan.lineCounter);
  std::uint32_t failedLine = 0;
  const Status placed = placeLines(text, length, firstLine, plan.lineOffsets,
                                   &plan.fileBytes, &failedLine);
  if (placed != DICT_OK) {
    *lineCounter = failedLine;
    return placed;
  }

  plan.sections.resize(firstLine - indexEnd(plan.entries.size()));
  fillSections(text, length, slots, plan);
  return DICT_OK;
}

Status writeDictionary(const DictionaryPlan& plan, int fd) {
  // Header and index, then the sections, then the line records through one
  // buffer: a handful of large writes instead of one per field.
  std::vector<unsigned char> buffer(
      std::max<std::size_t>(MAX_INDEX_BYTES, 64 * 1024) + LINE_HEADER_BYTES +
      MAX_LINE_BYTES);
  unsigned char* p = writeLe16(buffer.data(),
                               static_cast<std::uint16_t>(plan.entries.size()));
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

  const std::size_t flushAt = buffer.size() - LINE_HEADER_BYTES - MAX_LINE_BYTES;
  std::size_t used = 0;
  ScanState scan = startScan(plan.text, plan.textLength);
  while (!atEnd(scan)) {
    std::size_t lineBytes = 0;
    unsigned char* record = buffer.data() + used;
    scanLine(scan, record + LINE_HEADER_BYTES, MAX_LINE_BYTES, &lineBytes);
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

Status buildDictionary(const unsigned char* text, std::size_t length, int fd,
                       std::uint32_t* lineCounter) {
  DictionaryPlan plan;
  const Status status = prepareDictionary(text, length, plan, lineCounter);
  return status != DICT_OK ? status : writeDictionary(plan, fd);
}

}  // namespace synodict
