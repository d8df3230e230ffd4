// model.h: a model of the documented build and lookup, computed from the
// source text alone, and the library's build under any rules, for holding
// one against the other. The model test and the build fuzzer use both.
#ifndef SYNODICT_TESTS_MODEL_H_
#define SYNODICT_TESTS_MODEL_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dict/builder.h"
#include "synodict_ext.h"

namespace synodict::test {

// One source line as the dictionary stores it, and the words cut from it.
struct ModelLine {
  std::string text;  // without CRs and LF
  std::vector<std::string> words;
};

// Splits one "/"-free run into words of at most 100 bytes. By the
// double-byte rules the character at each cut is dropped, and a run that
// ends on a lost character leaves an empty word behind it; by the UTF-8
// rules a cut falls between characters and drops nothing.
std::vector<std::string> cutRun(const std::string& run, ByteRules rules = ByteRules::DOUBLE_BYTE);

// The lines of a source (under UTF-8 without a leading byte order mark).
// An empty word stands in the words wherever the build must see one; the
// source need not be valid.
std::vector<ModelLine> modelOf(const std::string& source, ByteRules rules = ByteRules::DOUBLE_BYTE);

// The statuses that the source explains: empty when it must build, else
// every fault it holds (an invalid byte or empty word, and each limit it
// passes), any of which a build may report first.
std::set<std::uint16_t> modelFaults(const std::string& source,
                                    ByteRules rules = ByteRules::DOUBLE_BYTE,
                                    bool extendedLimits = false);

// The source without the lines a build that skips bad lines leaves out
// (blank ones among them), and the 1-based numbers of the lines left out
// that are not blank: those the build reports.
struct GoodLines {
  std::string source;
  std::vector<std::uint64_t> reported;
};
GoodLines modelGoodLines(const std::string& source, ByteRules rules);

// The documented answer for `word`: the result list and its count.
std::pair<std::string, std::uint16_t> modelLookup(const std::vector<ModelLine>& lines,
                                                  const std::string& word);

// A reader handle's answer in the answer modes `flags` (SYNODICT_OPEN_*),
// worked out plainly from the dictionary file's sections and lines, as
// synodict_ext.h describes each mode.
struct ModeAnswer {
  std::string text;
  std::uint64_t count = 1;
  bool found = false;
  bool operator==(const ModeAnswer&) const = default;
};
class ModeModel {
 public:
  explicit ModeModel(const std::string& file);
  ModeAnswer lookup(const std::string& word, std::uint32_t flags) const;

 private:
  // Each word's postings, from the first section of its prefix, in order.
  std::map<std::string, std::vector<std::uint32_t>> postings;
  std::map<std::uint32_t, std::string> texts;  // each line record's, by offset
};

// The library's build of `source` under `rules`, written to memory.
struct RulesBuild {
  std::uint16_t status = 0;
  std::uint32_t lineCounter = 0;
  std::string file;  // when status is DICT_OK
  std::vector<Fault> faults;
  std::uint64_t faultTotal = 0;
  BuildStats stats;
};
RulesBuild buildWithRules(const std::string& source, const BuildRules& rules,
                          std::uint32_t faultCapacity = 64);

BuildRules utf8Rules();  // UTF-8, everything else the default

}  // namespace synodict::test

#endif  // SYNODICT_TESTS_MODEL_H_
