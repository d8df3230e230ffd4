// format_build_test.cc: thesauri through the build calls: a MyThes file
// in the encoding its first line names, a synonyms.txt, several of them in
// one dictionary. Every fault stands at the line, column and byte of the
// file as it was given, the report counts what the format kept and left
// out, and a failed build leaves the old dictionary as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Stands at the dictionary's path before each build of the first test. It is no dictionary itself,
// so finding it there unchanged after a failed build shows that the build neither truncated nor
// replaced the file.
const std::string OLD = "an old dictionary";

// One fault the report must hold. Positions are those of the file as given, not of its conversion
// to UTF-8: in the first case "a/b" follows a Latin-1 word of three bytes, so it stands at column
// 7, where the five bytes of that word in UTF-8 would put it at column 9.
struct Expected {
  // The source is an index from 0 into the case's sources; line and column count from 1.
  std::uint32_t source, line, column;
  std::uint64_t offset;
  std::uint16_t kind;
  const char* text;  // its start
};

// entries, groups, words kept, antonyms, generic terms, related terms,
// unknown markers, labels stripped, bad words skipped: SYNODICT_COUNT_*.
using Counts = std::array<std::uint64_t, 9>;

// One build and all that is expected of it. Strict and lenient rows over much the same source show
// which faults fail a build: a slash inside a word is reported and its word left out even without
// a flag, while a bad entry or a one-way mapping fails the build unless bad lines are skipped.
struct Case {
  const char* name;
  std::uint32_t format;
  // Written out byte for byte, one file each; more than one source selects the call that takes
  // several.
  std::vector<std::string> sources;
  // Null leaves a MyThes file to the encoding its first line names; a name given here goes before
  // that line.
  const char* sourceEncoding;
  // SYNODICT_BUILD_SKIP_BAD_LINES makes a row lenient, but does not help against an encoding iconv
  // does not know: that fails the build even with the flag, and even when another source is good.
  std::uint32_t flags;
  std::uint16_t status;
  // In the order the report gives them. A row may hold at most 8, the room the test gives the
  // report.
  std::vector<Expected> faults;
  // Checked for failed builds too, since the sources are read and counted although nothing is
  // built: the KOI8-R file that ends inside its entry still counts one entry, one group and two
  // words.
  Counts counts;
  // Looked up only after a build that succeeds, so failing rows leave it empty. A word that got
  // into no group answers with itself alone, which is how a row shows that an antonym or a skipped
  // word was left out: "huge" gives "huge".
  std::vector<std::pair<const char*, const char*>> answers;  // word, answer
};

// Runs each row in a directory of its own: it writes the sources and an old dictionary, builds
// over that, then compares the status, the faults, the counts and, by the outcome, either the
// untouched old file or the new file's size, lines and answers.
TEST(FormatBuild, FaultsCountsAndAnswers) {
  const Case cases[] = {
      {"Latin-1 MyThes declared ISO8859-1: a slash word fails no build",
       SYNODICT_FORMAT_MYTHES,
       {"ISO8859-1\ncaf\xE9|1\n-|\xE9t\xE9|a/b\n"},
       nullptr,
       0,
       DICT_OK,
       {{0, 3, 7, 23, SYNODICT_FAULT_SLASH_IN_WORD, "\"/\" inside the word \"a/b\""}},
       {1, 1, 2, 0, 0, 0, 0, 0, 1},
       {{"\xC3\xA9t\xC3\xA9", "caf\xC3\xA9/\xC3\xA9t\xC3\xA9"}, {"a", "a"}}},
      {"KOI8-R MyThes ending inside an entry: the build fails, both faults told",
       SYNODICT_FORMAT_MYTHES,
       {"KOI8-R\n\xCB\xCF\xD4|2\n-|\xCB\xCF\xDB\xCB\xC1|\xCD\xD1\xD5/\xCD\xD5\xD2\n"},
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 3, 9, 21, SYNODICT_FAULT_SLASH_IN_WORD, "\"/\" inside the word"},
        {0, 4, 1, 29, SYNODICT_FAULT_BAD_ENTRY, "file ends inside the entry of line 2"}},
       {1, 1, 2, 0, 0, 0, 0, 0, 1},
       {}},
      {"UTF-8 MyThes with a BOM and CR LF: markers counted, the slash word at its byte",
       SYNODICT_FORMAT_MYTHES,
       {"\xEF\xBB\xBFUTF-8\r\nbig|1\r\n-|large|huge (antonym)|24/7\r\n"},
       nullptr,
       0,
       DICT_OK,
       {{0, 3, 24, 40, SYNODICT_FAULT_SLASH_IN_WORD, "\"/\" inside the word \"24/7\""}},
       {1, 1, 2, 1, 0, 0, 0, 0, 1},
       {{"large", "big/large"}, {"huge", "huge"}}},
      {"every kind of marker left out or stripped",
       SYNODICT_FORMAT_MYTHES,
       {"UTF-8\ngro\xC3\x9F|1\n-|riesig (ugs.)|Ding (Oberbegriff)|klein (Antonym)|Turm "
        "(Unterbegriff)\n"},
       nullptr,
       0,
       DICT_OK,
       {},
       {1, 1, 2, 1, 1, 1, 0, 1, 0},
       {{"riesig", "gro\xC3\x9F/riesig"}, {"klein", "klein"}}},
      {"a count too small: BAD_ENTRY fails the build",
       SYNODICT_FORMAT_MYTHES,
       {"UTF-8\nbig|2\n-|large\nsmall|1\n-|little\n"},
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 2, 5, 10, SYNODICT_FAULT_BAD_ENTRY, "entry counts 2 meaning lines, has 1"}},
       {2, 2, 4, 0, 0, 0, 0, 0, 0},
       {}},
      {"a count too small, lenient: reported, the rest built",
       SYNODICT_FORMAT_MYTHES,
       {"UTF-8\nbig|2\n-|large\nsmall|1\n-|little\n"},
       nullptr,
       SYNODICT_BUILD_SKIP_BAD_LINES,
       DICT_OK,
       {{0, 2, 5, 10, SYNODICT_FAULT_BAD_ENTRY, "entry counts 2 meaning lines, has 1"}},
       {2, 2, 4, 0, 0, 0, 0, 0, 0},
       {{"little", "small/little"}, {"large", "big/large"}}},
      {"declared UTF-8, written in Latin-1: the scanner's fault at the file's byte",
       SYNODICT_FORMAT_MYTHES,
       {"UTF-8\ncaf\xE9|1\n-|bistro\n"},
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 2, 4, 9, SYNODICT_FAULT_INVALID_UTF8, "invalid UTF-8 sequence"}},
       {1, 1, 2, 0, 0, 0, 0, 0, 0},
       {}},
      {"a named source encoding goes before the declared one",
       SYNODICT_FORMAT_MYTHES,
       {"ISO8859-1\ncaf\xE9|1\n-|bistro\n"},
       "UTF-8",
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 2, 4, 13, SYNODICT_FAULT_INVALID_UTF8, "invalid UTF-8 sequence"}},
       {1, 1, 2, 0, 0, 0, 0, 0, 0},
       {}},
      {"KOI8-R with CR LF: the scanner's fault at the original column and byte",
       SYNODICT_FORMAT_MYTHES,
       {"KOI8-R\r\n\xCB\xCF\xD4|1\r\n-|\xCB\xCF\xDB\xCB\xC1|a b\r\n"},
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 3, 10, 24, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x20"}},
       {1, 1, 3, 0, 0, 0, 0, 0, 0},
       {}},
      {"a meaning line its declared encoding does not define: that line alone is lost",
       SYNODICT_FORMAT_MYTHES,
       {"GBK\nbig|2\n-|\x81\x7F|large\n-|huge|24/7\nsmall|1\n-|little\n"},
       nullptr,
       SYNODICT_BUILD_SKIP_BAD_LINES,
       DICT_OK,
       {{0, 3, 3, 12, SYNODICT_FAULT_NOT_CONVERTIBLE, "invalid GBK sequence"},
        {0, 4, 8, 28, SYNODICT_FAULT_SLASH_IN_WORD, "\"/\" inside the word \"24/7\""}},
       {2, 2, 4, 0, 0, 0, 0, 0, 1},
       {{"huge", "big/huge"}, {"little", "small/little"}, {"large", "large"}}},
      {"the same with CR LF, strict: its one fault fails the build",
       SYNODICT_FORMAT_MYTHES,
       {"GBK\r\nbig|2\r\n-|\x81\x7F|large\r\n-|huge\r\n"},
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 3, 3, 14, SYNODICT_FAULT_NOT_CONVERTIBLE, "invalid GBK sequence"}},
       {1, 1, 2, 0, 0, 0, 0, 0, 0},
       {}},
      {"no encoding line",
       SYNODICT_FORMAT_MYTHES,
       {"big|1\n-|large\n"},
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 1, 1, 0, SYNODICT_FAULT_BAD_ENTRY, "first line names no encoding"}},
       {1, 1, 2, 0, 0, 0, 0, 0, 0},
       {}},
      {"an encoding iconv does not know: nothing of it is read",
       SYNODICT_FORMAT_MYTHES,
       {"\xEF\xBB\xBFNO-SUCH-CODE\nbig|1\n-|large\n"},
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 1, 1, 3, SYNODICT_FAULT_NOT_CONVERTIBLE, "iconv knows no encoding NO-SUCH-CODE"}},
       {0, 0, 0, 0, 0, 0, 0, 0, 0},
       {}},
      {"synonyms.txt: a one-way mapping fails the build",
       SYNODICT_FORMAT_SOLR,
       {"# comment\nTV, television\ni-pod => ipod\n"},
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 3, 7, 31, SYNODICT_FAULT_ONE_WAY_MAPPING, "one-way mapping \"=>\""}},
       {0, 1, 2, 0, 0, 0, 0, 0, 0},
       {}},
      {"synonyms.txt from Latin-1, lenient: the mapping at its original byte",
       SYNODICT_FORMAT_SOLR,
       {"caf\xE9, bistro\nna\xEFve => simple\n"},
       "ISO-8859-1",
       SYNODICT_BUILD_SKIP_BAD_LINES,
       DICT_OK,
       {{0, 2, 7, 19, SYNODICT_FAULT_ONE_WAY_MAPPING, "one-way mapping"}},
       {0, 1, 2, 0, 0, 0, 0, 0, 0},
       {{"bistro", "caf\xC3\xA9/bistro"}, {"simple", "simple"}}},
      {"synonyms.txt: a bad escape, CR LF and a BOM",
       SYNODICT_FORMAT_SOLR,
       {"\xEF\xBB\xBF"
        "a, b\r\nc, d\\\r\n"},
       "auto",
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 2, 5, 13, SYNODICT_FAULT_BAD_ENTRY, "backslash at the end of the line"}},
       {0, 2, 4, 0, 0, 0, 0, 0, 0},
       {}},
      {"synonyms.txt: a bad escape, lenient: the backslash left out, its line kept",
       SYNODICT_FORMAT_SOLR,
       {"a, b\nc, d\\\ne, f\n"},
       nullptr,
       SYNODICT_BUILD_SKIP_BAD_LINES,
       DICT_OK,
       {{0, 2, 5, 9, SYNODICT_FAULT_BAD_ENTRY, "backslash at the end of the line"}},
       {0, 3, 6, 0, 0, 0, 0, 0, 0},
       {{"b", "a/b"}, {"c", "c/d"}, {"f", "e/f"}}},
      {"two thesauri: each fault names its own, the counts cover both",
       SYNODICT_FORMAT_MYTHES,
       {"UTF-8\nbig|1\n-|large|24/7\n", "ISO8859-1\ncaf\xE9|1\n-|\xE9t\xE9|a/b\n"},
       nullptr,
       0,
       DICT_OK,
       {{0, 3, 9, 20, SYNODICT_FAULT_SLASH_IN_WORD, "\"/\" inside the word \"24/7\""},
        {1, 3, 7, 23, SYNODICT_FAULT_SLASH_IN_WORD, "\"/\" inside the word \"a/b\""}},
       {2, 2, 4, 0, 0, 0, 0, 0, 2},
       {{"large", "big/large"}, {"caf\xC3\xA9", "caf\xC3\xA9/\xC3\xA9t\xC3\xA9"}}},
      {"two thesauri, the second in an encoding iconv does not know: nothing is built",
       SYNODICT_FORMAT_MYTHES,
       {"UTF-8\nbig|1\n-|large\n", "X-NONE\nsmall|1\n-|little\n"},
       nullptr,
       SYNODICT_BUILD_SKIP_BAD_LINES,
       DICT_ERR_BAD_SOURCE,
       {{1, 1, 1, 0, SYNODICT_FAULT_NOT_CONVERTIBLE, "iconv knows no encoding X-NONE"}},
       {1, 1, 2, 0, 0, 0, 0, 0, 0},
       {}},
      {"two synonyms.txt, the second one-way: nothing is built",
       SYNODICT_FORMAT_SOLR,
       {"a, b\n", "c, d\nc => e\n"},
       "auto",
       0,
       DICT_ERR_BAD_SOURCE,
       {{1, 2, 3, 7, SYNODICT_FAULT_ONE_WAY_MAPPING, "one-way mapping"}},
       {0, 2, 4, 0, 0, 0, 0, 0, 0},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.sources.size(); ++i) {
      paths.push_back(dir.path("s" + std::to_string(i) + ".dat"));
      writeFile(paths.back(), c.sources[i]);
    }
    std::vector<const char*> names;
    // Taken only once paths is complete: a push_back that reallocates moves the strings, and a
    // pointer into a short string, which keeps its characters inside the object, would dangle.
    for (const std::string& p : paths) names.push_back(p.c_str());
    const std::string dict = dir.path("d.dict");
    writeFile(dict, OLD);
    SynoDictBuildOptions options{};
    options.size = sizeof options;
    options.format = c.format;
    options.sourceEncoding = c.sourceEncoding;
    options.flags = c.flags;
    // Left uninitialized, as is the array of sources below; only the slots the report says it
    // filled may be read.
    SynoDictFault faults[8];
    std::uint32_t sources[8];
    SynoDictBuildReport report{};
    report.size = sizeof report;
    report.faults = faults;
    // Must not exceed the length of either array, as faults and sources are filled in parallel,
    // slot i of both belonging to the same fault.
    report.faultCapacity = 8;
    report.faultSources = sources;
    // A single source goes through the plain call, which must still fill in the fault's source, as
    // 0.
    const std::uint16_t status =
        names.size() == 1
            ? buildSynoDictAPI(names[0], dict.c_str(), &options, &report)
            : buildSourcesSynoDictAPI(names.data(), names.size(), dict.c_str(), &options, &report);
    EXPECT_EQ(status, c.status) << report.message;
    // Every case runs, whatever an earlier one found.
    EXPECT_EQ(report.faultCount, c.faults.size());
    // With fewer faults than expected the loop below would read slots nobody wrote. Moving on with
    // continue, where an ASSERT would leave the whole test, keeps the later rows running.
    if (report.faultCount != c.faults.size()) continue;
    // The total equals the number stored only because no row has more faults than the arrays hold.
    EXPECT_EQ(report.faultTotal, c.faults.size());
    for (std::size_t i = 0; i < c.faults.size(); ++i) {
      const Expected& e = c.faults[i];
      // Puts the message actually reported into the trace; the comparison of texts below would
      // otherwise show only a number when it fails.
      SCOPED_TRACE(faults[i].text);
      EXPECT_EQ(sources[i], e.source);
      EXPECT_EQ(faults[i].line, e.line);
      EXPECT_EQ(faults[i].column, e.column);
      EXPECT_EQ(faults[i].offset, e.offset);
      EXPECT_EQ(faults[i].kind, e.kind);
      // The status belongs to the fault, not to the build: it is DICT_ERR_BAD_SOURCE even where
      // the build returns DICT_OK.
      EXPECT_EQ(faults[i].status, DICT_ERR_BAD_SOURCE);
      // Compares only as far as the expected text goes, so a row may give just the start of a
      // longer message.
      EXPECT_EQ(std::strncmp(faults[i].text, e.text, std::strlen(e.text)), 0);
    }
    for (std::size_t k = 0; k < c.counts.size(); ++k) {
      EXPECT_EQ(report.counts[k], c.counts[k]) << "count " << k;
    }
    if (c.status != DICT_OK) {
      EXPECT_EQ(readFile(dict), OLD);
      EXPECT_EQ(report.bytes, 0u);
      continue;
    }
    EXPECT_EQ(report.bytes, readFile(dict).size());
    // Lines read are the sources' own, not the groups made of them.
    std::uint64_t lines = 0;
    // The encoding line, comments and blank lines all count, and CR LF counts once by its line
    // feed. The two thesauri that succeed together have 3 + 3 = 6 lines, though they make only two
    // groups.
    for (const std::string& source : c.sources) {
      lines += static_cast<std::uint64_t>(std::count(source.begin(), source.end(), '\n'));
      // A last line without a line feed is still a line. The test for empty comes first because
      // back() may not be called on an empty string.
      if (!source.empty() && source.back() != '\n') ++lines;
    }
    EXPECT_EQ(report.sourceLines, lines);
    for (const auto& [word, answer] : c.answers) {
      EXPECT_EQ(test::lookup(dict, word).result, answer) << word;
    }
  }
}

// The groups a thesaurus makes are the bytes the same groups make written
// as lines, whatever the thesaurus's encoding.
TEST(FormatBuild, ThesaurusBuildsAsItsLines) {
  // Builds the plain lines first as the reference, then each thesaurus with the same two groups,
  // and compares whole files.
  TempDir dir;
  writeFile(dir.path("lines.txt"), "caf\xC3\xA9/bistrot\ncaf\xC3\xA9/\xC3\xA9t\xC3\xA9\n");
  // Two meaning lines under one entry make two groups, each headed by the entry's word, as in the
  // two plain lines. The "(nom)" before the first bar must leave no trace.
  writeFile(dir.path("l.dat"), "ISO8859-1\ncaf\xE9|2\n(nom)|bistrot\n-|\xE9t\xE9\n");
  writeFile(dir.path("u.dat"),
            "\xEF\xBB\xBFUTF-8\r\ncaf\xC3\xA9|2\r\n(nom)|bistrot\r\n-|\xC3\xA9t\xC3\xA9\r\n");
  // The comment, the blank line and the space after a comma, present in one group and missing in
  // the other, must make no difference.
  writeFile(dir.path("s.txt"), "caf\xC3\xA9, bistrot\n# x\n\ncaf\xC3\xA9,\xC3\xA9t\xC3\xA9\n");
  SynoDictBuildOptions lines{};
  lines.size = sizeof lines;
  lines.sourceEncoding = "auto";
  ASSERT_EQ(buildSynoDictAPI(dir.path("lines.txt").c_str(), dir.path("lines.dict").c_str(), &lines,
                             nullptr),
            DICT_OK);
  const std::string expected = readFile(dir.path("lines.dict"));
  const struct {
    const char* source;
    std::uint32_t format;
  } cases[] = {{"l.dat", SYNODICT_FORMAT_MYTHES},
               {"u.dat", SYNODICT_FORMAT_MYTHES},
               {"s.txt", SYNODICT_FORMAT_SOLR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    SynoDictBuildOptions options{};
    // The source encoding stays null, so each MyThes file is read by its own first line, one in
    // Latin-1 and one in UTF-8.
    options.size = sizeof options;
    options.format = c.format;
    const std::string dict = dir.path(std::string(c.source) + ".dict");
    ASSERT_EQ(buildSynoDictAPI(dir.path(c.source).c_str(), dict.c_str(), &options, nullptr),
              DICT_OK);
    // Equality of every byte means that neither the source's name nor its format, encoding or line
    // endings may find a way into the dictionary.
    EXPECT_EQ(readFile(dict), expected);
  }
}

}  // namespace
}  // namespace synodict
