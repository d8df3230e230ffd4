// fuzz_reader.cc: any bytes as a dictionary file, opened as a reader
// handle. The input is one length byte n, n bytes of words (the first word
// ends at a NUL or LF; all n bytes are also one batch input), then the file.
// The open either refuses the file as damaged, with no handle, or every
// answer through the handle and through the batch call is
// lookupSynoDictAPI's on the same file (on a folded file, its answer for
// the folded word, the word as typed where that is the folded word alone),
// and in every answer mode the word's answer is the plain model's
// (tests/model.h). The check call refuses what the open refuses, with one
// fault whether it checks as the open or fully, and walks a file that
// passes whole.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "model.h"
#include "synodict.h"
#include "synodict_ext.h"

namespace {

struct Answer {
  std::uint16_t count;
  std::string result;
};

Answer perCall(const std::string& dictPath, const std::string& word) {
  std::vector<char> result(std::max<std::size_t>(SYNODICT_RESULT_BUFFER_BYTES, word.size() + 1));
  std::uint16_t count = 0;
  FUZZ_CHECK(lookupSynoDictAPI(dictPath.c_str(), word.c_str(), &count, result.data()) == DICT_OK);
  return Answer{count, result.data()};
}

// What a handle answers for `word`: lookupSynoDictAPI's answer, on a
// folded file for the word folded as foldSynoDictAPI folds it.
Answer handleAnswer(const std::string& dictPath, const std::string& word, bool folds) {
  if (!folds) return perCall(dictPath, word);
  char folded[MAX_WORD_BYTES + 1];
  std::size_t length = 0;
  if (word.empty() || foldSynoDictAPI(word.c_str(), folded, sizeof folded, &length) != DICT_OK) {
    return Answer{1, word};
  }
  const Answer answer = perCall(dictPath, std::string(folded, length));
  if (answer.count == 1 && answer.result == std::string(folded, length)) return Answer{1, word};
  return answer;
}

// What the batch call must write for `input`: one line per word, a CR
// before its LF dropped, a word with a NUL answered by itself.
std::string expectedBatch(const std::string& dictPath, const std::string& input, std::size_t& words,
                          bool folds) {
  std::string out;
  words = 0;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    const std::size_t next = end == std::string::npos ? input.size() : end + 1;
    if (end == std::string::npos) end = input.size();
    std::string word = input.substr(at, end - at);
    if (!word.empty() && word.back() == '\r') word.pop_back();
    const Answer a = word.find('\0') != std::string::npos ? Answer{1, word}
                                                          : handleAnswer(dictPath, word, folds);
    out += std::to_string(a.count) + "\t" + a.result + "\n";
    ++words;
    at = next;
  }
  return out;
}

struct Counts {
  std::uint64_t sections = 0, postings = 0, lines = 0;
};

int countSection(void* context, const SynoDictSection*) {
  ++static_cast<Counts*>(context)->sections;
  return 0;
}
int countPosting(void* context, const SynoDictPosting*) {
  ++static_cast<Counts*>(context)->postings;
  return 0;
}
int countLine(void* context, const SynoDictLine*) {
  ++static_cast<Counts*>(context)->lines;
  return 0;
}

// The check call's verdicts on the file the open gave `opened` for.
void checkAgrees(const std::string& dictPath, std::uint16_t opened) {
  SynoDictCheckOptions asOpen{};
  asOpen.size = sizeof asOpen;
  asOpen.flags = SYNODICT_CHECK_AS_OPEN;
  SynoDictCheckReport light{};
  light.size = sizeof light;
  FUZZ_CHECK(checkSynoDictAPI(dictPath.c_str(), &asOpen, &light) == opened);
  Counts counts;
  SynoDictCheckOptions walk{};
  walk.size = sizeof walk;
  walk.context = &counts;
  walk.section = countSection;
  walk.posting = countPosting;
  walk.line = countLine;
  SynoDictCheckReport full{};
  full.size = sizeof full;
  const std::uint16_t status = checkSynoDictAPI(dictPath.c_str(), &walk, &full);
  FUZZ_CHECK(status == DICT_OK || status == DICT_ERR_DAMAGED);
  if (opened != DICT_OK) {
    FUZZ_CHECK(status == DICT_ERR_DAMAGED);
    FUZZ_CHECK(full.faultOffset == light.faultOffset);
    FUZZ_CHECK(std::strcmp(full.fault, light.fault) == 0);
  }
  if (status == DICT_OK) {
    FUZZ_CHECK(counts.sections == full.prefixes && counts.postings == full.postings &&
               counts.lines == full.lines);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t wordBytes = std::min<std::size_t>(data[0], size - 1);
  const std::string words(reinterpret_cast<const char*>(data + 1), wordBytes);
  const std::string word = words.substr(0, words.find_first_of(std::string("\0\n", 2)));
  const std::string dictPath = synodict::fuzz::pathIn("dict");
  const std::string file(reinterpret_cast<const char*>(data + 1 + wordBytes), size - 1 - wordBytes);
  synodict::fuzz::writeBytes(dictPath, file);

  // Anything but NULL, so that a failed open must clear it.
  int notAHandle = 0;
  SynoDict* dict = reinterpret_cast<SynoDict*>(&notAHandle);
  const std::uint16_t status = openSynoDictAPI(dictPath.c_str(), &dict);
  checkAgrees(dictPath, status);
  if (status != DICT_OK) {
    FUZZ_CHECK(status == DICT_ERR_DAMAGED);
    FUZZ_CHECK(dict == nullptr);
    return 0;
  }

  SynoDictCheckOptions asOpen{};
  asOpen.size = sizeof asOpen;
  asOpen.flags = SYNODICT_CHECK_AS_OPEN;
  SynoDictCheckReport report{};
  report.size = sizeof report;
  FUZZ_CHECK(checkSynoDictAPI(dictPath.c_str(), &asOpen, &report) == DICT_OK);
  const bool folds = (report.flags & SYNODICT_CHECKED_FOLDED) != 0;
  const Answer expected = handleAnswer(dictPath, word, folds);
  // An opened file holds no line with an LF or a TAB, which would break
  // the batch call's lines: an answer read from lines holds neither.
  FUZZ_CHECK(expected.result == word || expected.result.find_first_of("\n\t") == std::string::npos);
  std::vector<char> result(std::max<std::size_t>(SYNODICT_RESULT_BUFFER_BYTES, word.size() + 1),
                           '\x55');
  std::uint16_t count = 0xBEEF;
  FUZZ_CHECK(lookupOpenSynoDictAPI(dict, word.c_str(), &count, result.data()) == DICT_OK);
  FUZZ_CHECK(count == expected.count);
  FUZZ_CHECK(expected.result == result.data());

  std::size_t wordCount = 0;
  const std::string batch = expectedBatch(dictPath, words, wordCount, folds);
  // Room for a line at a time, so that every word resumes the call.
  std::vector<char> out(SYNODICT_BATCH_LINE_BYTES + 300);
  std::string got;
  std::size_t at = 0;
  std::size_t answered = 0;
  while (at < words.size()) {
    std::size_t consumed = 0;
    std::size_t written = 0;
    std::size_t n = 0;
    FUZZ_CHECK(lookupBatchSynoDictAPI(dict, words.data() + at, words.size() - at, out.data(),
                                      out.size(), &consumed, &written, &n) == DICT_OK);
    FUZZ_CHECK(n > 0 && consumed > 0 && written <= out.size());
    got.append(out.data(), written);
    at += consumed;
    answered += n;
  }
  FUZZ_CHECK(answered == wordCount);
  FUZZ_CHECK(got == batch);
  closeSynoDictAPI(dict);

  // The word in every answer mode, the default's `found` among them.
  const synodict::test::ModeModel model(file);
  // A folded file answers the folded word, and the word as typed where
  // that is the folded word alone.
  std::string query = word;
  if (folds) {
    char folded[MAX_WORD_BYTES + 1];
    std::size_t length = 0;
    if (!word.empty() && foldSynoDictAPI(word.c_str(), folded, sizeof folded, &length) == DICT_OK) {
      query.assign(folded, length);
    }
  }
  for (const std::uint32_t modes : {0u, 1u, 2u, 3u, 8u, 9u, 10u, 11u}) {
    SynoDictOpenOptions options{};
    options.size = sizeof options;
    options.flags = modes;
    SynoDict* handle = nullptr;
    FUZZ_CHECK(openWithOptionsSynoDictAPI(dictPath.c_str(), &options, &handle) == DICT_OK);
    synodict::test::ModeAnswer want = model.lookup(query, modes);
    if (!want.found || (want.count == 1 && want.text == query)) {
      want.text = word;
      want.count = 1;
    }
    if (modes == 0) {
      want.text = expected.result;
      want.count = expected.count;
    }
    std::uint32_t n = 0;
    std::size_t needed = 0;
    int found = -1;
    FUZZ_CHECK(lookupIntoSynoDictAPI(handle, word.c_str(), nullptr, 0, &n, &needed, &found) ==
               DICT_ERR_INVALID_ARGUMENT);
    std::string into(needed, '\x55');
    FUZZ_CHECK(lookupIntoSynoDictAPI(handle, word.c_str(), into.data(), into.size(), &n, &needed,
                                     &found) == DICT_OK);
    FUZZ_CHECK(into == want.text + '\0');
    FUZZ_CHECK(n == want.count && (found == 1) == want.found);
    closeSynoDictAPI(handle);
  }
  return 0;
}
