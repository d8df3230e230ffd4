// model_test.cc: seeded random sources, built and read back. The file must
// satisfy every invariant of the format, and every lookup must agree with
// the model of the documented answer (model.h), computed from the source.
#include "model.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dict/rebuild_check.h"
#include "dict/walk.h"
#include "ext/fold.h"
#include "synodict.h"
#include "synodict_ext.h"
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

// A random character of the rules: ASCII, or a double-byte pair, or a
// UTF-8 character of two, three or four bytes.
std::string randomCharacter(std::mt19937& rng, ByteRules rules) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  if (pick(3) != 0) return std::string(1, "abAZ09"[pick(6)]);
  if (rules == ByteRules::DOUBLE_BYTE) {
    const std::string leads = "\x81\x82\xB0\xFE";
    const std::string trails =
        "\x40\x41\x7F\xA1\xFE"
        "a";
    return std::string(1, leads[pick(static_cast<int>(leads.size()))]) +
           trails[pick(static_cast<int>(trails.size()))];
  }
  const char* const characters[] = {"\xC3\xA9",         "\xC2\x80",        "\xDF\xBF",
                                    "\xE4\xB8\xAD",     "\xE6\x96\x87",    "\xEF\xBB\xBF",
                                    "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
  return characters[pick(8)];
}

// A random valid source: words from a small pool so that they repeat,
// ASCII and multi-byte, CRs inside words and before LFs, and now and then
// a run long enough to be cut. With `badLines`, some lines hold a fault.
std::string randomSource(std::mt19937& rng, ByteRules rules = ByteRules::DOUBLE_BYTE,
                         bool badLines = false, int maxLines = 30) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::string> pool;
  for (int i = 0; i < 24; ++i) {
    std::string w;
    const int kind = pick(10);
    const int length = kind == 0 ? 101 + pick(150) : 1 + pick(5);
    while (static_cast<int>(w.size()) < length) w += randomCharacter(rng, rules);
    // Keep only runs whose cut leaves a word after the last lost character.
    const auto pieces = cutRun(w, rules);
    if (pieces.back().empty()) continue;
    pool.push_back(w);
  }
  const char* const faults[] = {" ", "//", "\xFF", "\xC0\xAF", "\xED\xA0\x80", "\x80", ""};
  std::string source;
  const int lineCount = 1 + pick(maxLines);
  for (int l = 0; l < lineCount; ++l) {
    if (badLines && pick(5) == 0) {
      // A fault of the line's own, or a blank line.
      source += pool[pick(static_cast<int>(pool.size()))] + faults[pick(7)] + "\n";
      if (pick(3) == 0) source += pick(2) ? "\n" : "\r\n";
      continue;
    }
    const int words = 1 + pick(5);
    for (int k = 0; k < words; ++k) {
      std::string w = pool[pick(static_cast<int>(pool.size()))];
      if (pick(8) == 0) w += "\r";  // ignored, even inside a group
      source += w;
      if (k + 1 < words) source += "/";
    }
    if (l + 1 < lineCount || pick(2)) source += pick(3) == 0 ? "\r\n" : "\n";
  }
  if (pick(6) == 0 && !source.empty() && source.back() != '\n') source += "/";
  // A mark, and always one before a first word that starts with U+FEFF.
  if (rules == ByteRules::UTF8 && (pick(4) == 0 || source.rfind("\xEF\xBB\xBF", 0) == 0)) {
    source.insert(0, "\xEF\xBB\xBF");
  }
  return source;
}

// The model's answers for every word of `lines`, near misses too, against
// lookups of the dictionary at `dictPath`.
void expectModelAnswers(const std::string& dictPath, const std::vector<test::ModelLine>& lines) {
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
    const auto outcome = lookup(dictPath, word);
    ASSERT_EQ(outcome.result, result) << "word " << test::hex(word);
    ASSERT_EQ(outcome.count, count) << "word " << test::hex(word);
  }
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
    const WalkResult verdict = walkDictionary(
        reinterpret_cast<const unsigned char*>(built.file.data()), built.file.size(), &parsed);
    ASSERT_TRUE(verdict.ok) << verdict.fault << " at " << verdict.faultOffset;
    ASSERT_EQ(parsed.lines.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(parsed.lines[i].text, lines[i].text);

    expectModelAnswers(dir.path("dict"), lines);
  }
}

// The companion's rules: each seeded source built with a trailer under the
// UTF-8 or the double-byte rules, strictly or skipping its bad lines. The
// file must pass the checker and answer as the model of its good lines.
TEST(Model, RandomSourcesUnderEveryRule) {
  std::size_t reportedLines = 0;
  for (unsigned seed = 1; seed <= 100; ++seed) {
    for (const ByteRules bytes : {ByteRules::UTF8, ByteRules::DOUBLE_BYTE}) {
      for (const bool skip : {false, true}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + (bytes == ByteRules::UTF8 ? " UTF-8" : "") +
                     (skip ? " skipping" : ""));
        std::mt19937 rng(seed);
        const std::string source = randomSource(rng, bytes, skip);
        BuildRules rules;
        rules.bytes = bytes;
        rules.skipBadLines = skip;
        rules.trailer = true;
        const auto good = test::modelGoodLines(source, bytes);
        const std::string kept = skip ? good.source : source;
        ASSERT_TRUE(modelFaults(kept, bytes).empty()) << test::hex(source);
        const auto built = test::buildWithRules(source, rules);
        ASSERT_EQ(built.status, DICT_OK) << test::hex(source);
        std::vector<std::uint64_t> reported;
        for (const Fault& f : built.faults) reported.push_back(f.line);
        EXPECT_EQ(reported, good.reported);
        reportedLines += reported.size();
        const auto check = checkDictionary(
            reinterpret_cast<const unsigned char*>(built.file.data()), built.file.size());
        ASSERT_TRUE(check.ok) << check.fault << " at " << check.faultOffset;
        TempDir dir;
        test::writeFile(dir.path("dict"), built.file);
        expectModelAnswers(dir.path("dict"), modelOf(kept, bytes));
      }
    }
  }
  EXPECT_GT(reportedLines, 100u);  // the lenient builds did leave lines out
}

TEST(Model, HundredThousandLinesWithExtendedLimits) {
  std::mt19937 rng(7);
  std::string source;
  for (int i = 0; i < 100000; ++i) {
    source += "w" + std::to_string(i % 50000) + "/x" + std::to_string(rng() % 100) + "\n";
  }
  BuildRules rules;
  rules.extendedLimits = true;
  rules.trailer = true;
  ASSERT_EQ(test::buildWithRules(source, BuildRules{}).status, DICT_ERR_TOO_MANY_LINES);
  const auto built = test::buildWithRules(source, rules);
  ASSERT_EQ(built.status, DICT_OK);
  EXPECT_EQ(built.stats.storedLines, 100000u);
  EXPECT_TRUE(
      checkDictionary(reinterpret_cast<const unsigned char*>(built.file.data()), built.file.size())
          .ok);
  TempDir dir;
  test::writeFile(dir.path("dict"), built.file);
  const auto lines = modelOf(source);
  for (const std::string word : {"w0", "w49999", "w12345", "x7", "x99", "w50000"}) {
    const auto [result, count] = modelLookup(lines, word);
    const auto outcome = lookup(dir.path("dict"), word);
    EXPECT_EQ(outcome.result, result) << word;
    EXPECT_EQ(outcome.count, count) << word;
  }
}

}  // namespace
}  // namespace synodict

namespace synodict {
namespace {

// The folding oracle: utf8proc's allocating map, a path of its own beside
// the bounded decomposition the library takes.
std::string oracleFold(const std::string& word) {
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(word.data()),
      static_cast<utf8proc_ssize_t>(word.size()), &folded,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  EXPECT_GE(n, 0) << test::hex(word);
  std::string out(reinterpret_cast<const char*>(folded), n > 0 ? static_cast<std::size_t>(n) : 0);
  std::free(folded);
  return out;
}

// A word as the phrase rules store it: CRs gone, spaces at its ends
// trimmed, every inner run of them one space.
std::string trimmedPhrase(const std::string& raw) {
  std::string word;
  bool space = false;
  for (const char c : raw) {
    if (c == '\r') continue;
    if (c == ' ') {
      space = !word.empty();
      continue;
    }
    if (space) word += ' ';
    space = false;
    word += c;
  }
  return word;
}

// The lines of a phrase-rule source as stored, folded or not.
std::vector<test::ModelLine> phraseModelOf(std::string source, bool fold) {
  if (source.rfind("\xEF\xBB\xBF", 0) == 0) source.erase(0, 3);
  std::vector<test::ModelLine> lines;
  std::size_t start = 0;
  while (start < source.size()) {
    std::size_t lf = source.find('\n', start);
    if (lf == std::string::npos) lf = source.size();
    test::ModelLine line;
    std::size_t from = start;
    for (;;) {
      const std::size_t slash = std::min(source.find('/', from), lf);
      std::string word = trimmedPhrase(source.substr(from, slash - from));
      if (fold) word = oracleFold(word);
      line.text += (line.words.empty() ? "" : "/") + word;
      line.words.push_back(word);
      if (slash == lf) break;
      from = slash + 1;
    }
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

// A random phrase-rule source: phrases with spaces around and inside,
// punctuation, letters in both cases, characters that fold to others
// (sharp s, Kelvin sign, a decomposed accent, final sigma), CRs.
std::string randomPhraseSource(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* const pieces[] = {
      "a",        "B",        "ice",      "Cream",        "well-known",      "o'clock",
      "e.g.",     "(x)",      "9",        "\xC3\x9F",     "\xE2\x84\xAA",    "e\xCC\x81",
      "\xC3\x89", "\xCE\xA3", "\xCF\x82", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  std::vector<std::string> pool;
  for (int i = 0; i < 20; ++i) {
    std::string w;
    const int parts = 1 + pick(3);
    for (int k = 0; k < parts; ++k) {
      if (k > 0) w += std::string(1 + pick(3), ' ');
      w += pieces[pick(static_cast<int>(std::size(pieces)))];
      if (pick(4) == 0) w += pieces[pick(static_cast<int>(std::size(pieces)))];
    }
    pool.push_back(w);
  }
  std::string source = pick(4) == 0 ? "\xEF\xBB\xBF" : "";
  const int lineCount = 1 + pick(30);
  for (int l = 0; l < lineCount; ++l) {
    const int words = 1 + pick(5);
    for (int k = 0; k < words; ++k) {
      if (pick(4) == 0) source += std::string(1 + pick(2), ' ');
      source += pool[pick(static_cast<int>(pool.size()))];
      if (pick(4) == 0) source += pick(3) == 0 ? "\r" : " ";
      if (k + 1 < words) source += "/";
    }
    if (l + 1 < lineCount || pick(2)) source += pick(3) == 0 ? "\r\n" : "\n";
  }
  return source;
}

// Phrase rules, folded and not: the file passes the checker, the
// per-call lookup answers as the model of the normalised (and folded)
// lines, and a handle on a folded file answers a query as typed as the
// per-call lookup answers its folding (the typed word where that is the
// folding alone).
TEST(Model, PhraseRulesAndFolding) {
  const Utf8procFolder folder;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    for (const bool fold : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (fold ? " folded" : ""));
      std::mt19937 rng(seed);
      const std::string source = randomPhraseSource(rng);
      BuildRules rules;
      rules.bytes = ByteRules::UTF8_PHRASES;
      rules.trailer = true;
      if (fold) {
        rules.folded = true;
        rules.folder = &folder;
        foldingUnicodeVersion(rules.unicodeVersion);
      }
      const auto built = test::buildWithRules(source, rules);
      ASSERT_EQ(built.status, DICT_OK) << test::hex(source);
      std::uint8_t tables[3];
      foldingUnicodeVersion(tables);
      const auto check = checkDictionary(reinterpret_cast<const unsigned char*>(built.file.data()),
                                         built.file.size(), nullptr, &folder, tables);
      ASSERT_TRUE(check.ok) << check.fault << " at " << check.faultOffset;
      TempDir dir;
      test::writeFile(dir.path("dict"), built.file);
      const auto lines = phraseModelOf(source, fold);
      ParsedDictionary parsed;
      walkDictionary(reinterpret_cast<const unsigned char*>(built.file.data()), built.file.size(),
                     &parsed);
      ASSERT_EQ(parsed.lines.size(), lines.size());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(parsed.lines[i].text, lines[i].text);
      }
      expectModelAnswers(dir.path("dict"), lines);
      if (!fold) continue;
      SynoDict* handle = nullptr;
      ASSERT_EQ(openSynoDictAPI(dir.path("dict").c_str(), &handle), DICT_OK);
      for (const auto& line : lines) {
        for (const std::string& folded : line.words) {
          // A query as a person types it: the folded word in capitals.
          std::string typed = folded;
          for (char& c : typed) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
          const auto [answer, count] = modelLookup(lines, oracleFold(typed));
          const bool itself = count == 1 && answer == oracleFold(typed);
          char result[SYNODICT_RESULT_BUFFER_BYTES];
          std::uint16_t got = 0;
          ASSERT_EQ(lookupOpenSynoDictAPI(handle, typed.c_str(), &got, result), DICT_OK);
          EXPECT_EQ(std::string(result), itself ? typed : answer) << test::hex(typed);
          EXPECT_EQ(got, count);
        }
      }
      closeSynoDictAPI(handle);
    }
  }
}

}  // namespace
}  // namespace synodict
