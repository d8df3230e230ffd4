// generators.h: synonym sources of a given shape, for tests that need many
// prefixes, lines or words, and the words a source holds.
#ifndef SYNODICT_TESTS_SUPPORT_GENERATORS_H_
#define SYNODICT_TESTS_SUPPORT_GENERATORS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace synodict::test {

// `n` words of distinct two-byte prefixes, one double-byte character each
// ("\x81\x40", "\x81\x41", ...: up to 126 * 190 of them), `perLine` to a
// line, the last line ended too.
std::string distinctPrefixes(std::size_t n, std::size_t perLine = 10);

// `n` lines "w0" to "w<n-1>", each followed by `rest` (say "/a") and an LF.
std::string numberedLines(std::size_t n, const std::string& rest = "");

// One group of `n` words: "w0/w1/.../w<n-1>", no line end.
std::string numberedWords(std::size_t n);

// How each line of groups() ends and what it holds past its two words.
enum class GroupLines {
  PLAIN,                  // "ab3/abx3\n"
  DOUBLE_BYTE_AND_CR_LF,  // "ab3/abx3/\xB0\xA1" "ab\r\n"
};

// `lines` groups tagged `tag`: a word every 37th line shares and one of
// the line's own, so that words stand in one line and in many.
std::string groups(const std::string& tag, std::size_t lines, GroupLines shape = GroupLines::PLAIN);

// "", "q" and "zz", then every word of `source` (split at "/" and LF, CRs
// left out).
std::vector<std::string> wordsOf(const std::string& source);

}  // namespace synodict::test

#endif  // SYNODICT_TESTS_SUPPORT_GENERATORS_H_
