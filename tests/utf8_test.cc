// utf8_test.cc: sources under the UTF-8 rules, built and looked up: which
// build, which faults they report (line, column), and what a lookup of the
// built file answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model.h"
#include "synodict.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::buildWithRules;
using test::TempDir;

// Both numbers start at 1, and columns count characters, not bytes: a stray byte after one
// three-byte character is at column 2, not 4.
struct Position {
  std::uint32_t line;
  std::uint32_t column;
};

// `result` is the text of all groups that hold the word, joined, and `count` the number of words
// in it. A word that no group holds is answered with itself and a count of 1.
struct Answer {
  std::string word;
  std::string result;
  std::uint16_t count;
};

std::string times(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Each case checks the status and the full list of faults, so a good source must also report none.
// Lookups follow only where the build should succeed.
TEST(Utf8Sources, Table) {
  // U+00E9 (2 bytes), U+4E2D U+6587 (3 bytes each), U+1F600 (4 bytes).
  const std::string e = "\xC3\xA9";
  const std::string zhong = "\xE4\xB8\xAD";
  const std::string wen = "\xE6\x96\x87";
  const std::string smile = "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string source;
    Status status;
    // In source order, one for each faulty line in these cases. In "faults on three lines" the
    // third line holds a character, a slash and a second slash where a word should start, hence
    // column 3.
    std::vector<Position> faults;
    std::vector<Answer> answers;
  };
  // The cut cases turn on the limit of 100 bytes a word. After 98 letters a three-byte character
  // would reach 101, so it starts the next word; 34 such characters take 102 bytes, so the first
  // word ends after 33 of them, at 99. Both pieces can be looked up, and the answer still shows
  // the uncut run, which counts as one word.
  const Case cases[] = {
      {"two-byte characters",
       "caf" + e + "/coffee\n",
       DICT_OK,
       {},
       {{"caf" + e, "caf" + e + "/coffee", 2}, {"coffee", "caf" + e + "/coffee", 2}}},
      {"three-byte characters, each a word",
       zhong + "/" + wen + "\n" + wen + "/text\n",
       DICT_OK,
       {},
       {{zhong, zhong + "/" + wen, 2}, {wen, zhong + "/" + wen + "/text", 3}}},
      {"bytes 0x80 and up inside a word",
       "\xE5\xBF\xAB\xE4\xB9\x90/\xE9\xAB\x98\xE5\x85\xB4\n",
       DICT_OK,
       {},
       {{"\xE5\xBF\xAB\xE4\xB9\x90", "\xE5\xBF\xAB\xE4\xB9\x90/\xE9\xAB\x98\xE5\x85\xB4", 2}}},
      {"four-byte characters", smile + "/smile\n", DICT_OK, {}, {{smile, smile + "/smile", 2}}},
      {"highest code point U+10FFFF",
       "\xF4\x8F\xBF\xBF/max",
       DICT_OK,
       {},
       {{"max", "\xF4\x8F\xBF\xBF/max", 2}}},
      {"byte order mark skipped",
       "\xEF\xBB\xBF" + zhong + "/a\r\n",
       DICT_OK,
       {},
       {{zhong, zhong + "/a", 2}, {"\xEF\xBB\xBF" + zhong, "\xEF\xBB\xBF" + zhong, 1}}},
      {"a second mark is a character",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a/b",
       DICT_OK,
       {},
       {{"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a/b",
         2}}},
      {"run of 101 bytes cut, nothing lost",
       std::string(101, 'a') + "/b",
       DICT_OK,
       {},
       {{std::string(100, 'a'), std::string(101, 'a') + "/b", 2},
        {"a", std::string(101, 'a') + "/b", 2}}},
      {"cut falls before a character that would pass 100 bytes",
       std::string(98, 'a') + zhong + "b/c",
       DICT_OK,
       {},
       {{std::string(98, 'a'), std::string(98, 'a') + zhong + "b/c", 2},
        {zhong + "b", std::string(98, 'a') + zhong + "b/c", 2}}},
      {"34 three-byte characters: 33 and 1",
       times(zhong, 34) + "/x",
       DICT_OK,
       {},
       {{times(zhong, 33), times(zhong, 34) + "/x", 2}, {zhong, times(zhong, 34) + "/x", 2}}},
      {"overlong two-byte sequence", "ok\n\xC0\xAF/a\n", DICT_ERR_BAD_SOURCE, {{2, 1}}, {}},
      {"overlong three-byte sequence", "a\xE0\x80\xAF", DICT_ERR_BAD_SOURCE, {{1, 2}}, {}},
      {"overlong four-byte sequence", "\xF0\x8F\xBF\xBF", DICT_ERR_BAD_SOURCE, {{1, 1}}, {}},
      {"surrogate U+D800", "ab/\xED\xA0\x80", DICT_ERR_BAD_SOURCE, {{1, 4}}, {}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", DICT_ERR_BAD_SOURCE, {{1, 1}}, {}},
      {"truncated at a separator", "\xE4\xB8/a", DICT_ERR_BAD_SOURCE, {{1, 1}}, {}},
      {"truncated at the end", "a/" + zhong + "\xE4", DICT_ERR_BAD_SOURCE, {{1, 4}}, {}},
      {"stray continuation byte", zhong + "\x80", DICT_ERR_BAD_SOURCE, {{1, 2}}, {}},
      {"CR inside a sequence", "\xE4\r\xB8\xAD", DICT_ERR_BAD_SOURCE, {{1, 1}}, {}},
      {"space after a mark: columns count from after it",
       "\xEF\xBB\xBF" + zhong + " x",
       DICT_ERR_BAD_SOURCE,
       {{1, 2}},
       {}},
      {"faults on three lines",
       "a b\nok\n" + zhong + "//c\n\xFF\n",
       DICT_ERR_BAD_SOURCE,
       {{1, 2}, {3, 3}, {4, 1}},
       {}},
      // Valid by both rules: E4 B8 is a double-byte pair and AD a lead byte
      // whose trail is the "a"; the answers differ with the rules.
      {"valid UTF-8 and valid double-byte",
       zhong + "a/b",
       DICT_OK,
       {},
       {{zhong + "a", zhong + "a/b", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = buildWithRules(c.source, test::utf8Rules());
    EXPECT_EQ(built.status, c.status);
    // Pairs come with a comparison and a printed form in the test framework. Position defines
    // neither, so both lists are converted before they are compared.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got, expected;
    for (const Fault& f : built.faults) got.emplace_back(f.line, f.column);
    for (const Position& p : c.faults) expected.emplace_back(p.line, p.column);
    EXPECT_EQ(got, expected);
    // Goes by the expected status: a case that should fail lists no answers, and its faults have
    // been compared by now.
    if (c.status != DICT_OK) continue;
    TempDir dir;
    // The build gives its result as bytes, while lookup opens a path, so the bytes go to a file
    // first.
    test::writeFile(dir.path("dict"), built.file);
    for (const Answer& a : c.answers) {
      // Shown in hex because many of these words are not plain ASCII.
      SCOPED_TRACE("word " + test::hex(a.word));
      const auto outcome = test::lookup(dir.path("dict"), a.word);
      EXPECT_EQ(outcome.result, a.result);
      EXPECT_EQ(outcome.count, a.count);
    }
  }
}

TEST(Utf8Sources, CutsDifferFromTheDoubleByteRules) {
  // Valid by both rules: the double-byte rules drop the pair C3 A9 that
  // passes 100 bytes, the UTF-8 rules start the next word with it.
  const std::string source = std::string(99, 'a') + "\xC3\xA9" + "b/z";
  const auto utf8 = buildWithRules(source, test::utf8Rules());
  // Default rules are the double-byte ones. The same bytes go through both builds, so a difference
  // in the answers comes from the rules alone.
  const auto doubleByte = buildWithRules(source, BuildRules{});
  // Fatal, because without both files the lookups below would say nothing about the cuts.
  ASSERT_EQ(utf8.status, DICT_OK);
  ASSERT_EQ(doubleByte.status, DICT_OK);
  TempDir dir;
  test::writeFile(dir.path("utf8"), utf8.file);
  test::writeFile(dir.path("double"), doubleByte.file);
  // 99 letters and the pair make 101 bytes, so here the pair moves on and forms a word with "b".
  // That word shares its group with "z", which gives 2.
  EXPECT_EQ(test::lookup(dir.path("utf8"),
                         "\xC3\xA9"
                         "b")
                .count,
            2);
  // The pair was dropped, so no word starts with it and the query is answered with itself alone.
  EXPECT_EQ(test::lookup(dir.path("double"),
                         "\xC3\xA9"
                         "b")
                .count,
            1);
  // What follows the dropped pair is a word of its own, "b", in the group with "z".
  EXPECT_EQ(test::lookup(dir.path("double"), "b").count, 2);
}

}  // namespace
}  // namespace synodict
