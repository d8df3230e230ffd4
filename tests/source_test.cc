// source_test.cc: the sources of a companion build as they come: found
// by "auto", converted, several in one dictionary; every fault at the
// line, column and byte of its own file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Writes small source files, builds dictionaries from them through the public build calls and
// checks the outcome from outside: status, reported faults and the dictionary file itself. The
// first test runs a table of bad or mixed sources and compares each fault's place with positions
// counted in the original bytes, not in the converted text. The next two compare whole dictionary
// files made from the same words, so each build must succeed before its file is read. The last
// gives valid text with options that must be refused.
struct Expected {
  std::uint32_t source, line, column;
  std::uint64_t offset;
  std::uint16_t kind;
  const char* text;  // its start
};

struct Case {
  const char* name;
  std::vector<std::string> sources;
  const char* sourceEncoding;
  const char* encodingName;
  std::uint32_t flags;
  std::uint16_t status;
  std::vector<Expected> faults;
};

// Character i of the input lands at byte 2 + 2 * i, after the two-byte mark, which is where the
// offsets in the table come from. Only ASCII works, since the high byte is fixed at 0.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(Sources, FaultsStandWhereTheyAreInTheirOwnFile) {
  // Lines and columns count from 1, sources and offsets from 0. In the converted Latin-1 row the
  // first line takes 8 bytes and the space follows four more, giving offset 12 and column 5; in
  // UTF-8 it would be at 13. In ef//gh the second slash is character 9 of the text, so its offset
  // is 2 + 18 = 20. In the third of several sources the 3 mark bytes count too: 3 + 4 + 1 = 8.
  const Case cases[] = {
      {"Latin-1 under auto: a hint at its first byte beyond UTF-8",
       {"ok/fine\ncaf\xE9/bistro\n"},
       "auto",
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 2, 4, 11, SYNODICT_FAULT_NOT_UTF8, "looks like ISO-8859-1: convert it"}}},
      {"UTF-16LE without a BOM",
       {utf16le("big/large\n").substr(2)},
       "auto",
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 1, 2, 1, SYNODICT_FAULT_NOT_UTF8, "looks like UTF-16LE without a BOM"}}},
      {"converted Latin-1: the scanner's fault at the original byte",
       {"ok/fine\ncaf\xE9 bistro\n"},
       "ISO-8859-1",
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 2, 5, 12, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x20"}}},
      {"UTF-16LE with a BOM: two bytes a character",
       {utf16le("ab/cd\nef//gh\n")},
       "auto",
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 2, 4, 2 + 2 * 9, SYNODICT_FAULT_EMPTY_WORD, "empty word"}}},
      {"UTF-16 named without its byte order: the mark gives it",
       {utf16le("ab/cd\nef//gh\n")},
       "UTF-16",
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 2, 4, 2 + 2 * 9, SYNODICT_FAULT_EMPTY_WORD, "empty word"}}},
      {"a character GBK lacks, at its line and column",
       {"a/b\nc/\xF0\x9F\x98\x80/d\n"},
       "UTF-8",
       "GBK",
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 2, 3, 6, SYNODICT_FAULT_NOT_CONVERTIBLE,
         "a character that cannot be converted from UTF-8 to GBK"}}},
      {"bytes the source's encoding does not define",
       {"a/b\n\x81/c\n"},
       "GBK",
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 2, 1, 4, SYNODICT_FAULT_NOT_CONVERTIBLE, "invalid GBK sequence"}}},
      {"lenient: the unconvertible line left out, the build goes on",
       {"a/b\nc/\xF0\x9F\x98\x80/d\ne/f\n"},
       "UTF-8",
       "GBK",
       SYNODICT_BUILD_SKIP_BAD_LINES,
       DICT_OK,
       {{0, 2, 3, 6, SYNODICT_FAULT_NOT_CONVERTIBLE, "a character"}}},
      {"several sources: each fault names its own, each its own detection",
       {"a/b\nc d\n", utf16le("e/f\ng//h\n"), "\xEF\xBB\xBFi/j\nk l\n"},
       "auto",
       nullptr,
       0,
       DICT_ERR_BAD_SOURCE,
       {{0, 2, 2, 5, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x20"},
        {1, 2, 3, 2 + 2 * 6, SYNODICT_FAULT_EMPTY_WORD, "empty word"},
        {2, 2, 2, 8, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x20"}}},
      {"several sources, one not UTF-8: the others are built nowhere",
       {"a/b\n", "caf\xE9\n"},
       "auto",
       nullptr,
       SYNODICT_BUILD_SKIP_BAD_LINES,
       DICT_ERR_BAD_SOURCE,
       {{1, 1, 4, 3, SYNODICT_FAULT_NOT_UTF8, "looks like ISO-8859-1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own directory, because the last check asks whether d.dict exists and must
    // not find one from an earlier case.
    TempDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.sources.size(); ++i) {
      paths.push_back(dir.path("s" + std::to_string(i) + ".txt"));
      writeFile(paths.back(), c.sources[i]);
    }
    std::vector<const char*> names;
    // Taken only once paths is complete: a push_back that moves the strings could leave earlier
    // c_str pointers dangling.
    for (const std::string& p : paths) names.push_back(p.c_str());
    SynoDictBuildOptions options{};
    options.size = sizeof options;
    options.flags = c.flags;
    options.sourceEncoding = c.sourceEncoding;
    options.encodingName = c.encodingName;
    SynoDictFault faults[8];
    std::uint32_t sources[8];
    SynoDictBuildReport report{};
    report.size = sizeof report;
    report.faults = faults;
    report.faultCapacity = 8;
    report.faultSources = sources;
    const std::string dict = dir.path("d.dict");
    EXPECT_EQ(buildSourcesSynoDictAPI(names.data(), names.size(), dict.c_str(), &options, &report),
              c.status);
    // ASSERT, because the loop below reads one report entry for each expected fault and must not
    // go past those filled in.
    ASSERT_EQ(report.faultCount, c.faults.size());
    EXPECT_EQ(report.faultTotal, c.faults.size());
    for (std::size_t i = 0; i < c.faults.size(); ++i) {
      const Expected& e = c.faults[i];
      SCOPED_TRACE(faults[i].text);
      EXPECT_EQ(sources[i], e.source);
      EXPECT_EQ(faults[i].line, e.line);
      EXPECT_EQ(faults[i].column, e.column);
      EXPECT_EQ(faults[i].offset, e.offset);
      EXPECT_EQ(faults[i].kind, e.kind);
      // Compares only as many characters as the expected text has, so a row may give just the
      // beginning of a message.
      EXPECT_EQ(std::strncmp(faults[i].text, e.text, std::strlen(e.text)), 0);
    }
    // The file must exist exactly when the build succeeds: the lenient row reports a fault and
    // still leaves a dictionary, the last row fails in spite of the same flag and leaves none.
    EXPECT_EQ(::access(dict.c_str(), F_OK) == 0, c.status == DICT_OK);
  }
}

// Converted or found by "auto", a source makes the bytes its UTF-8 twin
// makes.
TEST(Sources, ConvertedTextBuildsAsItsUtf8Twin) {
  TempDir dir;
  const std::string utf8 = "caf\xC3\xA9/bistro\nna\xC3\xAFve/simple\n";
  writeFile(dir.path("u.txt"), utf8);
  writeFile(dir.path("l.txt"), "caf\xE9/bistro\nna\xEFve/simple\n");
  writeFile(dir.path("b.txt"), "\xEF\xBB\xBF" + utf8);
  // The reference names UTF-8 as the dictionary's encoding and sets no source encoding; the builds
  // below do the reverse, so equal files also show that their default is UTF-8.
  SynoDictBuildOptions plain{};
  plain.size = sizeof plain;
  plain.encoding = SYNODICT_UTF8;
  plain.encodingName = "UTF-8";
  ASSERT_EQ(
      buildSynoDictAPI(dir.path("u.txt").c_str(), dir.path("u.dict").c_str(), &plain, nullptr),
      DICT_OK);
  const struct {
    const char* source;
    const char* from;
  } cases[] = {{"l.txt", "ISO-8859-1"}, {"b.txt", "auto"}, {"u.txt", "auto"}, {"b.txt", "UTF-8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " from " + c.from);
    SynoDictBuildOptions options{};
    options.size = sizeof options;
    options.sourceEncoding = c.from;
    // Stops here on failure, since c.dict is reused and could still hold the previous round's
    // bytes.
    ASSERT_EQ(
        buildSynoDictAPI(dir.path(c.source).c_str(), dir.path("c.dict").c_str(), &options, nullptr),
        DICT_OK);
    EXPECT_EQ(readFile(dir.path("c.dict")), readFile(dir.path("u.dict")));
  }
}

// Latin-1 is converted without iconv: every byte beyond ASCII makes what
// iconv makes of it, under a name only iconv reads as Latin-1.
TEST(Sources, Latin1AsIconvConvertsIt) {
  TempDir dir;
  std::string latin1;
  // c is wider than a byte, so it can reach 0x100 and end the loop.
  for (unsigned c = 0x80; c <= 0xFF; ++c) {
    latin1 += 'w';
    latin1 += static_cast<char>(c);
    // Eight words to a line: the first ends at 0x87, and 0xFF closes the sixteenth with an LF.
    latin1 += c % 8 == 7 ? '\n' : '/';
  }
  writeFile(dir.path("l.txt"), latin1);
  std::string built[2];
  const char* names[] = {"ISO-8859-1", "CSISOLATIN1"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    SynoDictBuildOptions options{};
    options.size = sizeof options;
    options.sourceEncoding = names[i];
    const std::string dict = dir.path(std::to_string(i) + ".dict");
    ASSERT_EQ(buildSynoDictAPI(dir.path("l.txt").c_str(), dict.c_str(), &options, nullptr),
              DICT_OK);
    built[i] = readFile(dict);
  }
  EXPECT_EQ(built[0], built[1]);
}

// What a dictionary cannot be, refused with a reason before anything is
// read or written.
TEST(Sources, RefusedOptionsSayWhy) {
  const struct {
    const char* name;
    const char* sourceEncoding;
    const char* encodingName;
    std::uint32_t format;
    const char* reason;
  } cases[] = {
      {"a single-byte dictionary", nullptr, "ISO-8859-1", 0, "is a single-byte encoding"},
      {"a wide dictionary", nullptr, "UTF-16", 0, "does not keep the ASCII"},
      {"an unknown source encoding", "NO-SUCH-CODE", nullptr, 0, "cannot convert from NO-SUCH"},
      {"an unknown format", nullptr, nullptr, 3, "unknown source format 3"},
      {"a thesaurus into GBK", nullptr, "GBK", SYNODICT_FORMAT_MYTHES, "builds a UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The source is valid in itself, so a refusal can come only from the options.
    writeFile(dir.path("s.txt"), "a/b\n");
    SynoDictBuildOptions options{};
    options.size = sizeof options;
    options.sourceEncoding = c.sourceEncoding;
    options.encodingName = c.encodingName;
    options.format = c.format;
    SynoDictBuildReport report{};
    report.size = sizeof report;
    EXPECT_EQ(
        buildSynoDictAPI(dir.path("s.txt").c_str(), dir.path("d.dict").c_str(), &options, &report),
        DICT_ERR_INVALID_ARGUMENT);
    EXPECT_NE(std::strstr(report.message, c.reason), nullptr) << report.message;
    EXPECT_NE(::access(dir.path("d.dict").c_str(), F_OK), 0);
  }
}

}  // namespace
}  // namespace synodict
