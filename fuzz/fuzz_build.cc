// fuzz_build.cc: any bytes as a synonym source. A build that succeeds must
// be one the model expects, write a file that passes every check of the
// format, and answer every word of the source as the model does; a build
// that fails must fail for a reason the source holds and leave the old
// dictionary as it was.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dict/verify.h"
#include "fuzz_support.h"
#include "model.h"
#include "synodict.h"

namespace {

constexpr const char* OLD_DICTIONARY = "an old dictionary";

void checkAnswers(const std::string& dictPath,
                  const std::vector<synodict::test::ModelLine>& lines) {
  std::set<std::string> words;
  for (const auto& line : lines) words.insert(line.words.begin(), line.words.end());
  std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES + MAX_WORD_BYTES);
  for (const std::string& word : words) {
    const auto [expected, expectedCount] = synodict::test::modelLookup(lines, word);
    std::uint16_t count = 0xBEEF;
    FUZZ_CHECK(lookupSynoDictAPI(dictPath.c_str(), word.c_str(), &count, result.data()) == DICT_OK);
    FUZZ_CHECK(expected == result.data());
    FUZZ_CHECK(count == expectedCount);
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
  synodict::ParsedDictionary parsed;
  const synodict::VerifyResult verdict = synodict::verifyDictionary(
      reinterpret_cast<const unsigned char*>(file.data()), file.size(), &parsed);
  if (!verdict.ok)
    std::fprintf(stderr, "%s at %llu\n", verdict.fault.c_str(),
                 static_cast<unsigned long long>(verdict.faultOffset));
  FUZZ_CHECK(verdict.ok);
  FUZZ_CHECK(parsed.lines.size() == lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(parsed.lines[i].text == lines[i].text);
  }
  checkAnswers(dictPath, lines);

  // A second build of the same source gives the same bytes.
  FUZZ_CHECK(createSynoDictAPI(sourcePath.c_str(), dictPath.c_str(), &lineCount) == DICT_OK);
  FUZZ_CHECK(readBytes(dictPath) == file);
  return 0;
}
