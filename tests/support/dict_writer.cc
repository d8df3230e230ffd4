/*
 * Assembles dictionary files and trailers as byte strings, integers low byte first. Small
 * functions each return one piece, and the layout joins them once it has worked out the offsets
 * that tie them together. Values are not checked against their fields: too wide a number loses its
 * high bits.
 */
#include "support/dict_writer.h"

#include <xxhash.h>

#include <map>

#include "dict/format.h"

namespace synodict::test {

std::string le16(std::uint64_t v) {
  // 0x1234 becomes the bytes 34 12, and 65,536 becomes 00 00.
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}
std::string le32(std::uint64_t v) { return le16(v & 0xFFFF) + le16(v >> 16 & 0xFFFF); }
std::string le64(std::uint64_t v) { return le32(v & 0xFFFFFFFFu) + le32(v >> 32); }

std::string header(std::size_t prefixCount) { return le16(prefixCount); }

std::string indexEntry(const std::string& prefix, std::size_t sectionOffset) {
  return prefix + le32(sectionOffset);
}

std::string sectionHeader(std::size_t postingCount) { return le16(postingCount); }

std::string posting(const std::string& word, std::size_t lineOffset) {
  return posting(word.size(), lineOffset, word);
}

std::string posting(std::size_t length, std::size_t lineOffset, const std::string& word) {
  // The length is cut to one byte, so 300 is written as 44, while the word itself follows in full.
  return static_cast<char>(length) + le32(lineOffset) + word;
}

std::string lineRecord(const std::string& text) { return lineRecord(text.size(), text); }

std::string lineRecord(std::size_t length, const std::string& text) { return le16(length) + text; }

std::string prefixOf(const std::string& word) {
  return word.size() > 1 ? word.substr(0, 2) : word + '\0';
}

// The index points forward to sections and postings point forward to line records, so all offsets
// are computed from sizes before any section is written.
std::string layOut(const std::vector<Posting>& postings, const std::vector<std::string>& lines) {
  std::vector<std::string> prefixes;
  std::map<std::string, std::vector<const Posting*>> sections;
  for (const Posting& p : postings) {
    const std::string prefix = prefixOf(p.word);
    // operator[] creates the list on first use, so an empty list marks a new prefix. The separate
    // vector keeps first-occurrence order, which the sorted map would lose.
    if (sections[prefix].empty()) prefixes.push_back(prefix);
    sections[prefix].push_back(&p);
  }
  // Running file offset, which ends where the line records start. With the single posting "ab",
  // the section is at 8 and takes 2 + 5 + 2 bytes, so the first line record is at 17.
  std::size_t at = indexEnd(prefixes.size());
  std::string index = header(prefixes.size());
  for (const std::string& prefix : prefixes) {
    index += indexEntry(prefix, at);
    at += SECTION_HEADER_BYTES;
    for (const Posting* p : sections[prefix]) at += POSTING_HEADER_BYTES + p->word.size();
  }
  std::vector<std::size_t> lineOffsets;
  std::string records;
  for (const std::string& text : lines) {
    lineOffsets.push_back(at + records.size());
    records += lineRecord(text);
  }
  std::string body;
  for (const std::string& prefix : prefixes) {
    body += sectionHeader(sections[prefix].size());
    // The line index is not checked: each posting's line must be below lines.size().
    for (const Posting* p : sections[prefix]) body += posting(p->word, lineOffsets[p->line]);
  }
  return index + body + records;
}

std::string trailer(const std::string& content, const TrailerFields& fields) {
  std::string name = fields.encodingName;
  // Pads a short name with NULs and also cuts a longer one, keeping the later fields at their
  // fixed offsets.
  name.resize(TRAILER_ENCODING_NAME_BYTES, '\0');
  const std::uint64_t hash =
      fields.hashOfContent ? XXH3_64bits(content.data(), content.size()) : fields.hash;
  // fixHash() copies the hash out of this result at TRAILER_HASH, so the field order here must
  // agree with the offsets in format.h.
  return name + le64(hash) + static_cast<char>(fields.rules) + static_cast<char>(fields.flags) +
         le16(fields.version) +
         std::string(reinterpret_cast<const char*>(TRAILER_MAGIC_TEXT), TRAILER_MAGIC_BYTES);
}

std::string withTrailer(const std::string& content, const TrailerFields& fields) {
  return content + trailer(content, fields);
}

}  // namespace synodict::test
