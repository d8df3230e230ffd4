// create_test.cc: createSynoDictAPI's statuses, the line count it reports,
// its diagnostics, and what it leaves at the dictionary path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "io/descriptors.h"
#include "support/generators.h"
#include "synodict.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::distinctPrefixes;
using test::numberedLines;

using test::buildFrom;
using test::exists;
using test::readFile;
using test::TempDir;
using test::writeFile;

// A line ends after every 1,000th word and after the last, so 65,536 words make 65 lines of 1,000
// and one of 536, the 66 lines the tables expect. No line passes 2,999 bytes, so the line limit is
// never what stops the build.
std::string wordsOfOnePrefix(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i % 1000 == 999 || i + 1 == n) ? "ab\n" : "ab/";
  return s;
}

std::string lineOfBytes(std::size_t n) {
  // "ab/ab/.../ab" then letters to make up the length exactly.
  std::string s;
  while (s.size() + 4 <= n) s += "ab/";
  // The loop leaves 1 to 3 bytes to fill, so the line never ends in "/". For 32,767 it stops at
  // 32,766 bytes and one "c" follows; for 32,768 two do. The LF is not part of n.
  s += std::string(n - s.size(), 'c');
  return s + "\n";
}

TEST(CreateStatus, SourceFaultsLeaveTheOldDictionary) {
  struct Case {
    const char* name;
    std::string source;
    std::uint16_t status;
    std::uint16_t lineCount;
  };
  // In the bad-source rows the count is the LFs up to and including the byte at fault: "a\n\nb"
  // fails at its second LF and gives 2, "a//b" gives 0. The NUL row needs its explicit length of
  // 8, or the string would end at the NUL.
  const Case cases[] = {
      {"empty line", "a\n\nb", DICT_ERR_BAD_SOURCE, 2},
      {"two slashes", "a//b", DICT_ERR_BAD_SOURCE, 0},
      {"space", "ab cd", DICT_ERR_BAD_SOURCE, 0},
      {"leading slash", "ok\n/abc", DICT_ERR_BAD_SOURCE, 1},
      {"cut run leaves an empty word", std::string(101, 'a') + "\n", DICT_ERR_BAD_SOURCE, 1},
      {"invalid byte on line 2",
       "a\nb\x80"
       "c\n",
       DICT_ERR_BAD_SOURCE, 1},
      {"NUL inside the file", std::string("a\nb\0c\nd\n", 8), DICT_ERR_BAD_SOURCE, 1},
      {"6,001 prefixes", distinctPrefixes(6001), DICT_ERR_TOO_MANY_PREFIXES, 601},
      {"65,536 lines", numberedLines(65536), DICT_ERR_TOO_MANY_LINES, 65535},
      {"65,536 words of one prefix", wordsOfOnePrefix(65536), DICT_ERR_TOO_MANY_WORDS, 66},
      {"line of 32,768 bytes", "x\n" + lineOfBytes(32768), DICT_ERR_LINE_TOO_LONG, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string old = buildFrom(dir, "old/dictionary\n").file;
    // Counted after the first build, so that a difference at the end can only come from the build
    // that fails.
    const int descriptors = test::openDescriptorCount();
    const auto outcome = buildFrom(dir, c.source);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.lineCount, c.lineCount);
    EXPECT_EQ(outcome.file, old);
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
  }
}

TEST(CreateStatus, LimitsThemselvesBuild) {
  struct Case {
    const char* name;
    std::string source;
    std::uint16_t lineCount;
  };
  // The first four rows sit one below the failing rows above. The CRs of the fifth do not count
  // towards the 32,767 bytes.
  const Case cases[] = {
      {"6,000 prefixes", distinctPrefixes(6000), 600},
      {"65,535 lines", numberedLines(65535), 65535},
      {"65,535 words of one prefix", wordsOfOnePrefix(65535), 66},
      {"line of 32,767 bytes", lineOfBytes(32767), 1},
      {"line of 32,767 bytes and two CRs", "\r\r" + lineOfBytes(32767), 1},
      {"line longer than 2,052 bytes", lineOfBytes(3000), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto outcome = buildFrom(dir, c.source);
    EXPECT_EQ(outcome.status, DICT_OK);
    EXPECT_EQ(outcome.lineCount, c.lineCount);
  }
}

TEST(CreateStatus, LineCountIsTheNumberOfLines) {
  // The last prefix's last word is not the last word of the text here, so
  // a count taken from a per-prefix rescan would be smaller.
  TempDir dir;
  EXPECT_EQ(buildFrom(dir, "xy/ab\nab\nab\n").lineCount, 3);
  // Two LFs but three lines: a last line without an LF counts too.
  EXPECT_EQ(buildFrom(dir, "a\r\nb\r\nc").lineCount, 3);
}

TEST(CreateStatus, SamePathForSourceAndDictionary) {
  TempDir dir;
  const std::string path = dir.path("both");
  std::uint16_t lineCount = 0;
  writeFile(path, "a/b\n");
  ASSERT_EQ(createSynoDictAPI(path.c_str(), path.c_str(), &lineCount), DICT_OK);
  EXPECT_EQ(readFile(path), buildFrom(dir, "a/b\n").file);

  // The path now holds a dictionary, so it is made a source again. The space makes this build
  // fail, and the source must survive it.
  writeFile(path, "a b\n");
  EXPECT_EQ(createSynoDictAPI(path.c_str(), path.c_str(), &lineCount), DICT_ERR_BAD_SOURCE);
  EXPECT_EQ(readFile(path), "a b\n");
}

}  // namespace
}  // namespace synodict
