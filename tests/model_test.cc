// model_test.cc: seeded random sources, built and read back. The file must
// satisfy every invariant of the format, and every lookup must agree with
// the model of the documented answer (model.h), computed from the source.
#include "model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dict/verify.h"
#include "synodict.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::buildFrom;
using test::cutRun;
using test::lookup;
using test::modelFaults;
using test::modelLookup;
using test::modelOf;
using test::TempDir;

// A random valid source: words from a small pool so that they repeat,
// ASCII and double-byte, CRs inside words and before LFs, and now and then
// a run long enough to be cut.
std::string randomSource(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string leads = "\x81\x82\xB0\xFE";
  const std::string trails =
      "\x40\x41\x7F\xA1\xFE"
      "a";
  std::vector<std::string> pool;
  for (int i = 0; i < 24; ++i) {
    std::string w;
    const int kind = pick(10);
    const int length = kind == 0 ? 101 + pick(150) : 1 + pick(5);
    while (static_cast<int>(w.size()) < length) {
      if (pick(3) == 0) {
        w += leads[pick(static_cast<int>(leads.size()))];
        w += trails[pick(static_cast<int>(trails.size()))];
      } else {
        w += "abAZ09"[pick(6)];
      }
    }
    // Keep only runs whose cut leaves a word after the last lost character.
    const auto pieces = cutRun(w);
    if (pieces.back().empty()) continue;
    pool.push_back(w);
  }
  std::string source;
  const int lineCount = 1 + pick(30);
  for (int l = 0; l < lineCount; ++l) {
    const int words = 1 + pick(5);
    for (int k = 0; k < words; ++k) {
      std::string w = pool[pick(static_cast<int>(pool.size()))];
      if (pick(8) == 0) w += "\r";  // ignored, even inside a group
      source += w;
      if (k + 1 < words) source += "/";
    }
    if (l + 1 < lineCount || pick(2)) source += pick(3) == 0 ? "\r\n" : "\n";
  }
  if (pick(6) == 0 && source.back() != '\n') source += "/";
  return source;
}

TEST(Model, RandomSourcesBuildVerifyAndAnswer) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string source = randomSource(rng);
    TempDir dir;
    ASSERT_TRUE(modelFaults(source).empty()) << test::hex(source);
    const auto built = buildFrom(dir, source);
    ASSERT_EQ(built.status, DICT_OK) << test::hex(source);
    const auto lines = modelOf(source);
    EXPECT_EQ(built.lineCount, lines.size());

    ParsedDictionary parsed;
    const VerifyResult verdict = verifyDictionary(
        reinterpret_cast<const unsigned char*>(built.file.data()), built.file.size(), &parsed);
    ASSERT_TRUE(verdict.ok) << verdict.fault << " at " << verdict.faultOffset;
    ASSERT_EQ(parsed.lines.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(parsed.lines[i].text, lines[i].text);

    std::vector<std::string> queries{"", "a", "q", "zz"};
    for (const auto& line : lines) {
      for (const auto& w : line.words) {
        queries.push_back(w);
        queries.push_back(w.substr(0, w.size() - 1));
        queries.push_back(w + "b");
      }
    }
    for (const std::string& word : queries) {
      const auto [result, count] = modelLookup(lines, word);
      const auto outcome = lookup(dir.path("dict"), word);
      ASSERT_EQ(outcome.result, result) << "word " << test::hex(word);
      ASSERT_EQ(outcome.count, count) << "word " << test::hex(word);
    }
  }
}

}  // namespace
}  // namespace synodict
