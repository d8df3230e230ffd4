// slot_test.cc: when a table's dictionary is checked, reopened and
// released, with the clock in the test's hands.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dictionary.h"
#include "test_support.h"

namespace synodict_fts5_test {
namespace {

using synodict_fts5::DictionarySlot;
using namespace std::chrono_literals;

// The synonyms of `word` in the slot's dictionary, "/"-joined; "-" when
// the slot holds none.
std::string synonyms(const DictionarySlot& slot, const std::string& word) {
  const DictionarySlot::Use use(slot);
  if (use.get() == nullptr) return "-";
  std::vector<char> answer(synodict_fts5::kAnswerBytes);
  std::string out;
  use.get()->forEachSynonym(word, answer.data(), [&](std::string_view synonym) {
    out += (out.empty() ? "" : "/") + std::string(synonym);
    return true;
  });
  return out;
}

TEST(DictionarySlot, ReplacedFileIsReopenedOnlyOncePerInterval) {
  ScratchDir dir;
  const std::string dict = dir.file("words.dict");
  ASSERT_EQ(buildDictionary("large/big\n", dict, Build::kPlain), DICT_OK);
  DictionarySlot slot(dict, 1s);
  const DictionarySlot::Clock::time_point before = DictionarySlot::Clock::now();
  ASSERT_EQ(slot.load(), "");
  const DictionarySlot::Clock::time_point after = DictionarySlot::Clock::now();
  EXPECT_EQ(synonyms(slot, "large"), "big");

  ASSERT_EQ(buildDictionary("large/wide\n", dict, Build::kPlain), DICT_OK);
  EXPECT_EQ(slot.refresh(before + 500ms), "");
  EXPECT_EQ(synonyms(slot, "large"), "big");
  EXPECT_EQ(slot.refresh(after + 1s), "");
  EXPECT_EQ(synonyms(slot, "large"), "wide");
  // The next check is an interval after that one.
  ASSERT_EQ(buildDictionary("large/huge\n", dict, Build::kPlain), DICT_OK);
  EXPECT_EQ(slot.refresh(after + 1500ms), "");
  EXPECT_EQ(synonyms(slot, "large"), "wide");
  EXPECT_EQ(slot.refresh(after + 2s), "");
  EXPECT_EQ(synonyms(slot, "large"), "huge");
}

// Each file that cannot be used is reported once; a usable dictionary is
// kept until a usable one replaces it.
TEST(DictionarySlot, UnusableFilesAreReportedOnceAndNeverReplaceAGoodOne) {
  ScratchDir dir;
  const std::string dict = dir.file("words.dict");
  // The status's text, then what the open's line says went wrong.
  const std::string file =
      statusTextSynoDictAPI(DICT_ERR_FILE) + std::string(": ") + std::strerror(ENOENT);
  // "JU", the first two bytes of every junk file here, read as an index
  // entry count.
  const std::string damaged = statusTextSynoDictAPI(DICT_ERR_DAMAGED) +
                              std::string(
                                  ": damaged at offset 2: index of 21834 entries runs "
                                  "past the end of the content");
  DictionarySlot slot(dict, 1s);
  DictionarySlot::Clock::time_point now = DictionarySlot::Clock::now();
  const auto later = [&now] { return now += 2s; };

  EXPECT_EQ(slot.load(), file);
  EXPECT_EQ(slot.refresh(later()), "");
  EXPECT_EQ(synonyms(slot, "large"), "-");
  writeFile(dict, "JUNK: not a dictionary\n");
  EXPECT_EQ(slot.refresh(later()), damaged);
  EXPECT_EQ(slot.refresh(later()), "");
  ASSERT_EQ(buildDictionary("large/big\n", dict, Build::kPlain), DICT_OK);
  EXPECT_EQ(slot.refresh(later()), "");
  EXPECT_EQ(synonyms(slot, "large"), "big");

  writeFile(dict + ".new", "JUNK: not a dictionary either\n");
  ASSERT_EQ(std::rename((dict + ".new").c_str(), dict.c_str()), 0);
  EXPECT_EQ(slot.refresh(later()), damaged);
  EXPECT_EQ(slot.refresh(later()), "");
  ASSERT_EQ(std::remove(dict.c_str()), 0);
  EXPECT_EQ(slot.refresh(later()), file);
  EXPECT_EQ(slot.refresh(later()), "");
  EXPECT_EQ(synonyms(slot, "large"), "big");
  ASSERT_EQ(buildDictionary("large/wide\n", dict, Build::kPlain), DICT_OK);
  EXPECT_EQ(slot.refresh(later()), "");
  EXPECT_EQ(synonyms(slot, "large"), "wide");
}

// Readers look up while the file is replaced and the slot swaps: each
// answer comes whole from one version, and no dictionary is closed under
// a reader (ASan and TSan watch).
TEST(DictionarySlot, ReadersNeverSeeAClosedDictionary) {
  ScratchDir dir;
  const std::string dict = dir.file("words.dict");
  const char* versions[] = {"large/big/huge\n", "large/wide/broad\n"};
  ASSERT_EQ(buildDictionary(versions[0], dict, Build::kPlain), DICT_OK);
  DictionarySlot slot(dict, 0s);
  ASSERT_EQ(slot.load(), "");

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        slot.refresh(DictionarySlot::Clock::now());
        const std::string answer = synonyms(slot, "large");
        if (answer != "big/huge" && answer != "wide/broad") wrong.fetch_add(1);
      }
    });
  }
  for (int round = 1; round <= 40; ++round) {
    ASSERT_EQ(buildDictionary(versions[round % 2], dict, Build::kPlain), DICT_OK);
    slot.refresh(DictionarySlot::Clock::now());
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  slot.refresh(DictionarySlot::Clock::now());
  EXPECT_EQ(synonyms(slot, "large"), "big/huge");
}

}  // namespace
}  // namespace synodict_fts5_test
