// scanner_test.cc: scanWord and splitPlainLine under both byte rules.
#include "scan/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scan/byte_masks.h"
#include "scan/line_checks.h"

namespace synodict {
namespace {

// Feeds byte strings to the word scanner and compares the results with tables, traced sequences of
// calls and slow reference readings written out here. In the table tests expectWords scans one
// word per WordCase and checks token and state together, since a call both fills the token and
// moves the ScanState. Tests that loop until atEnd follow that state over several calls. The last
// two tests hold faster routes against plainer ones: block masks against a loop over bytes, and
// splitPlainLine against repeated scanWord calls on random text.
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

// The array comes by reference so that N is deduced and a table needs no count beside it. Each
// case gets a fresh state and one scanWord call; what a second call would return is left to the
// tests further down.
template <std::size_t N>
void expectWords(const WordCase (&cases)[N], ByteRules rules) {
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* text = reinterpret_cast<const unsigned char*>(c.input.c_str());
    ScanState state = startScan(text, c.input.size(), rules);
    WordToken token;
    EXPECT_EQ(scanWord(state, token), c.status);
    // Reading the text as a C string also checks its terminator: a missing or misplaced NUL
    // changes this comparison, while the next line checks the stored length on its own.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(token.text)), c.word);
    EXPECT_EQ(token.length, c.word.size());
    EXPECT_EQ(token.line, 0u);
    EXPECT_EQ(static_cast<std::size_t>(state.cursor - text), c.cursor);
    EXPECT_EQ(state.lineCounter, c.lines);
  }
}

TEST(ScanWord, Table) {
  // The word limit shows in the cursors. With 101 letters and a slash the call reads all 101,
  // keeps 100 and stops at offset 101, before the slash; with 102 letters it also stops at 101,
  // leaving the last letter unread. Literals are split after some hex escapes because a following
  // a or b would be read as another hex digit. The text with a NUL gives its size of 5, as a plain
  // literal would end at the NUL.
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
  // Here a character that does not fit stays unread: 101 letters leave the cursor at 100, and 99
  // letters before a three-byte character leave it at 99, since 99 + 3 is 102. In the failing rows
  // the cursor stands one past the first byte of the broken sequence, not past all of it.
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
  // The two cuts add no line, and the LF that is also the last byte counts once, not a second time
  // for the end of the text.
  EXPECT_EQ(state.lineCounter, 1u);
}

TEST(ByteOrderMark, OnlyUtf8SkipsIt) {
  const auto* text = reinterpret_cast<const unsigned char*>(
      "\xEF\xBB\xBF"
      "a");
  EXPECT_EQ(byteOrderMarkBytes(text, 4, ByteRules::UTF8), 3u);
  EXPECT_EQ(byteOrderMarkBytes(text, 4, ByteRules::DOUBLE_BYTE), 0u);
  // All three mark bytes are in memory, but a size of 2 says that only two may be counted on, so
  // no mark is reported.
  EXPECT_EQ(byteOrderMarkBytes(text, 2, ByteRules::UTF8), 0u);
}

TEST(ScanWord, CutRunLeavesEmptyWordOrEnd) {
  // What follows a cut decides a build's fate: an empty word where the run
  // ended at a separator, the end of the text (already counted) otherwise.
  for (const std::string& tail : {std::string("/"), std::string("\n")}) {
    SCOPED_TRACE(tail == "/" ? "slash" : "LF");
    // The b after the separator keeps the separator from being the last byte, so the second call
    // does not also meet the end of the text.
    const std::string input = letters(101) + tail + "b";
    const auto* text = reinterpret_cast<const unsigned char*>(input.c_str());
    // The rules are left to the default. The empty word expected below is the double-byte outcome:
    // under UTF8 the 101st letter would begin the second word instead.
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

// The masks of 64 bytes against a byte-by-byte reading, over blocks of
// every byte value, at every offset of a buffer.
TEST(ByteMasks, AgreeWithEachByte) {
  std::mt19937 rng(7);
  std::vector<unsigned char> bytes(MASK_BYTES * 4);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
  for (std::size_t i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
  const std::pair<unsigned char, unsigned char> ranges[] = {
      {0, 0x2F}, {0x40, 0xFE}, {0x81, 0xFE}, {0x80, 0xBF}, {0xC2, 0xDF}, {0xF1, 0xF3}, {0, 0xFF}};
  for (std::size_t at = 0; at + MASK_BYTES <= bytes.size(); ++at) {
    const unsigned char* const p = bytes.data() + at;
    const ByteBlock block(p);
    for (const auto& [low, high] : ranges) {
      std::uint64_t expected = 0;
      for (std::size_t i = 0; i < MASK_BYTES; ++i) {
        // Bit i stands for byte i, lowest bit first. The widening comes before the shift, since
        // shifting an int by 32 or more bits is undefined.
        expected |= std::uint64_t{p[i] >= low && p[i] <= high} << i;
      }
      ASSERT_EQ(block.between(low, high), expected) << at << " " << int{low} << "-" << int{high};
    }
    std::uint64_t alnum = 0, slashOrLf = 0;
    for (std::size_t i = 0; i < MASK_BYTES; ++i) {
      const unsigned char c = p[i];
      const bool isAlnum =
          (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      alnum |= std::uint64_t{isAlnum} << i;
      slashOrLf |= std::uint64_t{c == '/' || c == '\n'} << i;
    }
    ASSERT_EQ(block.letterOrDigit(), alnum) << at;
    ASSERT_EQ(bytesEqual(p, '/', '\n'), slashOrLf) << at;
  }
}

// The pieces of `list` between its "|"s.
std::vector<std::string> pieces(const std::string& list) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= list.size();) {
    // Without a further bar find returns npos, which min turns into the end of the list; otherwise
    // bar + 1 would wrap to 0 and the loop would never finish.
    const std::size_t bar = std::min(list.find('|', at), list.size());
    out.push_back(list.substr(at, bar - at));
    at = bar + 1;
  }
  return out;
}

// Random lines of characters (the first three of each list ASCII), half
// of them with one stray byte or broken
// character among them: wherever splitPlainLine calls a line plain,
// scanWord must read exactly its words and checkLine find no fault,
// whether the line lies far from the end of the text or close to it.
TEST(SplitPlainLine, AgreesWithScanWordAndCheckLine) {
  const auto doubleByte = pieces("a|Z|0|\x81\x40|\xB0\xA1|\xFE\xFE|\x81z|\x90\x80|\x81\x7F");
  const auto utf8 =
      pieces("a|Z|0|\xC3\xA9|\xDF\xBF|\xE4\xB8\xAD|\xEF\xBB\xBF|\xF3\xBF\xBF\xBF|\xC2\xA0");
  // Leads that limit their second byte, rarer: a line holding one is read
  // byte by byte.
  const auto limited = pieces("\xE0\xA0\x80|\xED\x9F\xBF|\xF0\x90\x80\x80|\xF4\x8F\xBF\xBF");
  auto phrases = utf8;
  for (const char* c : {"x y", "-", "'", "!"}) phrases.push_back(c);
  auto strays = pieces(
      "\x81|\xFF|\x80|\xBF|\xC2|\xE4\xB8|\xED\xA0\x80|\xE0\x9F\x80|\xF0\x8F\x80\x80|"
      "\xF4\x90\x80\x80|"
      "\xF5\x80\x80\x80|\xC0\xAF|\xC2\x85|\r|:|@|\x7F|//|\t| |\xE4\xB8\xAD\xAD|\xB0:|\xB0?|\xB0"
      "0");
  // Added apart, because a NUL inside the literal would end the string that pieces receives.
  strays.push_back(std::string(1, '\0'));
  std::mt19937 rng(11);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::size_t plain = 0;
  for (int round = 0; round < 300; ++round) {
    for (const ByteRules rules :
         {ByteRules::DOUBLE_BYTE, ByteRules::UTF8, ByteRules::UTF8_PHRASES}) {
      const auto& characters = rules == ByteRules::DOUBLE_BYTE ? doubleByte
                               : rules == ByteRules::UTF8      ? utf8
                                                               : phrases;
      std::string text;
      const std::size_t lines = 1 + pick(12);
      for (std::size_t l = 0; l < lines; ++l) {
        std::string line;
        // Half the lines of a single kind of character: the masks read
        // double-byte words without ASCII alone.
        const std::size_t first = pick(2) == 0 ? 3 : 0;
        const std::size_t words = 1 + pick(8);
        for (std::size_t w = 0; w < words; ++w) {
          // One word in four may reach 40 characters. 40 three-byte characters are 120 bytes, so
          // some words pass the 100-byte limit.
          const std::size_t chars = 1 + pick(pick(4) == 0 ? 40 : 5);
          for (std::size_t c = 0; c < chars; ++c) {
            // isUtf8 is tested first, so double-byte lines never draw from limited. Otherwise the
            // index runs from first to the last entry: with nine double-byte characters and first
            // = 3, from 3 to 8.
            line += isUtf8(rules) && pick(100) == 0
                        ? limited[pick(limited.size())]
                        : characters[first + pick(characters.size() - first)];
          }
          if (w + 1 < words) line += "/";
        }
        // The position counts bytes, not characters, so a stray may land inside a character and
        // break it; the + 1 allows the end of the line too.
        if (pick(2) == 0) line.insert(pick(line.size() + 1), strays[pick(strays.size())]);
        if (pick(16) == 0) line.clear();  // a blank line
        text += line;
        if (l + 1 < lines || pick(2) == 0) text += pick(4) == 0 ? "\r\n" : "\n";
      }
      if (pick(8) == 0) text += "/";
      const auto* const begin = reinterpret_cast<const unsigned char*>(text.c_str());
      const unsigned char* const end = begin + text.size();
      for (const unsigned char* lineStart = begin; lineStart < end;) {
        const ScanState state{lineStart, end, 0, rules};
        PlainLine line;
        const auto* lf = static_cast<const unsigned char*>(
            std::memchr(lineStart, '\n', static_cast<std::size_t>(end - lineStart)));
        const unsigned char* const next = lf != nullptr ? lf + 1 : end;
        // The check runs one way: a line that splitPlainLine refuses is passed over without a
        // failure, and only the count at the end guards against refusing too many.
        if (splitPlainLine(state, line)) {
          ++plain;
          SCOPED_TRACE("rules " + std::to_string(static_cast<int>(rules)) + " line " +
                       std::string(lineStart, next));
          ASSERT_EQ(line.next, next);
          LineCheck check;
          checkLine(state, begin, 1, check);
          EXPECT_FALSE(check.faulty) << check.fault.text;
          EXPECT_EQ(check.textBytes, line.textBytes);
          ScanState scan = state;
          WordToken token;
          for (std::size_t i = 0; i < line.wordCount; ++i) {
            ASSERT_EQ(scanWord(scan, token), DICT_OK) << i;
            ASSERT_EQ(token.length, line.wordLength[i]) << i;
            EXPECT_EQ(std::memcmp(token.text, lineStart + line.wordStart[i], token.length), 0) << i;
            // Only the last word's call meets the LF or the end of the text, so the counter stays
            // 0 until then and becomes 1.
            EXPECT_EQ(scan.lineCounter, i + 1 == line.wordCount ? 1u : 0u) << i;
          }
          EXPECT_EQ(scan.cursor, line.next);
        }
        lineStart = next;
      }
    }
  }
  EXPECT_GT(plain, 1000u);  // the checks above did run
}

}  // namespace
}  // namespace synodict
