// crafted_file_test.cc: dictionaries that no build writes, laid out byte by
// byte: posting words holding "/", CR, LF or NUL, runs of "/" in lines, line
// records holding an LF or a TAB. Each file of the table is looked up
// through lookupSynoDictAPI and through the reader handle (open, lookup and
// batch call), once with its answers in a table and once, grown past the
// handle's memory bound, searching its copy of the file. The memory faults
// these shapes reach fail reliably under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dict/format.h"
#include "support/dict_writer.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::hex;
using test::layOut;
using test::lookup;
using test::Posting;
using test::TempDir;
using test::writeFile;

// Three hundred more words, each in two lines of 16,000 bytes: answers of
// 32 KiB each, past what the handle may hold for a file this size (three
// times the file and 4 MiB), so that it searches its copy of the file.
// Their sections come first, so that the handle gives up on its table
// before it reaches the postings of the case.
std::string pastTheMemoryBound(const std::vector<Posting>& postings,
                               std::vector<std::string> lines) {
  const std::size_t first = lines.size();
  lines.push_back(std::string(16000, 'y'));
  lines.push_back(std::string(16000, 'y'));
  std::vector<Posting> all;
  for (int w = 0; w < 300; ++w) {
    const std::string word = "z" + std::to_string(1000 + w);
    all.push_back({word, first});
    all.push_back({word, first + 1});
  }
  all.insert(all.end(), postings.begin(), postings.end());
  return layOut(all, lines);
}

struct Query {
  std::string word;
  std::uint16_t count;
  std::string answer;
};

struct Case {
  const char* fault;
  std::vector<Posting> postings;
  std::vector<std::string> lines;
  std::uint16_t openStatus;  // of the handle; lookupSynoDictAPI never refuses
  std::vector<Query> queries;
};

// The handle's answers to `queries` on the open file at `path`, through
// the lookup and through the batch call, against the table's.
void expectHandleAnswers(const std::string& path, const std::vector<Query>& queries) {
  SynoDict* dict = nullptr;
  ASSERT_EQ(openSynoDictAPI(path.c_str(), &dict), DICT_OK);
  std::string input;
  std::string expected;
  for (const Query& q : queries) {
    std::string buffer(SYNODICT_RESULT_BUFFER_BYTES, '\x55');
    std::uint16_t count = 0xBEEF;
    EXPECT_EQ(lookupOpenSynoDictAPI(dict, q.word.c_str(), &count, buffer.data()), DICT_OK);
    EXPECT_EQ(buffer.c_str(), q.answer) << "word " << hex(q.word);
    EXPECT_EQ(count, q.count) << "word " << hex(q.word);
    // The batch call takes words between LFs, a CR before an LF dropped.
    if (q.word.find('\n') == std::string::npos && q.word.back() != '\r') {
      input += q.word + "\n";
      expected += std::to_string(q.count) + "\t" + q.answer + "\n";
    }
  }
  // Room for every answer; the call may still stop early, and is resumed.
  std::string out(expected.size() + SYNODICT_BATCH_LINE_BYTES, '\0');
  std::string got;
  for (std::size_t at = 0; at < input.size();) {
    std::size_t consumed = 0;
    std::size_t written = 0;
    std::size_t answered = 0;
    ASSERT_EQ(lookupBatchSynoDictAPI(dict, input.data() + at, input.size() - at, out.data(),
                                     out.size(), &consumed, &written, &answered),
              DICT_OK);
    ASSERT_GT(consumed, 0u);
    got.append(out, 0, written);
    at += consumed;
  }
  EXPECT_EQ(got, expected);
  closeSynoDictAPI(dict);
}

TEST(CraftedFile, Table) {
  const Case cases[] = {
      {"a posting \"/\" at a line of \"///\" (three of its occurrences side by side)",
       {{"/", 0}},
       {"///"},
       DICT_OK,
       {{"/", 1, "/"}, {"//", 1, "//"}, {"///", 1, "///"}}},
      {"a posting that starts and ends with \"/\" at a line of its repeats",
       {{"/a/", 0}, {"/a", 0}, {"a/", 0}},
       {"/a//a//a/"},
       DICT_OK,
       {{"/a/", 1, "/a/"}, {"/a", 1, "/a"}, {"a/", 1, "a/"}, {"a", 1, "a"}}},
      {"a posting holding \"/\" that stands twice in its line",
       {{"a/b", 0}, {"c", 0}},
       {"a/b/c/a/b"},
       DICT_OK,
       {{"a/b", 1, "a/b"}, {"c", 5, "a/b/c/a/b"}}},
      {"postings holding a CR or an LF",
       {{"a\rb", 0}, {"a\nb", 0}, {"a\r", 0}, {"b", 0}},
       {"a\rb/b"},
       DICT_OK,
       {{"a\rb", 1, "a\rb"}, {"a\nb", 1, "a\nb"}, {"a\r", 1, "a\r"}, {"b", 2, "a\rb/b"}}},
      {"a posting holding a NUL",
       {{std::string("a\0b", 3), 0}, {"b", 0}},
       {std::string("a\0b/b", 5)},
       DICT_OK,
       {{"a", 1, "a"}, {"b", 1, "b"}}},
      // lookupSynoDictAPI reads no more than the lines it answers from, and
      // gives their bytes as they stand; the handle refuses such a file.
      {"a line record holding an LF, which would frame a batch answer of its own",
       {{"big", 0}},
       {"big/la\n3\tbig"},
       DICT_ERR_DAMAGED,
       {{"big", 2, "big/la\n3\tbig"}}},
      {"a line record holding a TAB",
       {{"big", 0}},
       {"big/a\tb"},
       DICT_ERR_DAMAGED,
       {{"big", 2, "big/a\tb"}}},
      {"a line record ending in LFs and CRs, of which one LF and one CR are no part of it",
       {{"big", 0}},
       {"big/a\r\n\r\n"},
       DICT_ERR_DAMAGED,
       {{"big", 2, "big/a\r\n"}}},
      {"runs of \"/\" around a word's repeats",
       {{"a", 0}, {"a", 1}, {"b", 1}},
       {"a///a//a", "//a/b//"},
       DICT_OK,
       {{"a", 9, "a//////b//"}, {"b", 6, "//a/b//"}, {"/", 1, "/"}}},
  };
  // The first file is the 21 bytes an attack run handed over.
  ASSERT_EQ(
      layOut(cases[0].postings, cases[0].lines),
      std::string("\001\000/\000\010\000\000\000\001\000\001\020\000\000\000/\003\000///", 21));
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    for (const bool large : {false, true}) {
      SCOPED_TRACE(large ? "past the handle's memory bound" : "answers in a table");
      const std::string file =
          large ? pastTheMemoryBound(c.postings, c.lines) : layOut(c.postings, c.lines);
      writeFile(dir.path("dict"), file);
      for (const Query& q : c.queries) {
        const auto got = lookup(dir.path("dict"), q.word);
        EXPECT_EQ(got.status, DICT_OK);
        EXPECT_EQ(got.result, q.answer) << "word " << hex(q.word);
        EXPECT_EQ(got.count, q.count) << "word " << hex(q.word);
      }
      SynoDict* dict = nullptr;
      testing::internal::CaptureStderr();
      const std::uint16_t status = openSynoDictAPI(dir.path("dict").c_str(), &dict);
      testing::internal::GetCapturedStderr();
      closeSynoDictAPI(dict);
      EXPECT_EQ(status, c.openStatus) << hex(file.substr(0, 200));
      if (status == DICT_OK) expectHandleAnswers(dir.path("dict"), c.queries);
    }
  }
}

}  // namespace
}  // namespace synodict
