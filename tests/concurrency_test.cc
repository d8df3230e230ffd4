// concurrency_test.cc: lookups on two dictionaries from eight threads while
// four more threads rebuild four other dictionaries, each from two sources
// in turn. Every answer and every file must be what one thread alone gets.
// CI runs this under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "synodict.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::buildFrom;
using test::lookup;
using test::TempDir;

std::string groups(const std::string& tag, std::size_t lines) {
  std::string s;
  for (std::size_t i = 0; i < lines; ++i) {
    s += tag + std::to_string(i % 37) + "/" + tag + "x" + std::to_string(i) + "/\xB0\xA1" + tag +
         "\r\n";
  }
  return s;
}

std::vector<std::string> wordsOf(const std::string& source) {
  std::vector<std::string> words{"", "q", "zz"};
  std::string word;
  for (char c : source) {
    if (c == '/' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else if (c != '\r') {
      word += c;
    }
  }
  return words;
}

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
       {std::string("big/large/huge\nlarge/wide\nquick/fast\nfast/firm\n"), groups("ab", 300)}) {
    const std::string name = "read" + std::to_string(targets.size());
    ASSERT_EQ(buildFrom(dir, source, name).status, DICT_OK);
    Target t{dir.path(name), wordsOf(source), {}};
    for (const auto& w : t.words) t.answers.push_back(lookup(t.path, w));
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
          50 + 40 * b + 7 * k);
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

}  // namespace
}  // namespace synodict
