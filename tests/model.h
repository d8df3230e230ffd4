// model.h: a model of the documented build and lookup, computed from the
// source text alone. The model test and the build fuzzer hold the library
// against it.
#ifndef SYNODICT_TESTS_MODEL_H_
#define SYNODICT_TESTS_MODEL_H_

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace synodict::test {

// One source line as the dictionary stores it, and the words cut from it.
struct ModelLine {
  std::string text;  // without CRs and LF
  std::vector<std::string> words;
};

// Splits one "/"-free run into words of at most 100 bytes, dropping the
// character at each cut. A run that ends on a lost character leaves an
// empty word behind it.
std::vector<std::string> cutRun(const std::string& run);

// The lines of a source. An empty word stands in the words wherever the
// build must see one; the source need not be valid.
std::vector<ModelLine> modelOf(const std::string& source);

// The statuses that the source explains: empty when it must build, else
// every fault it holds (an invalid byte or empty word, and each limit it
// passes), any of which a build may report first.
std::set<std::uint16_t> modelFaults(const std::string& source);

// The documented answer for `word`: the result list and its count.
std::pair<std::string, std::uint16_t> modelLookup(const std::vector<ModelLine>& lines,
                                                  const std::string& word);

}  // namespace synodict::test

#endif  // SYNODICT_TESTS_MODEL_H_
