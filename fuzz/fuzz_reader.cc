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
// passes whole. A stored answer index is trusted once its hash matches:
// a file whose index is not the one its lines make (the full check tells)
// is only looked words up in, for the sanitizers to watch. A file that
// opens without an index is given one by reindexSynoDictAPI, and then
// answers the same from its mapping in every mode; the same file with
// bytes of the input written over its index and its hash made right is
// read within bounds.
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dict/format.h"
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

// The check call's verdicts on the file the open gave `opened` for; the
// full check's status.
std::uint16_t checkAgrees(const std::string& dictPath, std::uint16_t opened) {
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
  return status;
}

struct IntoAnswer {
  std::uint16_t status;
  std::uint32_t count;
  int found;
  std::string text;
  bool operator==(const IntoAnswer&) const = default;
};

IntoAnswer into(const SynoDict* dict, const std::string& word) {
  IntoAnswer a{0, 0, -1, {}};
  std::size_t needed = 0;
  lookupIntoSynoDictAPI(dict, word.c_str(), nullptr, 0, &a.count, &needed, &a.found);
  a.text.assign(needed, '\x55');
  a.status = lookupIntoSynoDictAPI(dict, word.c_str(), a.text.data(), a.text.size(), &a.count,
                                   &needed, &a.found);
  return a;
}

SynoDict* openIn(const std::string& path, std::uint32_t flags) {
  SynoDictOpenOptions options{};
  options.size = sizeof options;
  options.flags = flags;
  SynoDict* dict = nullptr;
  if (openWithOptionsSynoDictAPI(path.c_str(), &options, &dict) != DICT_OK) return nullptr;
  return dict;
}

constexpr std::uint32_t SOME_MODES[] = {0u, 1u, 3u, 11u};

// Every word of `words` looked up on `path`, in a few modes, through every
// call: nothing is checked but that the calls return.
void lookUpOnly(const std::string& path, const std::string& words) {
  std::vector<std::string> list;
  for (std::size_t at = 0; at <= words.size();) {
    const std::size_t end = std::min(words.find('\n', at), words.size());
    list.push_back(words.substr(at, end - at).c_str());
    at = end + 1;
  }
  for (const std::uint32_t modes : SOME_MODES) {
    SynoDict* const dict = openIn(path, modes);
    if (dict == nullptr) continue;
    for (const std::string& w : list) {
      into(dict, w);
      std::vector<char> result(std::max<std::size_t>(SYNODICT_RESULT_BUFFER_BYTES, w.size() + 1));
      std::uint16_t count = 0;
      lookupOpenSynoDictAPI(dict, w.c_str(), &count, result.data());
    }
    std::vector<char> out(SYNODICT_BATCH_LINE_BYTES + 300);
    std::size_t consumed = 0, written = 0, n = 0;
    lookupBatchSynoDictAPI(dict, words.data(), words.size(), out.data(), out.size(), &consumed,
                           &written, &n);
    closeSynoDictAPI(dict);
  }
}

// The file at `dictPath`, which opened without an index, given one: the
// same answers from the mapping; then its index overwritten with the
// input's bytes, the hash made right.
void indexAgrees(const std::string& dictPath, const std::string& file, const std::string& words) {
  const std::string indexed = synodict::fuzz::pathIn("indexed");
  synodict::fuzz::writeBytes(indexed, file);
  if (reindexSynoDictAPI(indexed.c_str(), nullptr, nullptr) != DICT_OK) return;
  SynoDictCheckOptions tail{};
  tail.size = sizeof tail;
  tail.flags = SYNODICT_CHECK_TRAILER_ONLY;
  SynoDictCheckReport report{};
  report.size = sizeof report;
  FUZZ_CHECK(checkSynoDictAPI(indexed.c_str(), &tail, &report) == DICT_OK);
  if ((report.flags & SYNODICT_CHECKED_INDEX) == 0) return;  // answers too long to store
  const std::string word = words.substr(0, words.find_first_of(std::string("\0\n", 2)));
  for (const std::uint32_t modes : SOME_MODES) {
    SynoDict* const plain = openIn(dictPath, modes);
    SynoDict* const mapped = openIn(indexed, modes);
    FUZZ_CHECK(plain != nullptr && mapped != nullptr);
    FUZZ_CHECK(into(plain, word) == into(mapped, word));
    closeSynoDictAPI(plain);
    closeSynoDictAPI(mapped);
  }
  std::string crafted = synodict::fuzz::readBytes(indexed);
  for (std::size_t i = 0; i < words.size() && report.indexBytes > 0; ++i) {
    const std::size_t at =
        report.indexOffset +
        (i * 7919 + static_cast<unsigned char>(words[i]) * 131) % report.indexBytes;
    crafted[at] = words[i];
  }
  const std::size_t hashed = crafted.size() - synodict::TRAILER_V2_BYTES;
  synodict::writeLe64(reinterpret_cast<unsigned char*>(crafted.data()) + crafted.size() -
                          synodict::TRAILER_BYTES + synodict::TRAILER_HASH,
                      XXH3_64bits(crafted.data(), hashed));
  const std::string craftedPath = synodict::fuzz::pathIn("crafted");
  synodict::fuzz::writeBytes(craftedPath, crafted);
  lookUpOnly(craftedPath, words);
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
  const std::uint16_t fullCheck = checkAgrees(dictPath, status);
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
  const bool indexed = (report.flags & SYNODICT_CHECKED_INDEX) != 0;
  if (indexed && fullCheck != DICT_OK) {
    closeSynoDictAPI(dict);
    lookUpOnly(dictPath, words);
    return 0;
  }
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
  if (!indexed) indexAgrees(dictPath, file, words);
  return 0;
}
