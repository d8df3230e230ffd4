// rebuild_check.h: whether a file is exactly what a build writes. First come the
// checks the reader's open makes (checkAsOpened), then the full walk, then
// the dictionary is built again
// from its own line records, under the byte rules and limits its trailer
// records (without one: the double-byte rules, the first library's limits,
// no trailer), and must come out byte for byte the same. So a file passes
// exactly when some build can have written it, and its lines, as
// linesAsSource gives them, build it again.
#ifndef SYNODICT_DICT_REBUILD_CHECK_H_
#define SYNODICT_DICT_REBUILD_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dict/builder.h"
#include "dict/walk.h"

namespace synodict {

struct CheckResult {
  bool ok = false;
  std::uint64_t faultOffset = 0;  // where the first fault lies in the file
  std::string fault;              // what it is, in words
  WalkResult walk;                // what the structural walk found
  BuildRules rules;               // the rules the file was rebuilt under
};

// What the reader's open checks before it trusts a file: the structural
// walk (WalkDepth::STRUCTURE) and, when there is a trailer, its hash. A
// fault of either is the walk's fault. Throws std::bad_alloc.
WalkResult checkAsOpened(const unsigned char* data, std::size_t size);

// Checks data[0, size): checkAsOpened, so that a file the reader's open
// refuses fails here with the same fault at the same offset, then the full
// walk, the trailer's encoding name (1 to 16 printable ASCII bytes, no
// space, as a build takes it) and the rebuild, in which `encodingCheck`,
// when given, stands for the recorded encoding as it does in a build, and
// `folder`, when given, folds the line records of a folded file whose
// recorded Unicode version is `unicodeVersion` again, so that records
// that are not folded fail (a file folded by other tables is rebuilt as
// its records stand), and `indexer`, when given, rebuilds a stored answer
// index the file holds, which must then come out the same too (without
// it only the bytes before the index are compared). Costs about one
// build; throws std::bad_alloc.
CheckResult checkDictionary(const unsigned char* data, std::size_t size,
                            const EncodingCheck* encodingCheck = nullptr,
                            const WordFolder* folder = nullptr,
                            const std::uint8_t* unicodeVersion = nullptr,
                            const AnswerIndexer* indexer = nullptr);

// The build rules a file that `walk` describes was written under: those of
// its trailer, else the rules of createSynoDictAPI.
BuildRules rulesOf(const WalkResult& walk);

// The line records of a walked file as a source text: joined by LFs, with
// none after the last, since a last line that ends in "/" (or, by the
// double-byte rules, in a cut run whose last character is dropped) builds
// only at the very end of a text. Under the UTF-8 rules a first line that
// starts with a byte order mark gets one more in front, which the build
// skips; so under the phrase rules.
// `walk` must come from a structural walk of data that succeeded.
std::vector<unsigned char> linesAsSource(const unsigned char* data, const WalkResult& walk);

}  // namespace synodict

#endif  // SYNODICT_DICT_REBUILD_CHECK_H_
