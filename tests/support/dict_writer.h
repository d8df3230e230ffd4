// dict_writer.h: dictionaries laid out by hand, for files no build writes
// (words holding separators, counts and offsets that lie, trailers of any
// field), without typing their bytes: the pieces of the format, a layout
// of postings and lines as a build would order them, and trailers.
#ifndef SYNODICT_TESTS_SUPPORT_DICT_WRITER_H_
#define SYNODICT_TESTS_SUPPORT_DICT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace synodict::test {

std::string le16(std::uint64_t v);
std::string le32(std::uint64_t v);
std::string le64(std::uint64_t v);

// The pieces of the format, in file order (format.h). Each takes the value
// to write, so that a test may write one that does not fit the rest.
std::string header(std::size_t prefixCount);
std::string indexEntry(const std::string& prefix, std::size_t sectionOffset);
std::string sectionHeader(std::size_t postingCount);
// A posting whose length byte is word.size(), or `length` when given.
std::string posting(const std::string& word, std::size_t lineOffset);
std::string posting(std::size_t length, std::size_t lineOffset, const std::string& word);
// A line record whose length is text.size(), or `length` when given.
std::string lineRecord(const std::string& text);
std::string lineRecord(std::size_t length, const std::string& text);

// The prefix a word is filed under: its first two bytes, a NUL after a
// one-byte word.
std::string prefixOf(const std::string& word);

struct Posting {
  std::string word;
  std::size_t line;  // index into the lines
};

// The file of these postings and lines: one section per prefix, in order
// of first occurrence, postings in the order given, then the line records
// in order. Only the offsets and lengths are what a build would write.
std::string layOut(const std::vector<Posting>& postings, const std::vector<std::string>& lines);

// The fields of a trailer, the build's by default.
struct TrailerFields {
  std::string encodingName;   // written zero-padded to 16 bytes
  std::uint8_t rules = 0;     // TRAILER_RULES_*
  std::uint8_t flags = 0;     // TRAILER_FLAG_*
  std::uint16_t version = 1;  // TRAILER_CURRENT_VERSION
  bool hashOfContent = true;  // else `hash` as given
  std::uint64_t hash = 0;
};

// The 36 bytes of a trailer after `content`: by default its hash is the
// XXH3-64 of the content.
std::string trailer(const std::string& content, const TrailerFields& fields = {});
std::string withTrailer(const std::string& content, const TrailerFields& fields = {});

}  // namespace synodict::test

#endif  // SYNODICT_TESTS_SUPPORT_DICT_WRITER_H_
