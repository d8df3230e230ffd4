// lookup_test.cc: lookupSynoDictAPI and cleanResultList on known answers,
// the match and byte limits, one buffer for word and result, a small
// stack, damaged files, and every status a lookup returns.
#include "lookup/lookup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/damage.h"
#include "support/dict_writer.h"
#include "synodict.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::buildFrom;
using test::lookup;
using test::queriesFor;
using test::TempDir;
using test::writeFile;

struct Answer {
  std::string word;
  std::string result;
  std::uint16_t count;
};

// Each answer twice: with separate buffers, and with `word` in `result`.
void expectAnswers(const std::string& source, const std::vector<Answer>& answers) {
  TempDir dir;
  ASSERT_EQ(buildFrom(dir, source).status, DICT_OK);
  for (const Answer& a : answers) {
    SCOPED_TRACE("word " + a.word);
    const auto outcome = lookup(dir.path("dict"), a.word);
    EXPECT_EQ(outcome.status, DICT_OK);
    EXPECT_EQ(outcome.result, a.result);
    EXPECT_EQ(outcome.count, a.count);
    std::string shared(std::max<std::size_t>(SYNODICT_RESULT_BUFFER_BYTES, a.word.size() + 1),
                       '\0');
    std::memcpy(shared.data(), a.word.c_str(), a.word.size() + 1);
    std::uint16_t count = 0;
    EXPECT_EQ(lookupSynoDictAPI(dir.path("dict").c_str(), shared.data(), &count, shared.data()),
              DICT_OK);
    EXPECT_EQ(shared.c_str(), a.result) << "with one buffer";
    EXPECT_EQ(count, a.count) << "with one buffer";
  }
}

TEST(Lookup, WorkedExample) {
  expectAnswers("abc/def\r\nabd/xyz\n",
                {
                    {"abd", "abd/xyz", 2},
                    {"abc", "abc/def", 2},
                    {"xyz", "abd/xyz", 2},
                    {"ab", "ab", 1},    // the prefix exists, no posting equals the word
                    {"zzz", "zzz", 1},  // no such prefix
                    {"a", "a", 1},
                    {"", "", 1},
                    {std::string(150, 'q'), std::string(150, 'q'), 1},
                });
}

TEST(Lookup, GroupsAreJoinedAndTheWordKeptOnce) {
  expectAnswers("big/large/huge\nlarge/wide\n", {
                                                    {"large", "big/large/huge/wide", 4},
                                                    {"big", "big/large/huge", 3},
                                                    {"wide", "large/wide", 2},
                                                    {"lar", "lar", 1},
                                                });
  expectAnswers("a/a\n", {{"a", "a", 1}});
  expectAnswers("abc/", {{"abc", "abc/", 2}});
  expectAnswers("\xB0\xA1\xB0\xA2/\xB0\xA1\r\n\xB0\xA1/x\r\n",
                {
                    {"\xB0\xA1", "\xB0\xA1\xB0\xA2/\xB0\xA1/x", 3},
                    {"\xB0\xA1\xB0\xA2", "\xB0\xA1\xB0\xA2/\xB0\xA1", 2},
                });
}

TEST(Lookup, PiecesOfACutRunGiveTheWholeRun) {
  const std::string run(150, 'a');
  expectAnswers(run + "\n", {
                                {std::string(100, 'a'), run, 1},
                                {std::string(49, 'a'), run, 1},
                                {run, run, 1},
                                {std::string(101, 'a'), std::string(101, 'a'), 1},
                            });
}

// A host thread with a small stack: the lookup's frame fits in it. The
// 32 KiB hold the 16 KiB the header promises a call, what glibc keeps at
// the top of a thread's stack, and the sanitizers' larger frames;
// stack_use.c measures the call itself, first and later ones.
TEST(Lookup, AnswersOnAThirtyTwoKibibyteStack) {
  TempDir dir;
  std::string source;
  for (int i = 0; i < 3000; ++i) source += "w" + std::to_string(i) + "/x\n";
  ASSERT_EQ(buildFrom(dir, source + "big/large/huge\nlarge/wide\n").status, DICT_OK);
  struct Call {
    std::string path;
    char result[SYNODICT_RESULT_BUFFER_BYTES];
    std::uint16_t count = 0;
    std::uint16_t status = 0xBEEF;
  };
  auto call = std::make_unique<Call>();
  call->path = dir.path("dict");
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 32 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* c = static_cast<Call*>(arg);
                  c->status = lookupSynoDictAPI(c->path.c_str(), "large", &c->count, c->result);
                  return nullptr;
                },
                call.get()),
            0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(call->status, DICT_OK);
  EXPECT_STREQ(call->result, "big/large/huge/wide");
  EXPECT_EQ(call->count, 4);
}

TEST(Lookup, AtMostOneHundredLinesAreTaken) {
  std::string source;
  std::string expected = "w";
  for (int i = 0; i < 120; ++i) {
    source += "w/x" + std::to_string(i) + "\n";
    if (i < 100) expected += "/x" + std::to_string(i);
  }
  expectAnswers(source, {{"w", expected, 101}});
}

// A line "w/bbb...": the word, then filler words, `length` bytes in all.
std::string lineOfLength(std::size_t length, const std::string& first) {
  std::string line = first;
  while (length - line.size() > 101) line += "/" + std::string(50, 'b');
  if (length - line.size() >= 2) line += "/" + std::string(length - line.size() - 1, 'b');
  return line;
}

TEST(Lookup, ResultLimitIsExact) {
  // Bytes written before the second line are 10,000 + 1 for its "/".
  const std::string first = lineOfLength(10000, "w");
  for (std::size_t total : {32767u, 32768u}) {
    SCOPED_TRACE(total);
    const std::string second = lineOfLength(total - 10001 - 2, "c") + "/w";
    ASSERT_EQ(10001 + second.size(), total);
    const auto answer = total == 32767 ? first + "/" + second.substr(0, second.size() - 2) : first;
    expectAnswers(
        first + "\n" + second + "\nw/z\n",
        {{"w", answer,
          static_cast<std::uint16_t>(1 + std::count(answer.begin(), answer.end(), '/'))}});
  }
}

TEST(Lookup, FirstLineTooLongForTheResultGivesTheWord) {
  // No build writes such a line; an older or damaged file may hold one.
  const std::string line = lineOfLength(40000, "w");
  const std::string file = test::layOut({{"w", 0}}, {line});
  TempDir dir;
  writeFile(dir.path("dict"), file);
  const auto outcome = lookup(dir.path("dict"), "w");
  EXPECT_EQ(outcome.result, "w");
  EXPECT_EQ(outcome.count, 1);
}

TEST(CleanResultList, Table) {
  struct Case {
    std::string list;
    std::string word;
    std::string after;
    std::uint16_t count;
  };
  const Case cases[] = {
      {"big/large/huge/large/wide", "large", "big/large/huge/wide", 4},
      {"a/b/a/a/b/a", "a", "a/b/b", 3},
      {"large/big/large", "large", "large/big", 2},
      {"big/large", "large", "big/large", 2},
      {"a/a", "a", "a", 1},
      {"a/a/a/a", "a", "a", 1},
      {"b/a/a", "a", "b/a", 2},
      {"ab/a/abc/a", "a", "ab/a/abc", 3},
      {"a/b/c", "b", "a/b/c", 3},
      {"x", "y", "x", 1},
      {"x", "x", "x", 1},
      {"abc/", "abc", "abc/", 2},
      {"", "", "", 1},
      {"//", "", "", 1},
      {"a//b/", "", "a//b", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list + " without repeats of " + c.word);
    std::string list = c.list;
    EXPECT_EQ(cleanResultList(list.data(), c.word.c_str()), c.count);
    EXPECT_EQ(std::string(list.c_str()), c.after);
  }
}

void expectSane(const std::string& dictPath, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    const auto outcome = lookup(dictPath, word);
    ASSERT_EQ(outcome.status, DICT_OK);
    ASSERT_NE(outcome.result, "<not terminated>");
    ASSERT_GE(outcome.count, 1);
    ASSERT_LE(outcome.result.size(), std::max<std::size_t>(MAX_RESULT_BYTES, word.size()));
    // Count 1 stands for the word alone, or for a cut run that holds it.
    if (outcome.count == 1 && outcome.result != word) {
      ASSERT_GT(outcome.result.size(), MAX_WORD_BYTES) << test::hex(outcome.result);
      ASSERT_NE(outcome.result.find(word), std::string::npos) << test::hex(outcome.result);
      ASSERT_EQ(outcome.result.find('/'), std::string::npos) << test::hex(outcome.result);
    }
  }
}

// The file cut at every length and with bytes overwritten: every answer
// stays within the buffer and holds the word.
TEST(LookupDamaged, TruncatedAndOverwritten) {
  TempDir dir;
  const std::string file = buildFrom(dir, test::DAMAGE_SOURCE).file;
  const auto words = queriesFor(test::DAMAGE_SOURCE);
  for (const test::Damaged& damaged : test::damagedVariants(file)) {
    SCOPED_TRACE(damaged.what);
    writeFile(dir.path("bad"), damaged.bytes);
    expectSane(dir.path("bad"), words);
  }
}

TEST(LookupDamaged, HugeCountsAndOffsetsEndTheSearch) {
  // Index of 65,535 entries in a 10-byte file; a posting count that runs
  // past the end with a line offset far outside the file; a line record
  // cut short; a line record too long for any result; a line record of
  // length 0; one that does not hold the word.
  TempDir dir;
  using test::header;
  using test::indexEntry;
  using test::lineRecord;
  using test::posting;
  using test::sectionHeader;
  // One section at offset 8 with one posting of "ab" pointing at offset 17,
  // where the line record stands.
  const std::string ab = header(1) + indexEntry("ab", 8) + sectionHeader(1) + posting("ab", 17);
  const std::vector<std::string> files = {
      header(0xFFFF) + indexEntry("ab", 8) + "ab",
      header(1) + indexEntry("ab", 8) + sectionHeader(0xFFFF) + posting("ab", 0xFFFFFFF0) + "ab",
      ab + lineRecord(10, "ab"),
      ab + lineRecord(0xFFFF, "ab"),
      ab + lineRecord(0, "ab"),
      ab + lineRecord("cd"),
  };
  for (const std::string& file : files) {
    writeFile(dir.path("bad"), file);
    expectSane(dir.path("bad"), {"ab", "a", "abc"});
    EXPECT_EQ(lookup(dir.path("bad"), "ab").result, "ab");
  }
}

// What a lookup gave, as "status count result": the result "<untouched>"
// when the call left the caller's count and buffer as they were. Asked
// once with a buffer of its own and, when the word fits the result
// buffer, once more with the word in the result buffer, on the next line.
std::string lookupBothWays(const std::string& path, const std::string& word) {
  constexpr std::uint16_t UNSET = 0xBEEF;
  const auto describe = [](std::uint16_t status, std::uint16_t count, const std::string& buffer,
                           bool untouched) {
    const std::size_t end = buffer.find('\0');
    return std::to_string(status) + " " + std::to_string(count) + " " +
           (untouched                  ? std::string("<untouched>")
            : end == std::string::npos ? std::string("<not terminated>")
                                       : buffer.substr(0, end));
  };
  std::string buffer(std::max<std::size_t>(SYNODICT_RESULT_BUFFER_BYTES, word.size() + 1), '\x55');
  const std::string fresh = buffer;
  std::uint16_t count = UNSET;
  std::uint16_t status = lookupSynoDictAPI(path.c_str(), word.c_str(), &count, buffer.data());
  std::string out = describe(status, count, buffer, count == UNSET && buffer == fresh);
  if (word.size() < SYNODICT_RESULT_BUFFER_BYTES) {
    std::string shared(SYNODICT_RESULT_BUFFER_BYTES, '\x55');
    shared.replace(0, word.size() + 1, word.c_str(), word.size() + 1);
    const std::string before = shared;
    count = UNSET;
    status = lookupSynoDictAPI(path.c_str(), shared.data(), &count, shared.data());
    out += "\n" + describe(status, count, shared, count == UNSET && shared == before);
  }
  return out;
}

// Every status a lookup returns, one row each: a found word and the words
// that answer themselves, a missing dictionary (the word, count 0, no
// line), a damaged one, and the files that cannot be read (a directory, a
// file or a directory the caller may not read or search, at paths around
// the diagnostic buffer's size), which leave the caller's count and buffer
// untouched and write their line; words longer than the result buffer.
// Each row runs in a forked child, which must close what it opens.
TEST(LookupStatus, Table) {
  struct Row {
    std::string name;
    std::function<std::string(const TempDir&)> setup;  // gives the dictionary's path
    std::string word;
    std::uint16_t status;
    std::uint16_t count;  // of a success
    std::string result;   // of a success
    const char* format;   // of a failure's line, which names the path
    int error;
    bool unprivileged = false;  // as the unprivileged user when root, whom permission bits bind
  };
  const auto built = [](const TempDir& dir) {
    buildFrom(dir, "a/b\nc/a\naa/ab\n", "good");
    return dir.path("good");
  };
  const auto absent = [](const TempDir& dir) { return dir.path("absent"); };
  const auto directory = [](const TempDir& dir) {
    ::mkdir(dir.path("sub").c_str(), 0700);
    return dir.path("sub");
  };
  const std::string longWord(40000, 'a');
  std::vector<Row> rows = {
      {"found", built, "a", DICT_OK, 3, "a/b/c", nullptr, 0},
      {"not found", built, "zz", DICT_OK, 1, "zz", nullptr, 0},
      {"no prefix section", built, "q", DICT_OK, 1, "q", nullptr, 0},
      {"empty word", built, "", DICT_OK, 1, "", nullptr, 0},
      {"missing dictionary", absent, "word", DICT_OK, 0, "word", nullptr, 0},
      {"damaged dictionary",
       [](const TempDir& dir) {
         // A section of 65,535 postings in a file of 10 bytes.
         writeFile(dir.path("damaged"),
                   test::header(1) + test::indexEntry("ab", 8) + test::sectionHeader(0xFFFF));
         return dir.path("damaged");
       },
       "ab", DICT_OK, 1, "ab", nullptr, 0},
      {"dictionary is a directory", directory, "a", DICT_ERR_FILE, 0, "", "Open %s for read error",
       EISDIR},
      {"dictionary the caller may not read",
       [](const TempDir& dir) {
         writeFile(dir.path("closed"), "");
         ::chmod(dir.path("closed").c_str(), 0);
         return dir.path("closed");
       },
       "a", DICT_ERR_FILE, 0, "", "Open %s for read error", EACCES, true},
      {"directory the caller may not search",
       [](const TempDir& dir) {
         ::mkdir(dir.path("closed").c_str(), 0);
         return dir.path("closed/dict");
       },
       "a", DICT_ERR_FILE, 0, "", "Open %s for read error", EACCES, true},
      {"word longer than the result buffer, missing dictionary", absent, longWord, DICT_OK, 0,
       longWord, nullptr, 0},
      {"word longer than the result buffer, its prefix in the dictionary", built, longWord, DICT_OK,
       1, longWord, nullptr, 0},
  };
  for (const std::size_t length : {477u, 478u, 479u, 4000u}) {
    const std::string n = std::to_string(length) + "-byte path: ";
    rows.push_back({n + "dictionary is a directory",
                    [length](const TempDir& dir) {
                      ::mkdir(dir.path("p").c_str(), 0700);
                      const std::string path = test::pathOfLength(dir.path("p"), length, true);
                      ::mkdir(path.c_str(), 0700);
                      return path;
                    },
                    "a", DICT_ERR_FILE, 0, "", "Open %s for read error", EISDIR});
    rows.push_back({n + "missing dictionary",
                    [length](const TempDir& dir) {
                      ::mkdir(dir.path("p").c_str(), 0700);
                      return test::pathOfLength(dir.path("p"), length, true);
                    },
                    "a", DICT_OK, 0, "a", nullptr, 0});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ::chmod(dir.path(".").c_str(), 0755);
    const std::string path = row.setup(dir);
    std::string answer = row.format != nullptr ? std::to_string(row.status) + " 48879 <untouched>"
                                               : std::to_string(row.status) + " " +
                                                     std::to_string(row.count) + " " + row.result;
    std::string diagnostic =
        row.format != nullptr ? test::diagnosticLine(row.format, path, row.error) : "";
    if (row.word.size() < SYNODICT_RESULT_BUFFER_BYTES) {
      answer += "\n" + answer;
      diagnostic += diagnostic;
    }
    test::ChildLimits limits;
    if (row.unprivileged && ::geteuid() == 0) limits.uid = test::NOBODY;
    const test::ChildRun run =
        test::runInChild([&] { return lookupBothWays(path, row.word); }, limits);
    ASSERT_TRUE(run.ran);
    EXPECT_TRUE(run.output == answer) << run.output.substr(0, 200);
    EXPECT_EQ(run.diagnostic, diagnostic);
    EXPECT_FALSE(run.descriptorsLeaked);
  }
}

}  // namespace
}  // namespace synodict
