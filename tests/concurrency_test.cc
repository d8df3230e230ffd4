// concurrency_test.cc: lookups on three dictionaries from eight threads
// while four more threads rebuild four other dictionaries, each from two
// sources in turn; and eight threads on one reader handle while its file is
// replaced underneath, again and again. Every answer must be the model's
// for the dictionary asked, every file what one thread alone builds. CI
// runs this under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "model.h"
#include "support/generators.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::GroupLines;
using test::groups;
using test::wordsOf;

using test::buildFrom;
using test::lookup;
using test::TempDir;

TEST(Concurrency, LookupsWhileOtherDictionariesRebuild) {
  constexpr int LOOKUP_THREADS = 8;
  constexpr int BUILD_THREADS = 4;
  constexpr int LOOKUP_ROUNDS = 20;
  constexpr int BUILDS = 40;
  TempDir dir;

  struct Target {
    std::string path;
    std::vector<std::string> words;
    std::vector<test::LookupOutcome> answers;
  };
  std::vector<Target> targets;
  for (const std::string& source :
       {std::string("big/large/huge\nlarge/wide\nquick/fast\nfast/firm\n"),
        groups("ab", 300, GroupLines::DOUBLE_BYTE_AND_CR_LF),
        std::string(
            "big/large/huge\r\nlarge/wide/broad\nhuge/vast\n\xB0\xA1/\xB0\xA1\xB0\xA2\nbig/b\n")}) {
    const std::string name = "read" + std::to_string(targets.size());
    ASSERT_EQ(buildFrom(dir, source, name).status, DICT_OK);
    Target t{dir.path(name), wordsOf(source), {}};
    const auto lines = test::modelOf(source);
    for (const auto& w : t.words) {
      const auto [result, count] = test::modelLookup(lines, w);
      t.answers.push_back(test::LookupOutcome{DICT_OK, count, result});
    }
    targets.push_back(std::move(t));
  }

  // Each builder alternates between two sources of its own; the files they
  // must give are built here first, one at a time.
  struct Rebuild {
    std::string sourcePath[2];
    std::string file[2];
    std::uint16_t lines[2];
    std::string dictPath;
  };
  std::vector<Rebuild> rebuilds(BUILD_THREADS);
  for (int b = 0; b < BUILD_THREADS; ++b) {
    for (int k = 0; k < 2; ++k) {
      const std::string name = "src" + std::to_string(b) + "_" + std::to_string(k);
      const std::string source = groups(
          std::string(1, static_cast<char>('c' + b)) + std::string(1, static_cast<char>('a' + k)),
          50 + 40 * b + 7 * k, GroupLines::DOUBLE_BYTE_AND_CR_LF);
      const auto built = buildFrom(dir, source, name);
      ASSERT_EQ(built.status, DICT_OK);
      rebuilds[b].sourcePath[k] = dir.path(name + ".txt");
      rebuilds[b].file[k] = built.file;
      rebuilds[b].lines[k] = built.lineCount;
    }
    rebuilds[b].dictPath = dir.path("rebuilt" + std::to_string(b));
  }

  std::vector<int> wrongAnswers(LOOKUP_THREADS, 0);
  std::vector<int> wrongBuilds(BUILD_THREADS, 0);
  std::atomic<long> lookups{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < LOOKUP_THREADS; ++t) {
    threads.emplace_back([&, t] {
      const Target& target = targets[static_cast<std::size_t>(t) % targets.size()];
      for (int round = 0; round < LOOKUP_ROUNDS; ++round) {
        for (std::size_t i = 0; i < target.words.size(); ++i) {
          const auto got = lookup(target.path, target.words[i]);
          if (got.status != target.answers[i].status || got.count != target.answers[i].count ||
              got.result != target.answers[i].result) {
            ++wrongAnswers[t];
          }
        }
        lookups += static_cast<long>(target.words.size());
      }
    });
  }
  for (int b = 0; b < BUILD_THREADS; ++b) {
    threads.emplace_back([&, b] {
      const Rebuild& r = rebuilds[b];
      for (int i = 0; i < BUILDS; ++i) {
        const int k = i % 2;
        std::uint16_t lineCount = 0;
        const std::uint16_t status =
            createSynoDictAPI(r.sourcePath[k].c_str(), r.dictPath.c_str(), &lineCount);
        if (status != DICT_OK || lineCount != r.lines[k] ||
            test::readFile(r.dictPath) != r.file[k]) {
          ++wrongBuilds[b];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrongAnswers, std::vector<int>(LOOKUP_THREADS, 0));
  EXPECT_EQ(wrongBuilds, std::vector<int>(BUILD_THREADS, 0));
  RecordProperty("lookups", static_cast<int>(lookups.load()));
  RecordProperty("builds", BUILD_THREADS * BUILDS);
}

// Eight threads on one handle while another thread replaces its file with
// a new dictionary (written beside it, then renamed over it) many times in
// a row. The handle keeps answering for the dictionary it opened (read
// whole, or mapped when the file has an answer index); after each rename
// it is stale, and a handle opened then is not, until the next.
class HandleWhileItsFileIsReplaced : public testing::TestWithParam<bool> {};

TEST_P(HandleWhileItsFileIsReplaced, KeepsAnsweringWhatItOpened) {
  constexpr int LOOKUP_THREADS = 8;
  constexpr int REPLACEMENTS = 30;
  const bool indexed = GetParam();
  TempDir dir;
  const std::string sources[2] = {groups("ab", 200, GroupLines::DOUBLE_BYTE_AND_CR_LF),
                                  groups("cd", 150, GroupLines::DOUBLE_BYTE_AND_CR_LF)};
  std::string files[2];
  for (int k = 0; k < 2; ++k) {
    if (indexed) {
      ASSERT_EQ(test::buildWithOptions(dir, sources[k]), DICT_OK);
      files[k] = test::readFile(dir.path("dict"));
    } else {
      const auto built = buildFrom(dir, sources[k], "v" + std::to_string(k));
      ASSERT_EQ(built.status, DICT_OK);
      files[k] = built.file;
    }
  }
  const std::string path = dir.path("dict");
  test::writeFile(path, files[0]);
  SynoDict* dict = nullptr;
  ASSERT_EQ(openSynoDictAPI(path.c_str(), &dict), DICT_OK);

  const std::vector<std::string> words = wordsOf(sources[0] + sources[1]);
  std::vector<std::pair<std::string, std::uint16_t>> expected;
  const auto lines = test::modelOf(sources[0]);
  for (const auto& w : words) expected.push_back(test::modelLookup(lines, w));

  std::atomic<bool> done{false};
  std::vector<int> wrong(LOOKUP_THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < LOOKUP_THREADS; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
      do {
        for (std::size_t i = 0; i < words.size(); ++i) {
          std::uint16_t count = 0;
          if (lookupOpenSynoDictAPI(dict, words[i].c_str(), &count, result.data()) != DICT_OK ||
              count != expected[i].second || expected[i].first != result.data()) {
            ++wrong[t];
          }
        }
      } while (!done.load());
    });
  }
  int staleAfterRename = 0;
  int freshHandlesRight = 0;
  for (int r = 0; r < REPLACEMENTS; ++r) {
    const int k = (r + 1) % 2;
    const std::string temp = dir.path("dict.new");
    test::writeFile(temp, files[k]);
    ASSERT_EQ(::rename(temp.c_str(), path.c_str()), 0);
    int stale = 0;
    if (isStaleSynoDictAPI(dict, &stale) == DICT_OK && stale == 1) ++staleAfterRename;
    SynoDict* fresh = nullptr;
    ASSERT_EQ(openSynoDictAPI(path.c_str(), &fresh), DICT_OK);
    const std::string word = k == 0 ? "ab1" : "cd1";
    const auto want = test::modelLookup(test::modelOf(sources[k]), word);
    char result[SYNODICT_RESULT_BUFFER_BYTES];
    std::uint16_t count = 0;
    int freshStale = 1;
    if (lookupOpenSynoDictAPI(fresh, word.c_str(), &count, result) == DICT_OK &&
        want.first == result && want.second == count &&
        isStaleSynoDictAPI(fresh, &freshStale) == DICT_OK && freshStale == 0) {
      ++freshHandlesRight;
    }
    closeSynoDictAPI(fresh);
  }
  done = true;
  for (auto& thread : threads) thread.join();
  closeSynoDictAPI(dict);
  EXPECT_EQ(wrong, std::vector<int>(LOOKUP_THREADS, 0));
  EXPECT_EQ(staleAfterRename, REPLACEMENTS);
  EXPECT_EQ(freshHandlesRight, REPLACEMENTS);
}

INSTANTIATE_TEST_SUITE_P(Concurrency, HandleWhileItsFileIsReplaced, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Mapped" : "Read";
                         });

}  // namespace
}  // namespace synodict
