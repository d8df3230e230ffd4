// answer_table_test.cc: making a dictionary's answers reads each line a
// bounded number of times, however many words stand in it or point at it.
#include "lookup/answer_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dict/format.h"
#include "dict/walk.h"
#include "lookup/answer_modes.h"
#include "lookup/lookup.h"
#include "support/dict_writer.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::TempDir;

std::string letters(std::mt19937& rng, std::size_t n) {
  std::string s(n, 'a');
  for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

// `words` distinct 100-byte words of one prefix, every posting pointing at
// the file's one line: a file no build writes, which the open's walk lets
// through.
std::string wordsAtOneLine(std::size_t words, const std::string& line) {
  const std::size_t section = indexEnd(1);
  const std::size_t lineAt =
      section + SECTION_HEADER_BYTES + words * (POSTING_HEADER_BYTES + MAX_WORD_BYTES);
  std::string file = test::header(1) + test::indexEntry("qq", section) + test::sectionHeader(words);
  for (std::size_t i = 0; i < words; ++i) {
    std::string word = "qq" + std::to_string(i);
    word.resize(MAX_WORD_BYTES, 'z');
    file += test::posting(word, lineAt);
  }
  return file + test::lineRecord(line);
}

struct Shape {
  const char* name;
  std::string file;
  std::vector<std::string> words;  // some words to ask
};

std::vector<Shape> longLineShapes(const TempDir& dir) {
  std::mt19937 rng(20261225);
  std::vector<Shape> shapes;
  // A run of letters that is the source's whole line: a build cuts it
  // into words of MAX_WORD_BYTES, each answered by the line.
  std::string runs;
  for (int i = 0; i < 20; ++i) runs += letters(rng, MAX_LINE_BYTES) + "\n";
  shapes.push_back(Shape{"one run a line",
                         test::buildFrom(dir, runs, "runs").file,
                         {runs.substr(0, 100), runs.substr(MAX_LINE_BYTES + 1 + 700, 100),
                          runs.substr(MAX_LINE_BYTES - 67, 67), "zz"}});
  // A group of 3,000 words on one line, each answered by the whole line.
  std::string group;
  while (group.size() + 11 < MAX_LINE_BYTES) group += letters(rng, 10) + "/";
  group.pop_back();
  shapes.push_back(Shape{"a long group",
                         test::buildFrom(dir, group + "\n", "group").file,
                         {group.substr(0, 10), group.substr(group.size() - 10), "zz"}});
  // 10,000 words pointing at a line that holds none of them, once a run
  // and once a group.
  const std::vector<std::string> crafted{"qq0" + std::string(97, 'z'),
                                         "qq9999" + std::string(94, 'z'), "qq"};
  shapes.push_back(
      Shape{"words at a run", wordsAtOneLine(10000, letters(rng, MAX_LINE_BYTES)), crafted});
  shapes.push_back(Shape{"words at a group", wordsAtOneLine(10000, group), crafted});
  return shapes;
}

// Builds `table` from the dictionary `bytes` and checks that its answers
// to `words` are the per-call search's.
void buildAndCompare(const std::string& bytes, const std::vector<std::string>& words,
                     AnswerTable& table) {
  const std::size_t size = bytes.size();
  HugeBlock file(size + 1);
  std::memcpy(file.data(), bytes.data(), size);
  const WalkResult verified = walkDictionary(file.data(), size, nullptr, WalkDepth::STRUCTURE);
  ASSERT_TRUE(verified.ok) << verified.fault;
  ASSERT_TRUE(table.build(file, verified.contentBytes, verified.firstLine, verified.postings,
                          handleBytesBound(size)));
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    std::vector<char> expected(SYNODICT_RESULT_BUFFER_BYTES);
    std::uint16_t count = 0;
    lookupInMemory(reinterpret_cast<const unsigned char*>(bytes.data()), verified.contentBytes,
                   word.data(), word.size(), &count, expected.data());
    AnswerTable::Answer answer{word.data(), word.size(), nullptr, 0, 1};
    table.find(word.data(), word.size(), answer);
    std::string got(answer.length(), '\0');
    answer.copyTo(got.data());
    EXPECT_EQ(got, expected.data());
    EXPECT_EQ(answer.count, count);
  }
}

TEST(AnswerTable, LinesAreReadAFewTimesWhateverStandsInThem) {
  TempDir dir;
  for (const Shape& shape : longLineShapes(dir)) {
    SCOPED_TRACE(shape.name);
    AnswerTable table;
    buildAndCompare(shape.file, shape.words, table);
    EXPECT_LE(table.lineBytesExamined(), 4 * shape.file.size());
  }
}

std::uint64_t byLength(const char*, std::size_t length) { return length; }
std::uint64_t constant(const char*, std::size_t) { return 0x5EED; }

// Words of one hash stand apart in the table: a section whose postings of
// two words of one length alternate gives each word all of its lines, and
// words of other lengths, or of other prefixes, stay theirs.
TEST(AnswerTable, WordsOfOneHashKeepTheirOwnAnswers) {
  TempDir dir;
  const std::string source =
      "abc/abd/big\nabd/abc/x\nabc/y/abcd\nabd/abcd/large\nab/abc\nx/big/ab\n";
  const std::string file = test::buildFrom(dir, source).file;
  const std::vector<std::string> words = test::queriesFor(source);
  const struct {
    const char* name;
    AnswerTable::Hash hash;
  } hashes[] = {{"XXH3-64", nullptr}, {"the length", byLength}, {"one value", constant}};
  for (const auto& h : hashes) {
    SCOPED_TRACE(h.name);
    AnswerTable table(h.hash);
    buildAndCompare(file, words, table);
  }
}

// A table is refused only when it would pass its budget: the bytes it
// holds are a budget it meets, one byte fewer one it passes. Sources of
// more and fewer words than a power of two of slots takes; the default
// answers' table and the one of each answer mode.
TEST(AnswerTable, BudgetRefusesOnlyATableThatPassesIt) {
  TempDir dir;
  for (const std::size_t lines : {40, 100, 700}) {
    std::mt19937 rng(static_cast<std::mt19937::result_type>(lines));
    std::string source;
    for (std::size_t i = 0; i < lines; ++i) {
      source += letters(rng, 3) + "/" + letters(rng, 4) + "/" + letters(rng, 2) + "\n";
    }
    const std::string bytes = test::buildFrom(dir, source).file;
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
    const WalkResult verified = walkDictionary(data, bytes.size(), nullptr, WalkDepth::STRUCTURE);
    ASSERT_TRUE(verified.ok) << verified.fault;
    for (const std::uint32_t mode : {0u, MODE_UNIQUE, MODE_EVERY_LINE | MODE_GROUPS}) {
      SCOPED_TRACE(std::to_string(lines) + " lines, modes " + std::to_string(mode));
      // The bytes the table holds, 0 when it was refused.
      const auto build = [&](std::size_t budget) -> std::size_t {
        if (mode != 0) {
          ModeAnswerTable table;
          const bool held =
              table.build(data, verified.contentBytes, verified.firstLine, mode, budget);
          return held ? table.bytesHeld() : 0;
        }
        HugeBlock file(bytes.size());
        std::memcpy(file.data(), bytes.data(), bytes.size());
        AnswerTable table;
        const bool held =
            table.build(file, verified.contentBytes, verified.firstLine, verified.postings, budget);
        EXPECT_EQ(table.bytesHeld() == 0, !held);
        return held ? table.bytesHeld() : 0;
      };
      const std::size_t held = build(handleBytesBound(bytes.size()));
      ASSERT_GT(held, 0u);
      EXPECT_EQ(build(held), held);
      EXPECT_EQ(build(held - 1), 0u);
    }
  }
}

}  // namespace
}  // namespace synodict
