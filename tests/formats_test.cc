// formats_test.cc: the MyThes and synonyms.txt formats over tables of
// crafted sources, each shaped as the real thesauri are: what they keep,
// what they leave out and count, and every fault with its position.
#include "source/formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace synodict {
namespace {

// The faults as "kind line:column", in order.
std::string faultList(const FormatOutput& out) {
  std::string s;
  for (const Fault& f : out.faults) {
    // The comma goes in only when a fault is already listed, so an output without faults gives the
    // empty string that such rows expect.
    if (!s.empty()) s += ", ";
    s += std::to_string(f.kind) + " " + std::to_string(f.line) + ":" + std::to_string(f.column);
  }
  return s;
}

// What holds for every output: one origin per word, the lines' first words
// in step with the text, the counts the output itself shows, and faults in
// input order with a status, a text and an offset inside the input.
void expectConsistent(std::string_view input, const FormatOutput& out) {
  // These counts are rebuilt from the text alone and then held against what the converter recorded
  // beside it, so text, origins and counters cannot drift apart unnoticed.
  std::size_t lines = 0;
  std::size_t words = 0;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < out.text.size(); ++i) {
    // A separator ends a word, so "big/huge\n" counts two. A "/" left inside a kept word would
    // raise this count above the number of origins and fail the size check after the loop.
    if (out.text[i] == '/' || out.text[i] == '\n') ++words;
    if (out.text[i] == '\n') {
      // Guards the index on the next line. A failed ASSERT leaves only this function, so the
      // caller still goes on to its next row.
      ASSERT_LT(lines + 1, out.lineFirstWord.size());
      // At the LF the counter holds the words finished so far, which is also the index of the next
      // line's first word: "a/b\nc\n" needs the entries 0, 2, 3.
      EXPECT_EQ(out.lineFirstWord[lines + 1], words) << "line " << lines;
      EXPECT_GT(i, lineStart) << "empty line " << lines;
      ++lines;
      lineStart = i + 1;
    }
  }
  // Empty text is allowed, since an input may yield no group, as an empty file or a lone one-way
  // mapping does.
  EXPECT_TRUE(out.text.empty() || out.text.back() == '\n');
  EXPECT_EQ(out.words.size(), words);
  // The list has one entry more than the text has lines, so empty text still needs the single
  // entry 0. This is an ASSERT because front() needs an element to read.
  ASSERT_EQ(out.lineFirstWord.size(), lines + 1);
  EXPECT_EQ(out.lineFirstWord.front(), 0u);
  EXPECT_EQ(out.counts.groups, lines);
  EXPECT_EQ(out.counts.wordsKept, words);
  for (const WordOrigin& o : out.words) {
    EXPECT_GE(o.line, 1u);
    EXPECT_GE(o.column, 1u);
    // A word has at least one byte, so its offset lies strictly inside the input. A fault may also
    // stand just past the last byte, as when the file ends inside an entry, hence the looser bound
    // on faults below.
    EXPECT_LT(o.offset, input.size());
  }
  for (std::size_t i = 0; i < out.faults.size(); ++i) {
    const Fault& f = out.faults[i];
    EXPECT_EQ(f.status, DICT_ERR_BAD_SOURCE);
    EXPECT_NE(f.text[0], '\0');
    EXPECT_LE(f.offset, input.size());
    if (i > 0) {
      EXPECT_LE(out.faults[i - 1].offset, f.offset);
    }
  }
}

// What a conversion left out or altered, by reason. Rows fill it by position, so the order of the
// fields matters: {0, 0, 0, 0, 0, 0, 1} is one duplicate group, and fields a row omits stay zero.
// Adding a field anywhere but at the end shifts the numbers in the tables.
struct Left {
  std::uint64_t antonyms = 0, generic = 0, related = 0, labels = 0, unknown = 0, bad = 0,
                duplicates = 0;
};

// One conversion: the input, the exact text wanted, the faults as faultList spells them, and the
// counters. Groups and words kept are not listed, because expectConsistent derives them from the
// text.
struct FormatCase {
  const char* name;
  std::string input;
  std::string text;
  std::string faults;
  Left left;
};

// Runs either converter over a table; the function pointer lets both formats share the same
// checks. Each row gets a fresh output, and the checks here are EXPECTs, so one bad row does not
// hide the others.
void expectCases(const std::vector<FormatCase>& cases,
                 void (*convert)(std::string_view, FormatOutput&)) {
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    FormatOutput out;
    convert(c.input, out);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(faultList(out), c.faults);
    EXPECT_EQ(out.counts.antonyms, c.left.antonyms);
    EXPECT_EQ(out.counts.genericTerms, c.left.generic);
    EXPECT_EQ(out.counts.relatedTerms, c.left.related);
    EXPECT_EQ(out.counts.labelsStripped, c.left.labels);
    EXPECT_EQ(out.counts.unknownMarkers, c.left.unknown);
    EXPECT_EQ(out.counts.badWordsSkipped, c.left.bad);
    EXPECT_EQ(out.counts.duplicateGroups, c.left.duplicates);
    expectConsistent(c.input, out);
  }
}

// The name comes from the first line alone, with a BOM, a CR and outer spaces dropped. Spellings
// are mapped, as "ISO8859-1" to "ISO-8859-1", and the LF may be missing because a caller may pass
// only a prefix. A first line that is empty, holds an inner space or is already an entry such as
// "word|2" gives an empty name.
TEST(MythesDeclaredEncoding, NamesAsIconvSpellsThem) {
  const struct {
    std::string first;
    std::string name;
  } cases[] = {
      {"UTF-8\nword|1\n", "UTF-8"},
      {"utf-8\n", "UTF-8"},
      {"UTF8\n", "UTF-8"},
      {"\xEF\xBB\xBFUTF-8\r\n", "UTF-8"},
      {" ISO8859-1 \n", "ISO-8859-1"},
      {"ISO8859-15\n", "ISO-8859-15"},
      {"ISO-8859-2\n", "ISO-8859-2"},
      {"KOI8-R\n", "KOI8-R"},
      {"microsoft-cp1251\n", "CP1251"},
      {"UTF-8", "UTF-8"},  // a prefix without its LF
      {"word|2\n-|a\n", ""},
      {"two words\n", ""},
      {"\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(mythesDeclaredEncoding(c.first), c.name);
  }
}

// A word is counted under the relation that removes it, and labels count only on words that stay:
// "aeroplan (przestarz.) (pojęcie podrzędne)" adds one related term and no label. Labels count by
// marker, so "(geh., veraltet)" is one. A field that is nothing but a marker, such as
// "(Jahreszahl)", is a word and not an unknown marker.
TEST(ConvertMythes, KeepsSynonymsAndCountsWhatItLeavesOut) {
  // Groups are compared as sets of words. In the duplicate row, "large" with huge and big repeats
  // the group of "big" and is dropped, while "huge" with big, large and vast has one word more and
  // stays. A meaning line that keeps nothing adds no group when its entry has another, but an
  // entry left with none still gives its own word.
  expectCases(
      {
          {"English relation markers",
           "UTF-8\nlarge|2\n(adj)|big|huge (similar term)|small (antonym)\n"
           "(noun)|size (generic term)|bigness (related term)\n",
           "large/big/huge\n",
           "",
           {1, 1, 1, 0, 0, 0}},
          {"an antonym as a meaning line of its own",
           "UTF-8\nад|2\n(синоним)|преисподняя|пекло\n(антоним)|рай\n",
           "ад/преисподняя/пекло\n",
           "",
           {1, 0, 0, 0, 0, 0}},
          {"related and similar meaning lines",
           "UTF-8\nx|2\n(связанный термин)|a|b\n(сходный термин)|c\n",
           "x/c\n",
           "",
           {0, 0, 2, 0, 0, 0}},
          {"an antonym line in square brackets",
           "ISO-8859-1\nkakak|2\n[n]|abang\n[ant]|adik\n",
           "kakak/abang\n",
           "",
           {1, 0, 0, 0, 0, 0}},
          {"usage labels stripped, one or several in a marker",
           "UTF-8\nwagen|1\n-|Auto (ugs.)|Kraftwagen (geh., veraltet)|Fahrzeug (Oberbegriff)\n",
           "wagen/Auto/Kraftwagen\n",
           "",
           {0, 1, 0, 2, 0, 0}},
          {"labels before a relation marker",
           "ISO8859-2\naerodyna|1\n-|samolot (żart.)|aeroplan (przestarz.) (pojęcie podrzędne)|"
           "statek (pojęcie nadrzędne)|aerostat (antonim)\n",
           "aerodyna/samolot\n",
           "",
           {1, 1, 1, 1, 0, 0}},
          {"an unknown marker stays part of its word and stops the stripping",
           "UTF-8\nfreuen|1\n-|sich freuen (auf)|...? (Einzelwort) (ugs.)|(Jahreszahl)\n",
           "freuen/sich freuen (auf)/...? (Einzelwort)/(Jahreszahl)\n",
           "",
           {0, 0, 0, 1, 2, 0}},
          {"a marker spelled in capitals",
           "UTF-8\nmoderný|1\n-|módny|neaktuálny (Antonym)\n",
           "moderný/módny\n",
           "",
           {1, 0, 0, 0, 0, 0}},
          {"the first field is never a word, the entry word never twice",
           "UTF-8\na|1\n(Sinônimo)anexar|anexar|a|juntar\n",
           "a/anexar/juntar\n",
           "",
           {}},
          {"a meaning listed under each of its words is one group",
           "UTF-8\nbig|2\n(adj)|large|huge\n(adj)|grown\nlarge|1\n(adj)|huge|big\n"
           "huge|1\n(adj)|big|large|vast\n",
           "big/large/huge\nbig/grown\nhuge/big/large/vast\n",
           "",
           {0, 0, 0, 0, 0, 0, 1}},
          {"an entry that keeps no synonym is a group of its word",
           "UTF-8\n1530s|1\n(noun)|decade (generic term)\n",
           "1530s\n",
           "",
           {0, 1, 0, 0, 0, 0}},
          {"a number as the only synonym is no entry line",
           "UTF-8\none|1\n(noun)|1\ntwo|1\n-|2\n",
           "one/1\ntwo/2\n",
           "",
           {}},
          {"fields trimmed, inner spaces kept, empty fields skipped",
           "UTF-8\na cerca de|1\n   (-) | a respeito de |sobre||\n",
           "a cerca de/a respeito de/sobre\n",
           "",
           {}},
          {"BOM, CR LF and blank lines between entries",
           "\xEF\xBB\xBFUTF-8\r\nword|1\r\n-|a\r\n\r\nother|1\r\n-|b\r\n",
           "word/a\nother/b\n",
           "",
           {}},
      },
      convertMythes);
}

// A bad word is skipped and the rest of its group kept, so "TCP/IP" goes while "protocol/suite"
// stays. A slash is reported at the start of its word, a control byte at the byte itself. A wrong
// meaning count is reported at the number, as 2:3 for "a|3", or at the end of the input when that
// comes first. Only skipped words raise the bad counter; structural faults do not.
TEST(ConvertMythes, FaultsWithTheirPositions) {
  // In "-|größer|ä/b|c" the bad word starts at character 10 but byte 12, so the expected 3:10
  // fails if bytes are counted. The control byte's literal is split in two because \x would
  // otherwise take the "a" of "anggora" as a further hex digit.
  expectCases(
      {
          {"a slash inside a synonym",
           "UTF-8\nalways|1\n-|24/7|ever\n",
           "always/ever\n",
           "14 3:3",
           {0, 0, 0, 0, 0, 1}},
          {"columns count characters",
           "UTF-8\ngroß|1\n-|größer|ä/b|c\n",
           "groß/größer/c\n",
           "14 3:10",
           {0, 0, 0, 0, 0, 1}},
          {"a slash inside the entry word",
           "UTF-8\nTCP/IP|1\n(noun)|protocol|suite\n",
           "protocol/suite\n",
           "14 2:1",
           {0, 0, 0, 0, 0, 1}},
          {"a slash inside a label is no fault",
           "UTF-8\nslå|1\n|banke (rå/ondsindet)|tæske\n",
           "slå/banke/tæske\n",
           "",
           {0, 0, 0, 1, 0, 0}},
          {"an empty entry word",
           "UTF-8\n|1\n-|(Jahreszahl)|anno (...)\n",
           "(Jahreszahl)/anno (...)\n",
           "2 2:1",
           {0, 0, 0, 0, 1, 1}},
          {"a control byte",
           "UTF-8\nkucing|1\n[n]|kucing\x01"
           "anggora|meong\n",
           "kucing/meong\n",
           "1 3:11",
           {0, 0, 0, 0, 0, 1}},
          {"count too large, the next entry follows",
           "UTF-8\na|3\n-|b\nc|1\n-|d\n",
           "a/b\nc/d\n",
           "12 2:3",
           {}},
          {"count too large, a blank line follows",
           "UTF-8\na|2\n-|b\n\nc|1\n-|d\n",
           "a/b\nc/d\n",
           "12 2:3",
           {}},
          {"count too small: the lines past it still belong to the entry",
           "UTF-8\na|1\n-|b\n-|c/x\n-|d\n",
           "a/b\na/d\n",
           "12 2:3, 14 4:3",
           {0, 0, 0, 0, 0, 1}},
          {"the file ends inside an entry", "UTF-8\na|2\n-|b\n", "a/b\n", "12 4:1", {}},
          {"the file ends inside an entry, without a final LF",
           "UTF-8\na|2\n-|bä",
           "a/bä\n",
           "12 3:5",
           {}},
          {"a count past any file", "UTF-8\na|99999999999999999999\n-|b\n", "a/b\n", "12 4:1", {}},
          {"the first line names no encoding, and is an entry",
           "a|1\n-|b\n",
           "a/b\n",
           "12 1:1",
           {}},
          {"a line where an entry should be", "UTF-8\n-|b|c\nd|1\n-|e\n", "d/e\n", "12 2:1", {}},
          {"an empty file", "", "", "12 1:1", {}},
      },
      convertMythes);
}

TEST(ConvertMythes, WordOrigins) {
  const std::string input = "UTF-8\nlarge|1\n(adj)|big|größer| huge\n";
  FormatOutput out;
  convertMythes(input, out);
  ASSERT_EQ(out.text, "large/big/größer/huge\n");
  ASSERT_EQ(out.words.size(), 4u);
  // Each needle includes the delimiter after the word. The origin of " huge" is the "h" after the
  // trimmed space: column 19, though it is the 21st byte of its line, as "ö" and "ß" take two
  // bytes each.
  const struct {
    std::uint32_t line, column;
    std::string_view at;
  } expected[] = {{2, 1, "large|"}, {3, 7, "big|"}, {3, 11, "größer|"}, {3, 19, "huge\n"}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.words[i].line, expected[i].line);
    EXPECT_EQ(out.words[i].column, expected[i].column);
    EXPECT_EQ(out.words[i].offset, input.find(expected[i].at));
  }
  EXPECT_EQ(out.lineFirstWord, (std::vector<std::uint32_t>{0, 4}));
}

// Every word of a long line, its fields crossing the blocks the line is
// read in, at the line and column its offset gives, slash words and control
// bytes among them reported there too.
TEST(ConvertMythes, PositionsAcrossALongLine) {
  std::string input = "UTF-8\nentry|1\n(noun)";
  std::string expected = "entry";
  // The positions in this list matter: index 4 holds the slash and index 5 the control byte, and
  // both the expected text and the fault count below rely on that.
  const char* const shapes[] = {"ab", "größer", "日本語", "x y", "a/b", "c\x01d", "ü"};
  for (int i = 0; i < 200; ++i) {
    // The number makes each word distinct; without it repeated shapes would be dropped as
    // duplicates and the expected text would not match.
    const std::string word = shapes[i % 7] + std::to_string(i);
    input += "|" + word;
    if (i % 7 != 4 && i % 7 != 5) expected += "/" + word;
  }
  input += "\n";
  FormatOutput out;
  convertMythes(input, out);
  EXPECT_EQ(out.text, expected + "\n");
  // Works out line and column independently, by walking the input from its start to the offset.
  auto expectAt = [&](std::uint64_t offset, std::uint32_t line, std::uint32_t column) {
    std::uint32_t lines = 1, columns = 1;
    for (std::size_t i = 0; i < offset; ++i) {
      if (input[i] == '\n') {
        ++lines;
        columns = 1;
      } else if ((static_cast<unsigned char>(input[i]) & 0xC0) != 0x80) {
        // Continuation bytes (10xxxxxx) do not advance the column, so "größer" moves it by 6
        // although it has 8 bytes.
        ++columns;
      }
    }
    EXPECT_EQ(line, lines) << "offset " << offset;
    EXPECT_EQ(column, columns) << "offset " << offset;
  };
  // Walks the output text in step with the origins, cutting word i at the next separator.
  std::size_t start = 0;
  for (std::size_t i = 0; i < out.words.size(); ++i) {
    const std::size_t end = out.text.find_first_of("/\n", start);
    const std::string word = out.text.substr(start, end - start);
    EXPECT_EQ(input.substr(out.words[i].offset, word.size()), word);
    expectAt(out.words[i].offset, out.words[i].line, out.words[i].column);
    start = end + 1;
  }
  // 200 is 28 times 7 plus 4, so the remainders 0 to 3 occur 29 times and 4 to 6 occur 28 times.
  EXPECT_EQ(out.faults.size(), 56u);  // 28 of i % 7 == 4, 28 of i % 7 == 5
  for (const Fault& f : out.faults) expectAt(f.offset, f.line, f.column);
  expectConsistent(input, out);
}

// A one-way mapping drops its whole line, including words already read, and is reported at the
// arrow: 1:6 in "a, b => c". A backslash at the line end is reported too, but the group before it
// stays.
TEST(ConvertSolr, GroupsAndFaults) {
  // A "#" opens a comment only as the first thing on a line after spaces; escaped or later in the
  // line it belongs to a word.
  expectCases(
      {
          {"one group a line",
           "couch, sofa, divan\ntv,television\n",
           "couch/sofa/divan\ntv/television\n",
           "",
           {}},
          {"comments and blank lines", "# a comment\n\n   # indented\n \na,b\n", "a/b\n", "", {}},
          {"phrases: spaces around a word go, inside stay",
           " ice cream ,  icecream \nkick the  bucket,die\n",
           "ice cream/icecream\nkick the  bucket/die\n",
           "",
           {}},
          {"escapes", "c\\,d, e\\\\f, \\#g\n", "c,d/e\\f/#g\n", "", {}},
          {"an escaped arrow is no mapping", "a \\=> b, c\n", "a => b/c\n", "", {}},
          {"a # inside a line is part of a word", "c#, csharp\n", "c#/csharp\n", "", {}},
          {"each word once, empty ones skipped", "a, b, a,, b ,\n", "a/b\n", "", {}},
          {"a word alone is a group", "solo\n", "solo\n", "", {}},
          {"CR LF and a BOM",
           "\xEF\xBB\xBF"
           "a,b\r\nc,d\r\n",
           "a/b\nc/d\n",
           "",
           {}},
          {"a one-way mapping leaves its line out", "a, b => c\nd,e\n", "d/e\n", "13 1:6", {}},
          {"a mapping with columns in characters", "ä, ö=>x\n", "", "13 1:5", {}},
          {"a backslash at the line end", "a, b\\\nc,d\n", "a/b\nc/d\n", "12 1:5", {}},
          {"a slash inside a word", "a, 24/7, b\n", "a/b\n", "14 1:4", {0, 0, 0, 0, 0, 1}},
          {"faults in input order, a word's before the line end's",
           "a, 2/4\\\n",
           "a\n",
           "14 1:4, 12 1:7",
           {0, 0, 0, 0, 0, 1}},
      },
      convertSolr);
}

TEST(ConvertSolr, WordOriginsAndLongGroups) {
  const std::string input = "x, größer,\\,y\n";
  FormatOutput out;
  convertSolr(input, out);
  ASSERT_EQ(out.text, "x/größer/,y\n");
  ASSERT_EQ(out.words.size(), 3u);
  EXPECT_EQ(out.words[1].column, 4u);
  EXPECT_EQ(out.words[1].offset, 3u);
  // The escaped word ",y" starts at its backslash, not at the comma the escape yields, so column
  // and offset point at what the input really holds.
  EXPECT_EQ(out.words[2].column, 11u);
  EXPECT_EQ(out.words[2].offset, input.find('\\'));

  // A group past the words a linear search covers: each word still once.
  std::string line;
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += (i ? "/w" : "w") + std::to_string(i);
  // The second round repeats all 300 words, so none of it may reach the text. The trailing comma
  // also leaves an empty field to skip.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) line += "w" + std::to_string(i) + ",";
  }
  // The output still holds the first conversion, so this also requires the converter to start over
  // instead of appending.
  convertSolr(line + "\n", out);
  EXPECT_EQ(out.text, expected + "\n");
  expectConsistent(line, out);
}

}  // namespace
}  // namespace synodict
