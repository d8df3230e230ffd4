// builder_test.cc: dictionary files byte for byte, and every build status
// with the line count it reports and what it leaves at the dictionary path.
#include "dict/builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dict/format.h"
#include "dict/trailer.h"
#include "model.h"
#include "support/generators.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::distinctPrefixes;
using test::numberedLines;

using test::buildFrom;
using test::buildWithRules;
using test::hex;
using test::TempDir;

// Takes ints because values above 0x7F would not convert to char inside a braced list, and appends
// them one at a time so that zero bytes stay in the string, where a C string literal would end at
// the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Pins the layout with files written out by hand. Numbers are stored low byte first: a two-byte
// prefix count, then six bytes per prefix (its two bytes and the four-byte offset of its block),
// then the blocks, then the lines. A block is a two-byte posting count followed by, for each
// posting, a length byte, the four-byte offset of the line and the word. A line is a two-byte
// length and its text without the line ending.
TEST(BuilderGolden, FilesByteForByte) {
  struct Golden {
    const char* name;
    std::string source;
    std::string file;
    std::uint16_t lines;
  };
  // In the worked example three prefixes end the index at 2 + 3*6 = 20. The block of "ab" takes 2
  // + 8 + 8 bytes, so "de" starts at 38 and "xy" at 48. The lines start at 58, and the second
  // follows at 58 + 2 + 7 = 67, its CR and LF gone from the text. A one-byte word has a zero as
  // the second byte of its prefix.
  const Golden cases[] = {
      {"empty source", "", bytes({0x00, 0x00}), 0},
      {"worked example", "abc/def\r\nabd/xyz\n",
       bytes({0x03, 0x00,                                      // N
              0x61, 0x62, 0x14, 0x00, 0x00, 0x00,              // ab @20
              0x64, 0x65, 0x26, 0x00, 0x00, 0x00,              // de @38
              0x78, 0x79, 0x30, 0x00, 0x00, 0x00,              // xy @48
              0x02, 0x00,                                      //
              0x03, 0x3A, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63,  // abc
              0x03, 0x43, 0x00, 0x00, 0x00, 0x61, 0x62, 0x64,  // abd
              0x01, 0x00, 0x03, 0x3A, 0x00, 0x00, 0x00, 0x64, 0x65, 0x66,
              0x01, 0x00, 0x03, 0x43, 0x00, 0x00, 0x00, 0x78, 0x79, 0x7A,
              0x07, 0x00, 0x61, 0x62, 0x63, 0x2F, 0x64, 0x65, 0x66,    // @58
              0x07, 0x00, 0x61, 0x62, 0x64, 0x2F, 0x78, 0x79, 0x7A}),  // @67
       2},
      {"one byte, no LF", "a",
       bytes({0x01, 0x00, 0x61, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x10, 0x00, 0x00,
              0x00, 0x61, 0x01, 0x00, 0x61}),
       1},
      {"a word twice in a line", "a/a\n",
       bytes({0x01, 0x00, 0x61, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x16, 0x00, 0x00,
              0x00, 0x61, 0x01, 0x16, 0x00, 0x00, 0x00, 0x61, 0x03, 0x00, 0x61, 0x2F, 0x61}),
       1},
      {"final slash kept", "abc/",
       bytes({0x01, 0x00, 0x61, 0x62, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x12,
              0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x04, 0x00, 0x61, 0x62, 0x63, 0x2F}),
       1},
      {"one-byte and two-byte words differ in prefix", "a/ab",
       bytes({0x02, 0x00, 0x61, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x61, 0x62, 0x16, 0x00, 0x00,
              0x00, 0x01, 0x00, 0x01, 0x1F, 0x00, 0x00, 0x00, 0x61, 0x01, 0x00, 0x02, 0x1F,
              0x00, 0x00, 0x00, 0x61, 0x62, 0x04, 0x00, 0x61, 0x2F, 0x61, 0x62}),
       1},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so no dictionary from the case before can stand in for the
    // one being built.
    TempDir dir;
    const auto outcome = buildFrom(dir, c.source);
    EXPECT_EQ(outcome.status, DICT_OK);
    EXPECT_EQ(hex(outcome.file), hex(c.file));
    EXPECT_EQ(outcome.lineCount, c.lines);
  }
}

// A trailer derived by hand: the encoding's name zero-padded to 16 bytes,
// the XXH3-64 of the 47 bytes before it (0x99FC58EEA96C8990) low byte
// first, the rules code, the flags, version 1 and the magic.
TEST(BuilderGolden, TrailerByteForByte) {
  // The content is 2 + 12 bytes of index, blocks of 10 and 12 bytes, and a line of 2 + 9 bytes: 47
  // in all, the length the hash covers.
  const std::string content =
      bytes({0x02, 0x00,                                                              // N
             0x62, 0x69, 0x0E, 0x00, 0x00, 0x00,                                      // bi @14
             0x6C, 0x61, 0x18, 0x00, 0x00, 0x00,                                      // la @24
             0x01, 0x00, 0x03, 0x24, 0x00, 0x00, 0x00, 0x62, 0x69, 0x67,              // big
             0x01, 0x00, 0x05, 0x24, 0x00, 0x00, 0x00, 0x6C, 0x61, 0x72, 0x67, 0x65,  // large
             0x09, 0x00, 0x62, 0x69, 0x67, 0x2F, 0x6C, 0x61, 0x72, 0x67, 0x65});      // @36
  const std::string hash = bytes({0x90, 0x89, 0x6C, 0xA9, 0xEE, 0x58, 0xFC, 0x99});
  const std::string magic = bytes({0x53, 0x59, 0x4E, 0x4F, 0x54, 0x52, 0x4C, 0x00});
  BuildRules gbk;
  gbk.trailer = true;
  gbk.encodingName = "GBK";
  BuildRules utf8 = test::utf8Rules();
  utf8.trailer = true;
  utf8.extendedLimits = true;
  utf8.encodingName = "UTF-8";
  struct Case {
    const char* name;
    BuildRules rules;
    std::string trailer;
  };
  // Both cases expect the same hash because it covers the content alone, and an ASCII source gives
  // the same content by either set of rules. Only the encoding name, the rules code and the flags
  // differ.
  const Case cases[] = {
      {"double-byte rules, GBK", gbk,
       "GBK" + std::string(13, '\0') + hash + bytes({0x00, 0x00, 0x01, 0x00}) + magic},
      {"UTF-8 rules, extended limits", utf8,
       "UTF-8" + std::string(11, '\0') + hash + bytes({0x01, 0x01, 0x01, 0x00}) + magic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks the hand-written expectation itself: name and padding 16, hash 8, codes and version
    // 4, magic 8. A miscounted padding fails here instead of showing up as a puzzling difference
    // between files.
    ASSERT_EQ(c.trailer.size(), TRAILER_BYTES);
    const auto built = buildWithRules("big/large\n", c.rules);
    ASSERT_EQ(built.status, DICT_OK);
    EXPECT_EQ(hex(built.file), hex(content + c.trailer));
  }
}

// A run longer than one word can hold is cut into pieces, but the line is stored once and whole.
// Both postings must carry the offset of that full line, not of their own piece.
TEST(BuilderGolden, CutRunPointsEveryPieceAtTheWholeLine) {
  // 102 letters: the first 100 and the 102nd are words, the 101st is lost.
  TempDir dir;
  const std::string run(102, 'a');
  const auto outcome = buildFrom(dir, run + "\n");
  ASSERT_EQ(outcome.status, DICT_OK);
  // Two prefixes end the index at 14. The 100-letter piece takes 2 + 5 + 100 bytes, which puts the
  // block of the one-letter piece at 121 (0x79); that block takes 2 + 5 + 1, so the line stands at
  // 129 (0x81).
  std::string expected = bytes({0x02, 0x00, 0x61, 0x61, 0x0E, 0x00, 0x00,
                                0x00, 0x61, 0x00, 0x79, 0x00, 0x00, 0x00,  // 14 + 2+5+100
                                0x01, 0x00, 100,  0x81, 0x00, 0x00, 0x00});
  expected += std::string(100, 'a');
  // The decimal 102 is the low byte of the line's length, which counts the lost letter too.
  expected += bytes({0x01, 0x00, 0x01, 0x81, 0x00, 0x00, 0x00, 0x61, 102, 0x00});
  expected += run;
  EXPECT_EQ(hex(outcome.file), hex(expected));
}

TEST(BuilderGolden, BuildsAreDeterministic) {
  TempDir dir;
  const std::string source = "big/large/huge\r\nlarge/wide\n\xB0\xA1/\xB0\xA2\xB0\xA3\n";
  EXPECT_EQ(buildFrom(dir, source, "one").file, buildFrom(dir, source, "two").file);
}

// A copy of the fields these tests compare, with its own equality and printing. Inside this
// unnamed namespace the plain name Fault means this type, and the builder's own has to be written
// synodict::Fault.
struct Fault {
  std::uint32_t line;
  std::uint32_t column;
  std::uint16_t kind;
  Status status;
};

// Keeps the order of the faults as reported, so comparing the result with an expected list checks
// the order as well as the contents.
std::vector<Fault> faultsOf(const test::RulesBuild& build) {
  std::vector<Fault> faults;
  for (const synodict::Fault& f : build.faults) {
    faults.push_back(Fault{f.line, f.column, f.kind, f.status});
  }
  return faults;
}

// EXPECT_EQ on vectors of faults needs this. It must stay in the namespace of Fault, where
// argument-dependent lookup finds it, and a field added to the struct has to be added here or it
// goes uncompared.
bool operator==(const Fault& a, const Fault& b) {
  return a.line == b.line && a.column == b.column && a.kind == b.kind && a.status == b.status;
}

// GoogleTest finds this by argument-dependent lookup and uses it to print a fault in a failure
// message; without it the message would show the raw bytes of the struct.
void PrintTo(const Fault& f, std::ostream* os) {
  *os << f.line << ":" << f.column << " kind " << f.kind << " status " << f.status;
}

// A strict build goes on reading after its first fault to report the later ones, but its status
// and line counter are settled by the first. When bad lines are skipped, only a fault that
// skipping cannot cure, such as the prefix limit, fails the build.
TEST(BuilderRules, EveryFaultInLineOrderAndTheFirstFailsTheBuild) {
  // The words of lines 2 and 4 do not count: "a" and 5,999 more prefixes
  // fill lines 5 to 604, and the 6,001st is the last word of line 604, its
  // tenth double-byte character pair and column 19.
  const std::string source =
      "a\nb c\n\n" + std::string(40000, 'x') + "\n" + distinctPrefixes(6001) + "q r\n";
  struct Case {
    const char* name;
    bool skip;
    Status status;
    std::uint32_t lineCounter;
    std::vector<Fault> faults;
  };
  const Case cases[] = {
      {"strict",
       false,
       DICT_ERR_BAD_SOURCE,
       1,
       {{2, 2, SYNODICT_FAULT_INVALID_BYTE, DICT_ERR_BAD_SOURCE},
        {3, 1, SYNODICT_FAULT_EMPTY_WORD, DICT_ERR_BAD_SOURCE},
        {4, 32768, SYNODICT_FAULT_LINE_TOO_LONG, DICT_ERR_LINE_TOO_LONG},
        {604, 19, SYNODICT_FAULT_TOO_MANY_PREFIXES, DICT_ERR_TOO_MANY_PREFIXES},
        {606, 2, SYNODICT_FAULT_INVALID_BYTE, DICT_ERR_BAD_SOURCE}}},
      {"skipping: blank lines unreported, the limit still fails",
       true,
       DICT_ERR_TOO_MANY_PREFIXES,
       604,
       {{2, 2, SYNODICT_FAULT_INVALID_BYTE, DICT_ERR_BAD_SOURCE},
        {4, 32768, SYNODICT_FAULT_LINE_TOO_LONG, DICT_ERR_LINE_TOO_LONG},
        {604, 19, SYNODICT_FAULT_TOO_MANY_PREFIXES, DICT_ERR_TOO_MANY_PREFIXES},
        {606, 2, SYNODICT_FAULT_INVALID_BYTE, DICT_ERR_BAD_SOURCE}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildRules rules;
    rules.skipBadLines = c.skip;
    const auto built = buildWithRules(source, rules);
    EXPECT_EQ(built.status, c.status);
    EXPECT_EQ(built.lineCounter, c.lineCounter);
    EXPECT_EQ(faultsOf(built), c.faults);
    // The total must agree with the list, so no fault was counted without being kept in these
    // runs.
    EXPECT_EQ(built.faultTotal, c.faults.size());
  }
}

TEST(BuilderRules, FaultSinkKeepsTheFirstAndCountsAll) {
  const auto built = buildWithRules("a b\nc d\ne f\ng\n", BuildRules{}, 2);
  ASSERT_EQ(built.faults.size(), 2u);
  EXPECT_EQ(built.faults[0].line, 1u);
  EXPECT_EQ(built.faults[1].line, 2u);
  EXPECT_EQ(built.faultTotal, 3u);
}

// Each messy source is built with skipping on and compared with a strict build of its good lines
// alone. A skipped line must leave no trace: no prefix, posting, stored text or shifted offset.
TEST(BuilderRules, SkippedLinesGiveTheFileOfTheGoodLinesAlone) {
  BuildRules skip;
  skip.skipBadLines = true;
  struct Case {
    const char* name;
    BuildRules rules;
    std::string source;
    std::string goodLines;
  };
  // By the double-byte rules the three leading bytes EF BB BF are ordinary text and stay in the
  // stored line; by the UTF-8 rules they are dropped, so the expected good lines there begin
  // without them. The line of 32,768 letters is one byte over the limit.
  const Case cases[] = {
      {"bad bytes, blank lines, an empty word, a long line", skip,
       "\xEF\xBB\xBF"
       "bad\nbig/large\r\n\n\r\nx y\na//b\n" +
           std::string(32768, 'z') + "\nlarge/wide",
       "\xEF\xBB\xBF"
       "bad\nbig/large\r\nlarge/wide"},
      {"the last line left out", skip, "a/b\nc\xFF", "a/b\n"},
      {"only bad lines", skip, "\n \n", ""},
      {"a final slash kept", skip, " \nab/", "ab/"},
      {"UTF-8, the mark skipped",
       [] {
         BuildRules rules = test::utf8Rules();
         rules.skipBadLines = true;
         return rules;
       }(),
       "\xEF\xBB\xBF\xE4\xB8\xAD\xC0\n\xE4\xB8\xAD/a\n", "\xE4\xB8\xAD/a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto skipped = buildWithRules(c.source, c.rules);
    BuildRules strict = c.rules;
    // Strict on purpose: if a line listed as good were in fact bad, this build would fail instead
    // of quietly skipping it too.
    strict.skipBadLines = false;
    const auto good = buildWithRules(c.goodLines, strict);
    ASSERT_EQ(skipped.status, DICT_OK);
    ASSERT_EQ(good.status, DICT_OK);
    EXPECT_EQ(hex(skipped.file), hex(good.file));
    EXPECT_EQ(skipped.stats.storedLines, good.stats.storedLines);
    // Skipped lines still count as source lines; only the stored count leaves them out.
    EXPECT_EQ(skipped.stats.sourceLines + 0, skipped.lineCounter);
  }
}

// Four lines are read and two stored. The postings are big, large, huge, large and wide, with "la"
// shared by two of them. The blank line is skipped without a report, so "x y" is the single fault.
TEST(BuilderRules, StatsOfABuild) {
  BuildRules rules;
  rules.skipBadLines = true;
  rules.trailer = true;
  const auto built = buildWithRules("big/large/huge\r\nx y\n\nlarge/wide", rules);
  ASSERT_EQ(built.status, DICT_OK);
  EXPECT_EQ(built.stats.sourceLines, 4u);
  EXPECT_EQ(built.stats.storedLines, 2u);
  EXPECT_EQ(built.stats.postings, 5u);
  EXPECT_EQ(built.stats.prefixes, 4u);  // bi la hu wi
  // The byte count includes the trailer: 26 bytes of index, 54 of blocks and 28 of lines make 108,
  // and the trailer's 36 bring it to 144.
  EXPECT_EQ(built.stats.bytes, built.file.size());
  EXPECT_EQ(built.faults.size(), 1u);
}

// The sources sit just past the default limits: 6,001 is one prefix over 6,000, and 65,536 is one
// line more than a 16-bit count can hold. Each has to fail by default and pass with the extended
// limits.
TEST(BuilderRules, ExtendedLimits) {
  BuildRules extended;
  extended.extendedLimits = true;
  struct Case {
    const char* name;
    std::string source;
    BuildRules rules;
    Status status;
  };
  const Case cases[] = {
      {"6,001 prefixes", distinctPrefixes(6001), extended, DICT_OK},
      {"6,001 prefixes, first library's limits", distinctPrefixes(6001), BuildRules{},
       DICT_ERR_TOO_MANY_PREFIXES},
      {"20,000 prefixes", distinctPrefixes(20000), extended, DICT_OK},
      {"65,536 lines", numberedLines(65536), extended, DICT_OK},
      {"65,536 lines, first library's limits", numberedLines(65536), BuildRules{},
       DICT_ERR_TOO_MANY_LINES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buildWithRules(c.source, c.rules).status, c.status);
  }
  // No source reaches the extended prefix limit of 65,535: by the
  // double-byte rules a word can begin in at most 35,784 ways, by the UTF-8
  // rules in fewer.
}

// The file may not pass 4 GiB: the bound, lowered, fails the build at the
// line that passes it, trailer included, skipped lines or not.
TEST(BuilderRules, FileSizeBound) {
  const std::string source = "big/large\nhuge/vast\nwide/broad\n";
  BuildRules withTrailer;
  withTrailer.trailer = true;
  // The sizes are measured, not written down, so the bounds below follow the format if it changes.
  // Here the content is 139 bytes, and 175 with the trailer.
  const std::uint64_t plain = buildWithRules(source, BuildRules{}).file.size();
  const std::uint64_t trailed = buildWithRules(source, withTrailer).file.size();
  ASSERT_EQ(trailed, plain + TRAILER_BYTES);
  // The first two lines alone make a file of 92 bytes, or 128 with a trailer, which fits under
  // each bound below. The third line adds 47 and is therefore the one blamed.
  const Fault atLastLine{3, 1, SYNODICT_FAULT_TOO_LARGE, DICT_ERR_TOO_LARGE};
  struct Case {
    const char* name;
    bool trailer;
    bool skipBadLines;
    std::uint64_t bound;
    Status status;
  };
  // The bound is inclusive: a file of exactly that size passes. In the last case 174 bytes would
  // hold the 139 of content, so the fault appears only if the trailer's room is counted while
  // lines are still being added.
  const Case cases[] = {
      {"the file's own size", false, false, plain, DICT_OK},
      {"a byte less", false, false, plain - 1, DICT_ERR_TOO_LARGE},
      {"a byte less, bad lines skipped", false, true, plain - 1, DICT_ERR_TOO_LARGE},
      {"the file's own size with its trailer", true, false, trailed, DICT_OK},
      {"room for the content but not the trailer", true, false, trailed - 1, DICT_ERR_TOO_LARGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildRules rules;
    rules.trailer = c.trailer;
    rules.skipBadLines = c.skipBadLines;
    // Copied before the bound is set, so that it keeps the default bound for the comparison build.
    const BuildRules unbounded = rules;
    rules.maxFileBytes = c.bound;
    const auto built = buildWithRules(source, rules);
    EXPECT_EQ(built.status, c.status);
    if (c.status == DICT_OK) {
      EXPECT_EQ(hex(built.file), hex(buildWithRules(source, unbounded).file));
      EXPECT_TRUE(built.faults.empty());
    } else {
      // The line that does not fit is left out of the counter, and skipping bad lines does not get
      // the build past it.
      EXPECT_EQ(built.lineCounter, 2u);
      EXPECT_EQ(faultsOf(built), std::vector<Fault>{atLastLine});
    }
  }
}

// The trailer is purely an addition: the content before it must not change by a byte, and lookups
// must answer the same with it or without it.
TEST(BuilderRules, TrailerEndsTheDefaultFile) {
  const std::string source = "big/large/huge\r\nlarge/wide\n\xB0\xA1/\xB0\xA2\n";
  BuildRules rules;
  rules.trailer = true;
  rules.encodingName = "GBK";
  const auto plain = buildWithRules(source, BuildRules{});
  const auto withTrailer = buildWithRules(source, rules);
  ASSERT_EQ(withTrailer.file.size(), plain.file.size() + TRAILER_BYTES);
  EXPECT_EQ(withTrailer.file.substr(0, plain.file.size()), plain.file);
  Trailer trailer;
  std::size_t content = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(withTrailer.file.data());
  // Besides the fields, this gives the length of the content before the trailer, which is the span
  // the hash check below needs.
  ASSERT_TRUE(readTrailer(data, withTrailer.file.size(), trailer, &content));
  EXPECT_EQ(content, plain.file.size());
  EXPECT_STREQ(trailer.encodingName, "GBK");
  EXPECT_EQ(trailer.bytes, ByteRules::DOUBLE_BYTE);
  EXPECT_FALSE(trailer.extendedLimits);
  EXPECT_TRUE(trailerHashMatches(data, content, trailer));
  EXPECT_EQ(buildWithRules(source, rules).file, withTrailer.file);

  TempDir dir;
  test::writeFile(dir.path("plain"), plain.file);
  test::writeFile(dir.path("trailer"), withTrailer.file);
  // Besides stored words, the list holds a word that is absent, the empty word, and "GBK", whose
  // letters stand in the trailer: a lookup that strayed past the content could answer differently
  // for the two files.
  for (const std::string word :
       {"large", "big", "wide", "\xB0\xA1", "\xB0\xA2", "x", "", "SYNOTRL", "GBK"}) {
    SCOPED_TRACE(hex(word));
    const auto a = test::lookup(dir.path("plain"), word);
    const auto b = test::lookup(dir.path("trailer"), word);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.count, b.count);
  }
}

}  // namespace
}  // namespace synodict
