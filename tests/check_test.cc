// check_test.cc: checkDictionary passes exactly the files a build writes,
// and the lines of every file it passes rebuild that file byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "dict/format.h"
#include "dict/rebuild_check.h"
#include "model.h"
#include "support/damage.h"
#include "support/dict_writer.h"
#include "support/generators.h"
#include "synodict.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::distinctPrefixes;
using test::fixHash;
using test::header;
using test::indexEntry;
using test::lineRecord;
using test::numberedWords;
using test::posting;
using test::sectionHeader;
using test::setByte;
using test::shrink;

using test::buildWithRules;
using test::hex;

CheckResult check(const std::string& file) {
  return checkDictionary(reinterpret_cast<const unsigned char*>(file.data()), file.size());
}

BuildRules with(ByteRules bytes, bool trailer, bool extended = false) {
  BuildRules rules;
  rules.bytes = bytes;
  rules.trailer = trailer;
  rules.extendedLimits = extended;
  rules.encodingName = bytes == ByteRules::UTF8 ? "UTF-8" : "GBK";
  return rules;
}

std::string built(const std::string& source, const BuildRules& rules) {
  const auto build = buildWithRules(source, rules);
  EXPECT_EQ(build.status, DICT_OK) << hex(source);
  return build.file;
}

TEST(Check, BuiltFilesPassAndTheirLinesRebuildThem) {
  const auto db = ByteRules::DOUBLE_BYTE;
  const auto utf8 = ByteRules::UTF8;
  struct Case {
    const char* name;
    std::string source;
    BuildRules rules;
  };
  const Case cases[] = {
      {"empty source", "", BuildRules{}},
      {"worked example", "abc/def\r\nabd/xyz\n", BuildRules{}},
      {"final slash", "abc/", BuildRules{}},
      {"cut run dropping the last character at the end", std::string(101, 'a'), BuildRules{}},
      {"cut run in a middle line", std::string(150, 'b') + "\nc", BuildRules{}},
      {"double-byte with a trailer", "\xB0\xA1/\xB0\xA2\n\xB0\xA1/x", with(db, true)},
      {"UTF-8 with a trailer", "\xEF\xBB\xBF\xE4\xB8\xAD/\xE6\x96\x87\r\n", with(utf8, true)},
      {"UTF-8 line that starts with U+FEFF",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a/b",
       with(utf8, true)},
      {"UTF-8 cut run", std::string(250, 'a') + "/\xF0\x9F\x98\x80", with(utf8, true)},
      {"extended limits, 7,000 prefixes", distinctPrefixes(7000, 1), with(db, true, true)},
      {"a line of 1,000 words", numberedWords(1000) + "\n" + numberedWords(3), BuildRules{}},
      {"a cut run of 400 bytes in a longer line",
       numberedWords(20) + "/" + std::string(400, 'c') + "/" + numberedWords(20), with(utf8, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = built(c.source, c.rules);
    const CheckResult result = check(file);
    EXPECT_TRUE(result.ok) << result.fault << " at " << result.faultOffset;
    const auto lines =
        linesAsSource(reinterpret_cast<const unsigned char*>(file.data()), result.walk);
    const std::string source(lines.begin(), lines.end());
    EXPECT_EQ(hex(built(source, result.rules)), hex(file));
  }
}

TEST(Check, FilesNoBuildWritesFail) {
  const std::string worked = built("abc/def\r\nabd/xyz\n", BuildRules{});
  const std::string withTrailer = built("abc/def\r\nabd/xyz\n", with(ByteRules::UTF8, true));
  const std::string extended =
      built(distinctPrefixes(6001, 1), with(ByteRules::DOUBLE_BYTE, true, true));
  // "xyz" turned "xyy" in its posting and its line: whole, but not the
  // content the hash was taken of.
  std::string flipped = withTrailer;
  for (std::size_t i = 0; i + TRAILER_BYTES < flipped.size(); ++i) {
    if (flipped[i] == 'z') flipped[i] = 'y';
  }
  const std::string badVersion =
      setByte(withTrailer, withTrailer.size() - TRAILER_BYTES + TRAILER_VERSION, 3);
  // "xyz" turned "xyy" in its line only, the hash taken again: the posting
  // of "xyz" points at a line without it.
  const std::string rehashed = fixHash(setByte(withTrailer, 75, 'y'));
  // Names no build records (it takes 1 to 16 printable ASCII bytes, no
  // space): the name is shown wherever the file is described.
  const auto named = [&](const std::string& name) {
    std::string file = withTrailer;
    file.replace(file.size() - TRAILER_BYTES + TRAILER_ENCODING_NAME, TRAILER_ENCODING_NAME_BYTES,
                 name + std::string(TRAILER_ENCODING_NAME_BYTES - name.size(), '\0'));
    return file;
  };
  std::string controlByte = built("abc", BuildRules{});
  for (char& c : controlByte) c = c == 'c' ? '\x01' : c;  // in the posting and the line
  std::string utf8Only = built("\xE4\xB8\xAD\n", with(ByteRules::UTF8, false));
  // Postings of "ab" at 10 and 17 point at the lines at 28 and 24, which
  // hold neither: the fault named is the first posting's.
  const std::string twoLinesLackTheWord = header(1) + indexEntry("ab", 8) + sectionHeader(2) +
                                          posting("ab", 28) + posting("ab", 24) + lineRecord("xy") +
                                          lineRecord("zw");
  // The same, the line at 28 a run of 257 bytes, searched apart from the
  // short line.
  const std::string longLineLacksTheWord =
      twoLinesLackTheWord.substr(0, 28) + lineRecord(std::string(257, 'z'));
  // A run of 300 bytes is cut into at most four words; a fifth posting of
  // 100 "a"s inside it is one too many.
  std::string fiveWordsInARun = header(1) + indexEntry("aa", 8) + sectionHeader(5);
  for (int i = 0; i < 5; ++i) fiveWordsInARun += posting(std::string(100, 'a'), 535);
  fiveWordsInARun += lineRecord(std::string(300, 'a'));
  struct Case {
    const char* name;
    std::string file;
    std::uint64_t offset;
    std::string fault;
  };
  const Case cases[] = {
      {"1,000 zero bytes", std::string(1000, '\0'), 2, "empty line record"},
      {"no header", std::string(1, '\0'), 0, "has no header"},
      // The reader's open refuses it with the same fault at the same offset.
      {"a flipped content byte", flipped, flipped.size() - TRAILER_BYTES,
       "the content does not match the trailer's hash"},
      {"a line changed and the hash taken again", rehashed, 51,
       "line record at 67 does not hold the posting's word"},
      {"a trailer of an unknown version", badVersion, badVersion.size() - TRAILER_BYTES,
       "trailer of an unknown version or form"},
      {"an encoding name holding an escape and a bell", named("\x1B[31mUTF-8\x07"),
       withTrailer.size() - TRAILER_BYTES, "encoding name no build records"},
      {"an encoding name holding an LF", named("UTF-8\n"), withTrailer.size() - TRAILER_BYTES,
       "encoding name no build records"},
      {"an encoding name holding a space", named("UTF 8"), withTrailer.size() - TRAILER_BYTES,
       "encoding name no build records"},
      {"an encoding name holding a byte above ASCII", named("UTF-8\xFF"),
       withTrailer.size() - TRAILER_BYTES, "encoding name no build records"},
      {"6,001 prefixes without the trailer that allows them", shrink(extended, TRAILER_BYTES),
       2 + 6 * 6001 + 6001 * (2 + 5 + 2) + 6000 * 4,
       "line records do not build: line 6001, column 1: word brings prefix number 6,001"},
      {"an empty section", header(1) + indexEntry("ab", 8) + sectionHeader(0), 0,
       "differs from the dictionary its line records build"},
      {"an empty line record", worked.substr(0, 76) + lineRecord(""), 76, "empty line record"},
      {"an empty line record in the middle",
       header(1) + indexEntry(std::string("a\0", 2), 8) + sectionHeader(1) + posting("a", 18) +
           lineRecord("") + lineRecord("a"),
       16, "empty line record"},
      {"a byte no source may hold", controlByte, 18,
       "line records do not build: line 1, column 3: invalid byte 0x01 (control)"},
      {"UTF-8 without its trailer, checked by the double-byte rules", utf8Only, 18,
       "line records do not build: line 1, column 2: lone lead byte 0xAD"},
      {"postings whose lines lack their word", twoLinesLackTheWord, 11,
       "line record at 28 does not hold the posting's word"},
      {"a long line's posting before a short line's", longLineLacksTheWord, 11,
       "line record at 28 does not hold the posting's word"},
      {"more postings inside a cut run than it has words", fiveWordsInARun, 431,
       "line record at 535 holds fewer words than the postings at it"},
      // The first posting's line offset is the first byte that moves.
      {"one more line record than the postings point at", worked + lineRecord("xyz"), 23,
       "differs from the dictionary its line records build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result = check(c.file);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.faultOffset, c.offset);
    EXPECT_NE(result.fault.find(c.fault), std::string::npos) << result.fault;
  }
}

}  // namespace
}  // namespace synodict
