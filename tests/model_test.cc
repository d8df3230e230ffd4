// model_test.cc: seeded random sources, built and read back. The file must
// satisfy every invariant of the format, and every lookup must agree with
// a model of the documented answer computed here from the source alone.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dict/verify.h"
#include "synodict.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::buildFrom;
using test::lookup;
using test::TempDir;

// The model: a source as lines of words, cut the way the format defines.
struct ModelLine {
  std::string text;  // without CRs
  std::vector<std::string> words;
};

bool isLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Splits one "/"-free run into words of at most 100 bytes, dropping the
// character at each cut.
std::vector<std::string> cutRun(const std::string& run) {
  std::vector<std::string> words;
  std::string word;
  bool dropped = false;
  for (std::size_t i = 0; i < run.size();) {
    const std::size_t width =
        isLead(static_cast<unsigned char>(run[i])) && i + 1 < run.size() ? 2 : 1;
    if (word.size() + width <= MAX_WORD_BYTES) {
      word += run.substr(i, width);
      dropped = false;
    } else {
      words.push_back(word);
      word.clear();
      dropped = true;
    }
    i += width;
  }
  // A run that ends on a lost character leaves an empty word behind it,
  // which a build accepts only at the very end of the text.
  if (!word.empty() || dropped || words.empty()) words.push_back(word);
  return words;
}

std::vector<ModelLine> modelOf(const std::string& source) {
  std::vector<ModelLine> lines;
  std::string text;
  for (std::size_t i = 0; i <= source.size(); ++i) {
    if (i == source.size() || source[i] == '\n') {
      if (i == source.size() && text.empty() && !lines.empty()) break;
      ModelLine line{text, {}};
      std::size_t start = 0;
      for (;;) {
        const std::size_t slash = text.find('/', start);
        const std::string run = text.substr(start, slash - start);
        for (auto& w : cutRun(run)) line.words.push_back(w);
        if (slash == std::string::npos) {
          if (i == source.size() && line.words.back().empty()) line.words.pop_back();
          break;
        }
        start = slash + 1;
        // A "/" as the last byte of the text ends the last word only.
        if (start == text.size() && i == source.size()) break;
      }
      lines.push_back(line);
      text.clear();
    } else if (source[i] != '\r') {
      text += source[i];
    }
  }
  return lines;
}

std::pair<std::string, std::uint16_t> modelLookup(const std::vector<ModelLine>& lines,
                                                  const std::string& word) {
  std::string joined;
  std::size_t matches = 0;
  bool full = false;
  for (const ModelLine& line : lines) {
    for (const std::string& w : line.words) {
      if (w != word || matches == 100 || full) continue;
      ++matches;
      if (joined.size() + line.text.size() > MAX_RESULT_BYTES) {
        full = true;
        continue;
      }
      joined += line.text + "/";
    }
  }
  if (joined.empty()) return {word, 1};
  joined.pop_back();
  std::vector<std::string> kept;
  bool seen = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = joined.find('/', start);
    const std::string segment = joined.substr(start, slash - start);
    if (segment != word || !seen) kept.push_back(segment);
    seen = seen || segment == word;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string result;
  for (std::size_t i = 0; i < kept.size(); ++i) result += (i ? "/" : "") + kept[i];
  return {result, static_cast<std::uint16_t>(kept.size())};
}

// A random valid source: words from a small pool so that they repeat,
// ASCII and double-byte, CRs inside words and before LFs, and now and then
// a run long enough to be cut.
std::string randomSource(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string leads = "\x81\x82\xB0\xFE";
  const std::string trails = "\x40\x41\x7F\xA1\xFE" "a";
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
    const auto built = buildFrom(dir, source);
    ASSERT_EQ(built.status, DICT_OK) << test::hex(source);
    const auto lines = modelOf(source);
    EXPECT_EQ(built.lineCount, lines.size());

    ParsedDictionary parsed;
    const VerifyResult verdict = verifyDictionary(
        reinterpret_cast<const unsigned char*>(built.file.data()), built.file.size(), parsed);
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
