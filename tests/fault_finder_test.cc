// fault_finder_test.cc: what a build says of each line's first fault:
// line, column in characters, offset in bytes, kind and text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dict/builder.h"
#include "scan/line_checks.h"
#include "synodict_ext.h"

namespace synodict {
namespace {

struct Expected {
  std::uint32_t line;
  std::uint32_t column;
  std::uint64_t offset;
  std::uint16_t kind;
  std::string text;
};

// The faults a build of `source` reports, with the lines it counted.
std::vector<Expected> faultsOf(const std::string& source, ByteRules rules,
                               std::uint64_t* lines = nullptr) {
  BuildRules build;
  build.bytes = rules;
  Fault stored[16];
  // Sixteen places are enough for the table, whose longest row expects seven faults. The check of
  // total against count below fails if a fault was counted but not stored, so a row cannot pass on
  // a shortened list.
  FaultArray sink(stored, 16);
  DictionaryPlan plan;
  std::uint32_t counter = 0;
  // The size is passed apart from the pointer, so a NUL inside the source is scanned like the
  // bytes around it.
  prepareDictionary(reinterpret_cast<const unsigned char*>(source.c_str()), source.size(), build,
                    plan, &sink, &counter);
  EXPECT_EQ(sink.total, sink.count);
  if (lines != nullptr) *lines = plan.stats.sourceLines;
  std::vector<Expected> faults;
  for (std::uint32_t i = 0; i < sink.count; ++i) {
    const Fault& fault = stored[i];
    // The status follows from the kind, so it is checked here for every fault and the rows need
    // not carry it.
    EXPECT_EQ(fault.status, fault.kind == SYNODICT_FAULT_LINE_TOO_LONG ? DICT_ERR_LINE_TOO_LONG
                                                                       : DICT_ERR_BAD_SOURCE);
    faults.push_back(Expected{fault.line, fault.column, fault.offset, fault.kind, fault.text});
  }
  return faults;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Expected. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Expected& e, std::ostream* os) {
  *os << e.line << ":" << e.column << " @" << e.offset << " kind " << e.kind << " \"" << e.text
      << "\"";
}

// Comparing two vectors uses this element by element, so a row also fixes the number of faults and
// their order.
bool operator==(const Expected& a, const Expected& b) {
  return a.line == b.line && a.column == b.column && a.offset == b.offset && a.kind == b.kind &&
         a.text == b.text;
}

constexpr auto DB = ByteRules::DOUBLE_BYTE;
constexpr auto UTF8 = ByteRules::UTF8;

TEST(FaultFinder, Table) {
  // The CRs are there to be left out of the reported length, which stays 40,000. There is no LF,
  // so each row decides how the line ends.
  const std::string longLine = std::string(40000, 'a') + "\r\r";
  struct Case {
    const char* name;
    ByteRules rules;
    std::string source;
    std::vector<Expected> faults;
  };
  // A line gives only its first fault, and the scan goes on with the next line: "/a/ b" reports
  // the leading slash at offset 12, not the space at 15. A CR takes a column and an offset, so the
  // blank line "\r\n" is at fault in column 2. An empty word is placed at the byte that ends it,
  // or one past the last byte of the text: "a/\r" gives column 4, offset 3. A line too long is
  // placed at the first byte past the limit, here 3 + 32,767 after "ok\n".
  const Case cases[] = {
      {"clean source", DB, "abc/def\r\n\xB0\xA1/x\n", {}},
      {"space", DB, "ab cd", {{1, 3, 2, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x20 (space)"}}},
      {"NUL and punctuation",
       DB,
       std::string("a\0\nb-c\n", 7),
       {{1, 2, 1, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x00 (NUL)"},
        {2, 2, 4, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x2D ('-')"}}},
      {"a pair counts one column",
       DB,
       "\xB0\xA1\xB0\xA1 ",
       {{1, 3, 4, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x20 (space)"}}},
      {"lone lead byte at the end of a word",
       DB,
       "ab\xB0/c",
       {{1, 3, 2, SYNODICT_FAULT_LONE_LEAD_BYTE, "lone lead byte 0xB0 at the end of a word"}}},
      {"lone lead byte at the end of the text",
       DB,
       "x\n\xB0",
       {{2, 1, 2, SYNODICT_FAULT_LONE_LEAD_BYTE, "lone lead byte 0xB0 at the end of a word"}}},
      {"lead byte before a CR",
       DB,
       "\x81\r\x40",
       {{1, 1, 0, SYNODICT_FAULT_LONE_LEAD_BYTE, "lone lead byte 0x81 before 0x0D (CR)"}}},
      {"0x80 by the double-byte rules",
       DB,
       "a\x80",
       {{1, 2, 1, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x80"}}},
      {"blank line, empty words, one fault a line",
       DB,
       "a\n\r\n//x\nab/\n/a/ b\n",
       {{2, 2, 3, SYNODICT_FAULT_EMPTY_WORD, "blank line"},
        {3, 1, 4, SYNODICT_FAULT_EMPTY_WORD, "empty word"},
        {4, 4, 11, SYNODICT_FAULT_EMPTY_WORD, "empty word"},
        {5, 1, 12, SYNODICT_FAULT_EMPTY_WORD, "empty word"}}},
      {"a final slash is no fault", DB, "a/", {}},
      {"a slash before CR at the end is",
       DB,
       "a/\r",
       {{1, 4, 3, SYNODICT_FAULT_EMPTY_WORD, "empty word"}}},
      {"cut that leaves an empty word",
       DB,
       std::string(101, 'a') + "\n",
       {{1, 102, 101, SYNODICT_FAULT_EMPTY_WORD, "empty word"}}},
      {"line too long, CRs not counted",
       DB,
       "ok\n" + longLine + "\n",
       {{2, 32768, 3 + 32767, SYNODICT_FAULT_LINE_TOO_LONG,
         "line of 40,000 bytes is longer than 32,767"}}},
      {"a bad byte before the limit comes first",
       DB,
       "a " + longLine,
       {{1, 2, 1, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x20 (space)"}}},
      {"UTF-8: columns in characters",
       UTF8,
       "\xE4\xB8\xAD\xC3\xA9 ",
       {{1, 3, 5, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x20 (space)"}}},
      {"UTF-8: a mark is no column but is an offset",
       UTF8,
       "\xEF\xBB\xBF"
       "a\tb",
       {{1, 2, 4, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x09 (tab)"}}},
      {"UTF-8: each ill-formed kind",
       UTF8,
       "\xC0\xAF\n\xE0\x80\x80\n\xED\xA0\x80\n\xF4\x90\x80\x80\n\xE4\xB8\n\x80\n\xFF\n",
       {{1, 1, 0, SYNODICT_FAULT_INVALID_UTF8, "invalid UTF-8 sequence (overlong)"},
        {2, 1, 3, SYNODICT_FAULT_INVALID_UTF8, "invalid UTF-8 sequence (overlong)"},
        {3, 1, 7, SYNODICT_FAULT_INVALID_UTF8, "invalid UTF-8 sequence (surrogate)"},
        {4, 1, 11, SYNODICT_FAULT_INVALID_UTF8, "invalid UTF-8 sequence (above U+10FFFF)"},
        {5, 1, 16, SYNODICT_FAULT_INVALID_UTF8, "invalid UTF-8 sequence (truncated)"},
        {6, 1, 19, SYNODICT_FAULT_INVALID_UTF8, "invalid UTF-8 sequence (stray continuation byte)"},
        {7, 1, 21, SYNODICT_FAULT_INVALID_UTF8,
         "invalid UTF-8 sequence (byte that no sequence holds)"}}},
      {"UTF-8: a cut leaves no empty word", UTF8, std::string(101, 'a') + "\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A source without faults must give an empty vector, so the clean rows also catch a fault
    // reported wrongly.
    EXPECT_EQ(faultsOf(c.source, c.rules), c.faults);
  }
}

TEST(FaultFinder, CountsEveryLine) {
  std::uint64_t lines = 0;
  EXPECT_EQ(faultsOf("a\n b\nc", DB, &lines).size(), 1u);
  EXPECT_EQ(lines, 3u);
}

}  // namespace
}  // namespace synodict
