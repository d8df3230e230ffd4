// verify.h: reads a whole dictionary file back and checks every invariant
// of the format. Used by the tool's check and dump commands, the tests and
// the fuzzers; not part of the shared library.
#ifndef SYNODICT_DICT_VERIFY_H_
#define SYNODICT_DICT_VERIFY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace synodict {

struct ParsedPosting {
  std::uint64_t offset;  // of the posting itself
  std::string word;
  std::uint32_t lineOffset;
};

struct ParsedSection {
  unsigned char prefix[2];
  std::uint32_t offset;
  std::vector<ParsedPosting> postings;
};

struct ParsedLine {
  std::uint32_t offset;
  std::string text;
};

struct ParsedDictionary {
  std::vector<ParsedSection> sections;  // in index order
  std::vector<ParsedLine> lines;        // in file order
  std::size_t postingCount = 0;
};

struct VerifyResult {
  bool ok = false;
  std::uint64_t faultOffset = 0;  // where the first fault lies
  std::string fault;              // what it is, in words
};

// Parses data[0, size) into `parsed` as far as it is well-formed and checks:
// the header and index lie within the file; the first section follows the
// index and each next one follows the previous exactly; posting lengths are
// 1 to 100 and each posting's word has its section's prefix; no prefix
// stands twice; the line records tile the rest of the file exactly; every
// line offset is the start of a line record whose text holds the posting's
// word as one of its "/"-separated words, or inside a longer cut run.
VerifyResult verifyDictionary(const unsigned char* data, std::size_t size,
                              ParsedDictionary& parsed);

}  // namespace synodict

#endif  // SYNODICT_DICT_VERIFY_H_
