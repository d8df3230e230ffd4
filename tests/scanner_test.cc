// scanner_test.cc: scanWord and splitPlainLine under both byte rules.
#include "scan/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace synodict {
namespace {

struct WordCase {
  const char* name;
  std::string input;
  std::string word;
  Status status;
  std::size_t cursor;   // offset after the call
  std::uint32_t lines;  // lineCounter after the call, from 0
};

std::string letters(std::size_t n) { return std::string(n, 'a'); }
std::string pairs(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\xB0\xA1";
  return s;
}

template <std::size_t N>
void expectWords(const WordCase (&cases)[N], ByteRules rules) {
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* text = reinterpret_cast<const unsigned char*>(c.input.c_str());
    ScanState state = startScan(text, c.input.size(), rules);
    WordToken token;
    EXPECT_EQ(scanWord(state, token), c.status);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(token.text)), c.word);
    EXPECT_EQ(token.length, c.word.size());
    EXPECT_EQ(token.line, 0u);
    EXPECT_EQ(static_cast<std::size_t>(state.cursor - text), c.cursor);
    EXPECT_EQ(state.lineCounter, c.lines);
  }
}

TEST(ScanWord, Table) {
  const WordCase cases[] = {
      {"slash ends a word", "abc/def", "abc", DICT_OK, 4, 0},
      {"LF ends word and line", "abc\ndef", "abc", DICT_OK, 4, 1},
      {"end of text counts a line", "abc", "abc", DICT_OK, 3, 1},
      {"CR inside a word is ignored", "a\rb/x", "ab", DICT_OK, 4, 0},
      {"space is invalid", "ab c", "ab", DICT_ERR_BAD_SOURCE, 3, 0},
      {"final slash counts the line", "abc/", "abc", DICT_OK, 4, 1},
      {"leading slash gives empty word", "/abc", "", DICT_OK, 1, 0},
      {"LF alone gives empty word", "\nabc", "", DICT_OK, 1, 1},
      {"100 letters fit", letters(100) + "/x", letters(100), DICT_OK, 101, 0},
      {"101st letter lost before /", letters(101) + "/", letters(100), DICT_OK, 101, 0},
      {"101st letter lost before LF", letters(101) + "\n", letters(100), DICT_OK, 101, 0},
      {"101st letter lost at end", letters(101), letters(100), DICT_OK, 101, 1},
      {"102 letters cut", letters(102) + "/", letters(100), DICT_OK, 101, 0},
      {"51st double-byte char lost", pairs(51) + "/", pairs(50), DICT_OK, 102, 0},
      {"pair that would make 101 bytes dropped", letters(99) + "\xB0\xA1/", letters(99), DICT_OK,
       101, 0},
      {"0x80 is invalid",
       "\x80"
       "a",
       "", DICT_ERR_BAD_SOURCE, 1, 0},
      {"0xFF is invalid",
       "\xFF"
       "a",
       "", DICT_ERR_BAD_SOURCE, 1, 0},
      {"0x81 0x7F is a pair",
       "\x81\x7F"
       "b/x",
       "\x81\x7F"
       "b",
       DICT_OK, 4, 0},
      {"lowest pair 0x81 0x40", "\x81\x40", "\x81\x40", DICT_OK, 2, 1},
      {"highest pair 0xFE 0xFE", "\xFE\xFE", "\xFE\xFE", DICT_OK, 2, 1},
      {"trail 0x3F is not a trail", "\x81\x3F", "", DICT_ERR_BAD_SOURCE, 1, 0},
      {"trail 0xFF is not a trail", "\x81\xFF", "", DICT_ERR_BAD_SOURCE, 1, 0},
      {"lone lead byte at the end", "a\x81", "a", DICT_ERR_BAD_SOURCE, 2, 0},
      {"trail byte that is a letter",
       "\x81"
       "a",
       "\x81"
       "a",
       DICT_OK, 2, 1},
      {"CR after a lead byte splits it", "\x81\r\x40", "", DICT_ERR_BAD_SOURCE, 1, 0},
      {"NUL inside the text is invalid", std::string("ab\0cd", 5), "ab", DICT_ERR_BAD_SOURCE, 3, 0},
      {"punctuation is invalid", "a-b", "a", DICT_ERR_BAD_SOURCE, 2, 0},
      {"0x7F is invalid", "\x7F", "", DICT_ERR_BAD_SOURCE, 1, 0},
      {"CR LF line end", "ab\r\ncd", "ab", DICT_OK, 4, 1},
  };
  expectWords(cases, ByteRules::DOUBLE_BYTE);
}

TEST(ScanWord, Utf8Table) {
  const std::string zhong = "\xE4\xB8\xAD";
  std::string zhongs;
  for (int i = 0; i < 34; ++i) zhongs += zhong;
  const WordCase cases[] = {
      {"three-byte characters", zhong + zhong + "/x", zhong + zhong, DICT_OK, 7, 0},
      {"four-byte character at the end", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", DICT_OK, 4, 1},
      {"101st letter starts the next word", letters(101) + "/", letters(100), DICT_OK, 100, 0},
      {"cut before a character that would pass 100 bytes", letters(99) + zhong, letters(99),
       DICT_OK, 99, 0},
      {"34 three-byte characters: 33 fit", zhongs, zhongs.substr(0, 99), DICT_OK, 99, 0},
      {"overlong", "a\xC0\xAF", "a", DICT_ERR_BAD_SOURCE, 2, 0},
      {"surrogate", "\xED\xA0\x80", "", DICT_ERR_BAD_SOURCE, 1, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "", DICT_ERR_BAD_SOURCE, 1, 0},
      {"truncated before a slash", "\xE4\xB8/", "", DICT_ERR_BAD_SOURCE, 1, 0},
      {"stray continuation byte", "\x80", "", DICT_ERR_BAD_SOURCE, 1, 0},
      {"double-byte pair is no UTF-8", "\xB0\xA1", "", DICT_ERR_BAD_SOURCE, 1, 0},
      {"CR inside a character splits it", "\xC3\r\xA9", "", DICT_ERR_BAD_SOURCE, 1, 0},
  };
  expectWords(cases, ByteRules::UTF8);
}

TEST(ScanWord, Utf8CutLosesNothing) {
  const std::string input = letters(250) + "\n";
  const auto* text = reinterpret_cast<const unsigned char*>(input.c_str());
  ScanState state = startScan(text, input.size(), ByteRules::UTF8);
  WordToken token;
  std::vector<std::size_t> lengths;
  while (!atEnd(state)) {
    ASSERT_EQ(scanWord(state, token), DICT_OK);
    lengths.push_back(token.length);
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(state.lineCounter, 1u);
}

TEST(ByteOrderMark, OnlyUtf8SkipsIt) {
  const auto* text = reinterpret_cast<const unsigned char*>(
      "\xEF\xBB\xBF"
      "a");
  EXPECT_EQ(byteOrderMarkBytes(text, 4, ByteRules::UTF8), 3u);
  EXPECT_EQ(byteOrderMarkBytes(text, 4, ByteRules::DOUBLE_BYTE), 0u);
  EXPECT_EQ(byteOrderMarkBytes(text, 2, ByteRules::UTF8), 0u);
}

TEST(ScanWord, CutRunLeavesEmptyWordOrEnd) {
  // What follows a cut decides a build's fate: an empty word where the run
  // ended at a separator, the end of the text (already counted) otherwise.
  for (const std::string& tail : {std::string("/"), std::string("\n")}) {
    SCOPED_TRACE(tail == "/" ? "slash" : "LF");
    const std::string input = letters(101) + tail + "b";
    const auto* text = reinterpret_cast<const unsigned char*>(input.c_str());
    ScanState state = startScan(text, input.size());
    WordToken token;
    ASSERT_EQ(scanWord(state, token), DICT_OK);
    ASSERT_EQ(scanWord(state, token), DICT_OK);
    EXPECT_EQ(token.length, 0);
  }
}

TEST(ScanWord, TokenLineIsTheCountBeforeTheWord) {
  const std::string input = "a/b\nc\n";
  const auto* text = reinterpret_cast<const unsigned char*>(input.c_str());
  ScanState state = startScan(text, input.size());
  WordToken token;
  std::vector<std::uint32_t> lines;
  while (!atEnd(state)) {
    scanWord(state, token);
    lines.push_back(token.line);
  }
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{0, 0, 1}));
  EXPECT_EQ(state.lineCounter, 2u);
}

}  // namespace
}  // namespace synodict
