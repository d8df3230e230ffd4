// fuzz_build.cc: any bytes as a synonym source, built by createSynoDictAPI
// and, in memory, under every other set of rules: UTF-8, skipped lines,
// extended limits, the trailer, and the phrase rules, folded or not, with
// bad lines or bad words skipped. A build that succeeds must be one the model
// expects, pass the checker (which rebuilds it from its own lines), and
// answer every word of the source as the model does; a build that fails must
// fail for a reason the source holds, report its faults in line order and
// leave the old dictionary as it was. A build that skips bad lines must
// give the file that the good lines alone give.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dict/rebuild_check.h"
#include "dict/walk.h"
#include "ext/fold.h"
#include "fuzz_support.h"
#include "model.h"
#include "synodict.h"
#include "synodict_ext.h"

namespace {

using synodict::BuildRules;
using synodict::ByteRules;
using synodict::test::ModelLine;

constexpr const char* OLD_DICTIONARY = "an old dictionary";

void checkAnswers(const std::string& dictPath, const std::vector<ModelLine>& lines) {
  std::set<std::string> words{"/", "//"};
  for (const auto& line : lines) words.insert(line.words.begin(), line.words.end());
  // Words holding a "/" or a CR, which no word of a dictionary holds, each
  // answer themselves: "/", "//" and one source word with each.
  for (const auto& line : lines) {
    if (line.words.empty()) continue;
    const std::string& w = line.words.front();
    words.insert({w + "/", "/" + w + "/", w + "\r" + w});
    break;
  }
  std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES + MAX_WORD_BYTES);
  for (const std::string& word : words) {
    const auto [expected, expectedCount] = synodict::test::modelLookup(lines, word);
    std::uint16_t count = 0xBEEF;
    FUZZ_CHECK(lookupSynoDictAPI(dictPath.c_str(), word.c_str(), &count, result.data()) == DICT_OK);
    FUZZ_CHECK(expected == result.data());
    FUZZ_CHECK(count == expectedCount);
  }
}

// Passes the checker, and its lines as a source build the same bytes.
void checkFile(const std::string& file, const std::vector<ModelLine>& lines) {
  const auto* data = reinterpret_cast<const unsigned char*>(file.data());
  const synodict::CheckResult check = synodict::checkDictionary(data, file.size());
  if (!check.ok) {
    std::fprintf(stderr, "%s at %llu\n", check.fault.c_str(),
                 static_cast<unsigned long long>(check.faultOffset));
  }
  FUZZ_CHECK(check.ok);
  FUZZ_CHECK(check.walk.lines == lines.size());
  const std::vector<unsigned char> source = synodict::linesAsSource(data, check.walk);
  const auto rebuilt =
      synodict::test::buildWithRules(std::string(source.begin(), source.end()), check.rules);
  FUZZ_CHECK(rebuilt.status == DICT_OK && rebuilt.file == file);
}

bool isLineFault(const synodict::Fault& fault) {
  return fault.kind <= SYNODICT_FAULT_LINE_TOO_LONG;
}

void checkRules(const std::string& source, const BuildRules& rules) {
  const auto built =
      synodict::test::buildWithRules(source, rules, static_cast<std::uint32_t>(source.size() + 2));
  // One fault per line at most, in line order, and every one stored (a
  // source has at most one line more than it has bytes).
  FUZZ_CHECK(built.faultTotal == built.faults.size());
  for (std::size_t i = 1; i < built.faults.size(); ++i) {
    FUZZ_CHECK(built.faults[i - 1].line < built.faults[i].line);
  }
  for (const synodict::Fault& fault : built.faults) {
    FUZZ_CHECK(fault.line >= 1 && fault.column >= 1 && fault.offset <= source.size());
    FUZZ_CHECK(fault.text[0] != '\0');
  }

  std::string expectedSource = source;
  std::vector<std::uint64_t> reported;
  if (rules.skipBadLines) {
    const auto good = synodict::test::modelGoodLines(source, rules.bytes);
    expectedSource = good.source;
    for (const synodict::Fault& fault : built.faults) {
      if (isLineFault(fault)) reported.push_back(fault.line);
    }
    FUZZ_CHECK(reported == good.reported);
  }
  const auto faults =
      synodict::test::modelFaults(expectedSource, rules.bytes, rules.extendedLimits);
  if (built.status != DICT_OK) {
    FUZZ_CHECK(faults.count(built.status) == 1);
    FUZZ_CHECK(!built.faults.empty() && built.faults.front().status == built.status);
    return;
  }
  FUZZ_CHECK(faults.empty());
  FUZZ_CHECK(built.faults.empty() || rules.skipBadLines);
  const auto lines = synodict::test::modelOf(expectedSource, rules.bytes);
  FUZZ_CHECK(built.stats.storedLines == lines.size());
  FUZZ_CHECK(built.stats.bytes == built.file.size());
  // Without a trailer a file is checked by the double-byte rules.
  if (rules.trailer) checkFile(built.file, lines);
  if (rules.skipBadLines) {
    BuildRules strict = rules;
    strict.skipBadLines = false;
    FUZZ_CHECK(synodict::test::buildWithRules(expectedSource, strict).file == built.file);
  }
  const std::string dictPath = synodict::fuzz::pathIn("rules.dict");
  synodict::fuzz::writeBytes(dictPath, built.file);
  checkAnswers(dictPath, lines);
}

// Whether a stored word is one the phrase rules can store: 1 to 100
// bytes, no control byte, no space at either end or two in a row.
bool isStoredPhrase(const std::string& word) {
  if (word.empty() || word.size() > MAX_WORD_BYTES) return false;
  if (word.front() == ' ' || word.back() == ' ' || word.find("  ") != std::string::npos) {
    return false;
  }
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// The phrase rules have no model of their own here; what a build gives
// must hold the invariants: faults in line order, a file that passes the
// checker (its folding checked again) and rebuilds from its lines, every
// stored word a normalised phrase (folded when folding), the handle and
// the per-call lookup agreeing on every word, and the lenient builds of a
// source that builds strictly giving its file.
std::string checkPhrases(const std::string& source, const BuildRules& rules) {
  const auto built =
      synodict::test::buildWithRules(source, rules, static_cast<std::uint32_t>(source.size() + 2));
  for (std::size_t i = 1; i < built.faults.size(); ++i) {
    FUZZ_CHECK(built.faults[i - 1].line <= built.faults[i].line);
  }
  for (const synodict::Fault& fault : built.faults) {
    FUZZ_CHECK(fault.line >= 1 && fault.column >= 1 && fault.offset <= source.size());
    FUZZ_CHECK(fault.text[0] != '\0');
  }
  if (built.status != DICT_OK) {
    FUZZ_CHECK(!built.faults.empty());
    return "";
  }
  const auto* data = reinterpret_cast<const unsigned char*>(built.file.data());
  const synodict::Utf8procFolder folder;
  std::uint8_t tables[3];
  synodict::foldingUnicodeVersion(tables);
  const synodict::CheckResult check =
      synodict::checkDictionary(data, built.file.size(), nullptr, &folder, tables);
  if (!check.ok) std::fprintf(stderr, "%s\n", check.fault.c_str());
  FUZZ_CHECK(check.ok);
  FUZZ_CHECK(check.walk.lines == built.stats.storedLines);
  synodict::ParsedDictionary parsed;
  synodict::walkDictionary(data, built.file.size(), &parsed);
  std::set<std::string> words;
  for (const auto& line : parsed.lines) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = line.text.find('/', start);
      const std::string word = line.text.substr(start, slash - start);
      FUZZ_CHECK(isStoredPhrase(word));
      if (rules.folded) {
        unsigned char folded[MAX_WORD_BYTES];
        const auto f = synodict::foldWord(reinterpret_cast<const unsigned char*>(word.data()),
                                          word.size(), folded, sizeof folded);
        FUZZ_CHECK(f.wellFormed && std::string(reinterpret_cast<char*>(folded), f.bytes) == word);
      }
      words.insert(word);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  const std::string dictPath = synodict::fuzz::pathIn("phrases.dict");
  synodict::fuzz::writeBytes(dictPath, built.file);
  SynoDict* handle = nullptr;
  FUZZ_CHECK(openSynoDictAPI(dictPath.c_str(), &handle) == DICT_OK);
  std::vector<char> perCall(SYNODICT_RESULT_BUFFER_BYTES + MAX_WORD_BYTES);
  std::vector<char> held(SYNODICT_RESULT_BUFFER_BYTES + MAX_WORD_BYTES);
  for (const std::string& word : words) {
    std::uint16_t count = 0, heldCount = 0;
    FUZZ_CHECK(lookupSynoDictAPI(dictPath.c_str(), word.c_str(), &count, perCall.data()) ==
               DICT_OK);
    FUZZ_CHECK(lookupOpenSynoDictAPI(handle, word.c_str(), &heldCount, held.data()) == DICT_OK);
    FUZZ_CHECK(std::string(perCall.data()) == held.data() && count == heldCount);
  }
  closeSynoDictAPI(handle);
  return built.file;
}

void checkPhraseRules(const std::string& source) {
  const synodict::Utf8procFolder folder;
  for (const bool fold : {false, true}) {
    BuildRules rules;
    rules.bytes = ByteRules::UTF8_PHRASES;
    rules.trailer = true;
    if (fold) {
      rules.folded = true;
      rules.folder = &folder;
      synodict::foldingUnicodeVersion(rules.unicodeVersion);
    }
    const std::string strict = checkPhrases(source, rules);
    BuildRules lines = rules;
    lines.skipBadLines = true;
    BuildRules words = rules;
    words.skipBadWords = true;
    const std::string skippingLines = checkPhrases(source, lines);
    const std::string skippingWords = checkPhrases(source, words);
    if (!strict.empty()) FUZZ_CHECK(skippingLines == strict && skippingWords == strict);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using synodict::fuzz::pathIn;
  using synodict::fuzz::readBytes;
  const std::string source(reinterpret_cast<const char*>(data), size);
  const std::string sourcePath = pathIn("source.txt");
  const std::string dictPath = pathIn("dict");
  synodict::fuzz::writeBytes(sourcePath, source);
  synodict::fuzz::writeBytes(dictPath, OLD_DICTIONARY);

  // The default rules are createSynoDictAPI's, below.
  struct Mode {
    ByteRules bytes;
    bool skip;
    bool extended;
    bool trailer;
  };
  for (const Mode mode :
       {Mode{ByteRules::UTF8, false, false, true}, Mode{ByteRules::UTF8, true, true, true},
        Mode{ByteRules::DOUBLE_BYTE, true, false, true},
        Mode{ByteRules::UTF8, false, false, false}}) {
    BuildRules rules;
    rules.bytes = mode.bytes;
    rules.skipBadLines = mode.skip;
    rules.extendedLimits = mode.extended;
    rules.trailer = mode.trailer;
    rules.encodingName = mode.bytes == ByteRules::UTF8 ? "UTF-8" : "";
    checkRules(source, rules);
  }
  checkPhraseRules(source);

  std::uint16_t lineCount = 0xBEEF;
  const std::uint16_t status = createSynoDictAPI(sourcePath.c_str(), dictPath.c_str(), &lineCount);
  const std::set<std::uint16_t> faults = synodict::test::modelFaults(source);
  const auto lines = synodict::test::modelOf(source);
  if (status != DICT_OK) {
    FUZZ_CHECK(faults.count(status) == 1);
    FUZZ_CHECK(readBytes(dictPath) == OLD_DICTIONARY);
    FUZZ_CHECK(lineCount <= lines.size());
    return 0;
  }
  FUZZ_CHECK(faults.empty());
  FUZZ_CHECK(lineCount == lines.size());

  const std::string file = readBytes(dictPath);
  checkFile(file, lines);
  FUZZ_CHECK(synodict::test::buildWithRules(source, BuildRules{}).file == file);
  checkAnswers(dictPath, lines);

  // A second build of the same source gives the same bytes.
  FUZZ_CHECK(createSynoDictAPI(sourcePath.c_str(), dictPath.c_str(), &lineCount) == DICT_OK);
  FUZZ_CHECK(readBytes(dictPath) == file);
  return 0;
}
