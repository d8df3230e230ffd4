// walk.h: the structural walk of a whole dictionary file, checking every
// invariant of the format. Used by the reader's open, the checker, the
// tool's dump, the tests and the fuzzers.
#ifndef SYNODICT_DICT_WALK_H_
#define SYNODICT_DICT_WALK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dict/trailer.h"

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

struct WalkResult {
  bool ok = false;
  std::uint64_t faultOffset = 0;  // where the first fault lies
  std::string fault;              // what it is, in words
  // As far as the walk got; all of them when ok.
  bool hasTrailer = false;
  Trailer trailer;  // when hasTrailer
  // The bytes lookups read: before the answer index, else before the
  // trailer, else all.
  std::size_t contentBytes = 0;
  std::size_t trailerOffset = 0;  // the bytes before the trailer (its hash's), or all
  std::size_t firstLine = 0;      // where the line records start
  std::size_t prefixes = 0;
  std::size_t postings = 0;
  std::size_t lines = 0;
};

// Walks data[0, size) and checks: a file that ends in the trailer's magic
// ends in a well-formed trailer; the header and index lie within the
// content (the bytes before the answer index, else before the trailer); the first section follows
// the index and each next one follows the previous exactly; posting lengths are 1 to 100 and each
// posting's word has its section's prefix; no prefix stands twice; the line records tile the rest
// of the content exactly; every line offset is the start of a line record whose text holds the
// posting's word as one of its
// "/"-separated words, or inside a longer cut run; no line record is empty
// or holds an LF or a TAB (no build writes one). The trailer's hash is not
// checked here (trailerHashMatches does that), nor the answer index's
// bytes (rebuilt and compared by checkDictionary, read through bounds
// checks by the reader).
//
// With WalkDepth::STRUCTURE the walk checks every offset and length, the
// tiling, that no line record holds an LF or a TAB (an answer holding one
// would break the batch call's lines) and that each line offset is a
// record start, but not whether the line holds the posting's word: what a
// reader needs to follow every offset safely, at a fraction of the cost.
//
// `parsed` (may be null) receives the file as far as it is well-formed.
// Without it the walk allocates one bit per content byte (where the line
// records start), a table of the prefixes seen, and two offsets per posting
// that points at a line of more than 256 bytes. No line costs it a pass per
// posting.
enum class WalkDepth { FULL, STRUCTURE };
WalkResult walkDictionary(const unsigned char* data, std::size_t size, ParsedDictionary* parsed,
                          WalkDepth depth = WalkDepth::FULL);

}  // namespace synodict

#endif  // SYNODICT_DICT_WALK_H_
