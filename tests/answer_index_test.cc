// answer_index_test.cc: the stored answer index. A file with one answers
// as a file without one and as lookupSynoDictAPI, in every answer mode,
// mapped or copied; damaged or crafted ones are refused or answer without
// a read out of bounds; the reindex call; the read lock a mapped handle
// holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dict/format.h"
#include "io/descriptors.h"
#include "support/damage.h"
#include "support/generators.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::queriesFor;
using test::TempDir;

std::uint16_t buildTo(const TempDir& dir, const std::string& source, const std::string& dict,
                      std::uint32_t encoding, std::uint32_t flags) {
  test::writeFile(dir.path("source"), source);
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  options.encoding = encoding;
  options.flags = flags;
  return buildSynoDictAPI(dir.path("source").c_str(), dir.path(dict).c_str(), &options, nullptr);
}

SynoDictCheckReport checked(const std::string& path, std::uint16_t* status = nullptr,
                            std::uint32_t flags = 0) {
  SynoDictCheckOptions options{};
  options.size = sizeof options;
  options.flags = flags;
  SynoDictCheckReport report{};
  report.size = sizeof report;
  const std::uint16_t s = checkSynoDictAPI(path.c_str(), &options, &report);
  if (status != nullptr) *status = s;
  return report;
}

// Sources of every shape the answers take: words in many lines, repeats
// of a word in its line, lines that end in "/", cut runs, long groups.
std::string randomSource(std::mt19937& rng) {
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  std::vector<std::string> pool;
  for (unsigned i = 0; i < 30; ++i) {
    std::string w;
    const unsigned length = pick(15) == 0 ? 101 + pick(60) : 1 + pick(4);
    while (w.size() < length) w += "abc9"[pick(4)];
    pool.push_back(w);
  }
  std::string source;
  const unsigned lines = 1 + pick(40);
  for (unsigned l = 0; l < lines; ++l) {
    const unsigned words = 1 + pick(pick(8) == 0 ? 120 : 6);
    for (unsigned k = 0; k < words; ++k) {
      source += pool[pick(static_cast<unsigned>(pool.size()))];
      if (k + 1 < words) source += "/";
    }
    source += "\n";
  }
  return source;
}

// The answers of a file with an index, mapped and copied, are those of
// the same file without one and of lookupSynoDictAPI, in every mode.
TEST(AnswerIndex, AnswersAsEveryOtherReader) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TempDir dir;
    const std::string source = randomSource(rng);
    // Some runs of long words are no source the rules take.
    const std::uint16_t built = buildTo(dir, source, "indexed", SYNODICT_DOUBLE_BYTE, 0);
    if (built == DICT_ERR_BAD_SOURCE) continue;
    ASSERT_EQ(built, DICT_OK);
    ASSERT_EQ(buildTo(dir, source, "plain", SYNODICT_DOUBLE_BYTE, SYNODICT_BUILD_NO_INDEX),
              DICT_OK);
    std::uint16_t status = 0;
    const SynoDictCheckReport report = checked(dir.path("indexed"), &status);
    ASSERT_EQ(status, DICT_OK) << report.fault;
    const bool indexed = (report.flags & SYNODICT_CHECKED_INDEX) != 0;
    EXPECT_TRUE(indexed);
    const auto words = queriesFor(source);
    test::expectModesAgree(dir.path("indexed"), words);
    test::expectModesAgree(dir.path("indexed"), words, SYNODICT_OPEN_COPY);
    if (seed % 4 == 0) test::expectModesAgree(dir.path("plain"), words);
  }
}

// The phrase rules and folding: the index holds the folded words, and a
// handle folds each query before it looks in it.
TEST(AnswerIndex, FoldedPhrases) {
  TempDir dir;
  const std::string source =
      "Big/Large/ Huge \nStra\xC3\x9F"
      "e/Road/big\nice cream/gelato\n";
  ASSERT_EQ(buildTo(dir, source, "dict", SYNODICT_UTF8_PHRASES, SYNODICT_BUILD_FOLD), DICT_OK);
  ASSERT_EQ(buildTo(dir, source, "plain", SYNODICT_UTF8_PHRASES,
                    SYNODICT_BUILD_FOLD | SYNODICT_BUILD_NO_INDEX),
            DICT_OK);
  std::vector<std::string> words = queriesFor(source);
  for (const char* w : {"BIG", "STRASSE", "Ice Cream", "road", "nowhere", "Big"}) {
    words.push_back(w);
  }
  for (const std::uint32_t modes : test::answerModes()) {
    SCOPED_TRACE(modes);
    SynoDict* const indexed = test::openInModes(dir.path("dict"), modes);
    SynoDict* const plain = test::openInModes(dir.path("plain"), modes);
    ASSERT_NE(indexed, nullptr);
    ASSERT_NE(plain, nullptr);
    for (const std::string& w : words) {
      const test::LookupInto a = test::lookupInto(indexed, w);
      const test::LookupInto b = test::lookupInto(plain, w);
      EXPECT_EQ(a.answer, b.answer) << w;
    }
    closeSynoDictAPI(indexed);
    closeSynoDictAPI(plain);
  }
  SynoDict* dict = nullptr;
  ASSERT_EQ(openSynoDictAPI(dir.path("dict").c_str(), &dict), DICT_OK);
  char result[SYNODICT_RESULT_BUFFER_BYTES];
  std::uint16_t count = 0;
  ASSERT_EQ(lookupOpenSynoDictAPI(dict, "BIG", &count, result), DICT_OK);
  EXPECT_STREQ(result, "big/large/huge/strasse/road");
  EXPECT_EQ(count, 5);
  closeSynoDictAPI(dict);
}

// Answers too long to store (every word stands in three lines of 1,500
// words): the index holds each word's lines alone, and a lookup makes the
// answer from them, as the per-call lookup does; folded alike.
TEST(AnswerIndex, LinesAloneWhenAnswersAreTooLong) {
  TempDir dir;
  std::string line;
  for (int w = 0; w < 1500; ++w) line += (w == 0 ? "W" : "/W") + std::to_string(w);
  const std::string source = line + "\n" + line + "\n" + line + "\n";
  ASSERT_EQ(buildTo(dir, source, "dict", SYNODICT_DOUBLE_BYTE, 0), DICT_OK);
  const SynoDictCheckReport report = checked(dir.path("dict"));
  ASSERT_EQ(report.indexVersion, ANSWER_INDEX_VERSION);
  // Far less than the answers: about the postings' size.
  EXPECT_LT(report.indexBytes, test::readFile(dir.path("dict")).size());
  const std::vector<std::string> words = {"W0", "W750", "W1499", "W1500", "x", "W"};
  test::expectModesAgree(dir.path("dict"), words);
  test::expectModesAgree(dir.path("dict"), words, SYNODICT_OPEN_COPY);

  ASSERT_EQ(buildTo(dir, source, "folded", SYNODICT_UTF8_PHRASES, SYNODICT_BUILD_FOLD), DICT_OK);
  ASSERT_EQ(buildTo(dir, source, "plain", SYNODICT_UTF8_PHRASES,
                    SYNODICT_BUILD_FOLD | SYNODICT_BUILD_NO_INDEX),
            DICT_OK);
  SynoDict* const indexed = test::openInModes(dir.path("folded"), 0);
  SynoDict* const plain = test::openInModes(dir.path("plain"), 0);
  ASSERT_NE(indexed, nullptr);
  ASSERT_NE(plain, nullptr);
  for (const std::string w : {"w0", "W0", "w1499", "nothing", "NOTHING"}) {
    EXPECT_EQ(test::lookupInto(indexed, w).answer, test::lookupInto(plain, w).answer) << w;
    for (SynoDict* const dict : {indexed, plain}) {
      std::string buffer(SYNODICT_RESULT_BUFFER_BYTES, '\0');
      std::memcpy(buffer.data(), w.c_str(), w.size() + 1);
      std::uint16_t count = 0;
      // The word in the result buffer itself.
      ASSERT_EQ(lookupOpenSynoDictAPI(dict, buffer.data(), &count, buffer.data()), DICT_OK);
      EXPECT_EQ(buffer.c_str(), test::lookupInto(plain, w).answer.text) << w;
    }
  }
  std::string batch;
  for (const char* w : {"w0", "W7", "none", "w1499"}) batch += std::string(w) + "\n";
  const auto batchOf = [&](SynoDict* dict) {
    std::string out(4 * SYNODICT_BATCH_LINE_BYTES, '\0');
    std::size_t consumed = 0, written = 0, answered = 0;
    EXPECT_EQ(lookupBatchSynoDictAPI(dict, batch.data(), batch.size(), out.data(), out.size(),
                                     &consumed, &written, &answered),
              DICT_OK);
    return out.substr(0, written);
  };
  EXPECT_EQ(batchOf(indexed), batchOf(plain));
  closeSynoDictAPI(indexed);
  closeSynoDictAPI(plain);
}

// Every byte of the index set to another value, the hash made right again:
// the open refuses the file or answers, never reading out of bounds (the
// sanitizers watch); a file whose hash is left wrong is always refused.
TEST(AnswerIndex, CraftedIndexesAreReadWithinBounds) {
  TempDir dir;
  const std::string source = test::groups("ab", 12) + "abx/aby/abx\nzz/" + std::string(150, 'q');
  ASSERT_EQ(buildTo(dir, source, "dict", SYNODICT_DOUBLE_BYTE, 0), DICT_OK);
  const std::string file = test::readFile(dir.path("dict"));
  const SynoDictCheckReport report = checked(dir.path("dict"));
  ASSERT_EQ(report.indexVersion, ANSWER_INDEX_VERSION);
  const auto words = queriesFor(source);
  const std::string path = dir.path("crafted");
  int opened = 0;
  std::vector<char> out(1 << 20);
  for (std::size_t at = report.indexOffset; at < report.indexOffset + report.indexBytes; ++at) {
    // Each byte made another value: 0 where it was not, else all ones.
    const unsigned char value = file[at] == 0 ? 0xFF : 0x00;
    SCOPED_TRACE("offset " + std::to_string(at) + " set to " + std::to_string(value));
    const std::string bad = test::setByte(file, at, value);
    test::writeFile(path, bad);
    SynoDict* dict = nullptr;
    EXPECT_EQ(openSynoDictAPI(path.c_str(), &dict), DICT_ERR_DAMAGED);
    test::writeFile(path, test::fixHash(bad));
    for (const std::uint32_t modes :
         {0u, SYNODICT_OPEN_EVERY_LINE | SYNODICT_OPEN_UNIQUE | SYNODICT_OPEN_GROUPS}) {
      SynoDictOpenOptions options{};
      options.size = sizeof options;
      options.flags = modes;
      const std::uint16_t status = openWithOptionsSynoDictAPI(path.c_str(), &options, &dict);
      ASSERT_TRUE(status == DICT_OK || status == DICT_ERR_DAMAGED) << status;
      if (status != DICT_OK) continue;
      ++opened;
      for (const std::string& w : words) {
        std::uint32_t count = 0;
        std::size_t needed = 0;
        int found = 0;
        lookupIntoSynoDictAPI(dict, w.c_str(), out.data(), out.size(), &count, &needed, &found);
      }
      closeSynoDictAPI(dict);
    }
  }
  // Most bytes (a word's answer, a line offset) leave the frame whole.
  EXPECT_GT(opened, 0);
}

// Cut and overwritten, a file with an index is refused, or answers as
// lookupSynoDictAPI does on the same bytes.
TEST(AnswerIndex, DamagedFilesAreRefused) {
  TempDir dir;
  ASSERT_EQ(buildTo(dir, test::DAMAGE_SOURCE, "dict", SYNODICT_DOUBLE_BYTE, 0), DICT_OK);
  const std::string file = test::readFile(dir.path("dict"));
  const std::string path = dir.path("bad");
  for (const test::Damaged& damaged : test::damagedVariants(file)) {
    if (damaged.damage == test::Damage::NONE) continue;
    SCOPED_TRACE(damaged.what);
    test::writeFile(path, damaged.bytes);
    for (const std::uint32_t flags : {0u, SYNODICT_OPEN_COPY}) {
      SynoDictOpenOptions options{};
      options.size = sizeof options;
      options.flags = flags;
      SynoDict* dict = nullptr;
      const std::uint16_t status = openWithOptionsSynoDictAPI(path.c_str(), &options, &dict);
      closeSynoDictAPI(dict);
      // A cut that leaves a file without a trailer whose structure reads
      // whole answers from its lines, as lookupSynoDictAPI reads them.
      if (status == DICT_OK) {
        test::expectModesAgree(path, queriesFor(test::DAMAGE_SOURCE), flags);
      } else {
        EXPECT_EQ(status, DICT_ERR_DAMAGED);
      }
    }
  }
}

// reindexSynoDictAPI: a file without an index gets the one a build writes,
// byte for byte; taking it away gives the file a build without it writes;
// createSynoDictAPI's file gets a trailer and an index and answers as
// before.
TEST(AnswerIndex, Reindex) {
  TempDir dir;
  const std::string source = test::groups("ab", 50, test::GroupLines::DOUBLE_BYTE_AND_CR_LF);
  ASSERT_EQ(buildTo(dir, source, "indexed", SYNODICT_DOUBLE_BYTE, 0), DICT_OK);
  ASSERT_EQ(buildTo(dir, source, "plain", SYNODICT_DOUBLE_BYTE, SYNODICT_BUILD_NO_INDEX), DICT_OK);
  const std::string indexed = test::readFile(dir.path("indexed"));
  const std::string plain = test::readFile(dir.path("plain"));
  ASSERT_NE(indexed, plain);

  SynoDictBuildReport report{};
  report.size = sizeof report;
  ASSERT_EQ(reindexSynoDictAPI(dir.path("plain").c_str(), nullptr, &report), DICT_OK)
      << report.message;
  EXPECT_EQ(test::readFile(dir.path("plain")), indexed);
  EXPECT_EQ(report.bytes, indexed.size());
  EXPECT_GT(report.counts[SYNODICT_COUNT_INDEX_BYTES], 0u);

  SynoDictBuildOptions none{};
  none.size = sizeof none;
  none.flags = SYNODICT_BUILD_NO_INDEX;
  ASSERT_EQ(reindexSynoDictAPI(dir.path("plain").c_str(), &none, &report), DICT_OK);
  EXPECT_EQ(test::readFile(dir.path("plain")), plain);
  EXPECT_EQ(report.counts[SYNODICT_COUNT_INDEX_BYTES], 0u);

  const auto created = test::buildFrom(dir, source, "created");
  ASSERT_EQ(created.status, DICT_OK);
  ASSERT_EQ(reindexSynoDictAPI(dir.path("created").c_str(), nullptr, nullptr), DICT_OK);
  std::uint16_t status = 0;
  const SynoDictCheckReport after = checked(dir.path("created"), &status);
  EXPECT_EQ(status, DICT_OK) << after.fault;
  EXPECT_NE(after.flags & SYNODICT_CHECKED_INDEX, 0u);
  const auto words = queriesFor(source);
  test::expectModesAgree(dir.path("created"), words);

  // What it refuses: other options, a damaged file (left as it was).
  SynoDictBuildOptions other = none;
  other.flags = SYNODICT_BUILD_FOLD;
  EXPECT_EQ(reindexSynoDictAPI(dir.path("plain").c_str(), &other, nullptr),
            DICT_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(reindexSynoDictAPI(nullptr, nullptr, nullptr), DICT_ERR_INVALID_ARGUMENT);
  const std::string damaged = test::incrementByte(indexed, indexed.size() / 2);
  test::writeFile(dir.path("damaged"), damaged);
  EXPECT_EQ(reindexSynoDictAPI(dir.path("damaged").c_str(), nullptr, &report), DICT_ERR_DAMAGED);
  EXPECT_EQ(
      std::string(report.message).rfind("Check " + dir.path("damaged") + " error: damaged", 0), 0u)
      << report.message;
  EXPECT_EQ(test::readFile(dir.path("damaged")), damaged);
  EXPECT_EQ(reindexSynoDictAPI(dir.path("missing").c_str(), nullptr, &report), DICT_ERR_FILE);
}

// A mapped handle holds a read lock on its file, which a writer's lock
// (what an in-place rewrite takes before it truncates) is refused; a
// copied one holds none. The check's trailer-only look reads the index's
// place without the rest.
TEST(AnswerIndex, MappedHandleHoldsAReadLock) {
  TempDir dir;
  ASSERT_EQ(buildTo(dir, "big/large\n", "dict", SYNODICT_DOUBLE_BYTE, 0), DICT_OK);
  const std::string path = dir.path("dict");
  const auto writerLockFree = [&] {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd.get(), F_OFD_SETLK, &lock) == 0;
  };
  for (const std::uint32_t flags : {0u, SYNODICT_OPEN_COPY}) {
    SCOPED_TRACE(flags);
    SynoDictOpenOptions options{};
    options.size = sizeof options;
    options.flags = flags;
    SynoDict* dict = nullptr;
    ASSERT_EQ(openWithOptionsSynoDictAPI(path.c_str(), &options, &dict), DICT_OK);
    EXPECT_EQ(writerLockFree(), flags == SYNODICT_OPEN_COPY);
    closeSynoDictAPI(dict);
    EXPECT_TRUE(writerLockFree());
  }
  // Under a writer's lock the open copies the file instead, and answers
  // the same.
  UniqueFd writer(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(writer.get(), F_OFD_SETLK, &lock), 0);
  test::expectModesAgree(path, {"big", "large", "small"});

  std::uint16_t status = 0;
  const SynoDictCheckReport full = checked(path, &status);
  ASSERT_EQ(status, DICT_OK);
  const SynoDictCheckReport tail = checked(path, &status, SYNODICT_CHECK_TRAILER_ONLY);
  ASSERT_EQ(status, DICT_OK);
  EXPECT_EQ(tail.indexOffset, full.indexOffset);
  EXPECT_EQ(tail.indexBytes, full.indexBytes);
  EXPECT_EQ(tail.flags, full.flags);
  EXPECT_EQ(tail.contentBytes, full.contentBytes);
  EXPECT_EQ(tail.postings, 0u);
}

}  // namespace
}  // namespace synodict
