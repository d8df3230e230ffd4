// words_test.cc: words as thesauri have them. Phrase rules (spaces,
// hyphens, apostrophes trimmed and normalised, a TAB or a long phrase a
// fault), folded dictionaries (what is stored, how the handle folds a
// query, foldSynoDictAPI), and the version 2 trailer that records them.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dict/format.h"
#include "ext/fold.h"
#include "scan/scanner.h"
#include "support/damage.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::lookup;
using test::readFile;
using test::TempDir;
using test::writeFile;

struct Built {
  std::uint16_t status = 0xBEEF;
  std::vector<SynoDictFault> faults;
  std::uint64_t storedLines = 0;
  std::string dict;  // its path
};

Built build(const TempDir& dir, const std::string& source, std::uint32_t encoding,
            std::uint32_t flags = 0) {
  writeFile(dir.path("source"), source);
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  options.encoding = encoding;
  options.flags = flags;
  Built built;
  built.faults.resize(16);
  SynoDictBuildReport report{};
  report.size = sizeof report;
  report.faults = built.faults.data();
  report.faultCapacity = static_cast<std::uint32_t>(built.faults.size());
  built.dict = dir.path("dict");
  built.status =
      buildSynoDictAPI(dir.path("source").c_str(), built.dict.c_str(), &options, &report);
  built.faults.resize(report.faultCount);
  built.storedLines = report.storedLines;
  return built;
}

// The line records of a dictionary, in order, as the check's walk gives them.
std::vector<std::string> lineRecords(const std::string& dict) {
  std::vector<std::string> lines;
  SynoDictCheckOptions options{};
  options.size = sizeof options;
  options.context = &lines;
  options.line = [](void* context, const SynoDictLine* line) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(line->text, line->length);
    return 0;
  };
  SynoDictCheckReport report{};
  report.size = sizeof report;
  EXPECT_EQ(checkSynoDictAPI(dict.c_str(), &options, &report), DICT_OK) << report.fault;
  return lines;
}

struct HandleAnswer {
  std::uint16_t count;
  std::string result;
};

HandleAnswer handleLookup(const std::string& dict, const std::string& word) {
  SynoDict* handle = nullptr;
  EXPECT_EQ(openSynoDictAPI(dict.c_str(), &handle), DICT_OK);
  char result[SYNODICT_RESULT_BUFFER_BYTES];
  std::uint16_t count = 0;
  EXPECT_EQ(lookupOpenSynoDictAPI(handle, word.c_str(), &count, result), DICT_OK);
  closeSynoDictAPI(handle);
  return HandleAnswer{count, result};
}

// The batch call's line for one word.
std::string batchLine(const std::string& dict, const std::string& word) {
  SynoDict* handle = nullptr;
  EXPECT_EQ(openSynoDictAPI(dict.c_str(), &handle), DICT_OK);
  std::string out(SYNODICT_BATCH_LINE_BYTES, '\0');
  std::size_t consumed = 0, written = 0, answered = 0;
  const std::string in = word + "\n";
  EXPECT_EQ(lookupBatchSynoDictAPI(handle, in.data(), in.size(), out.data(), out.size(), &consumed,
                                   &written, &answered),
            DICT_OK);
  closeSynoDictAPI(handle);
  out.resize(written);
  return out;
}

// A phrase-rule source is stored normalised: the line records hold the
// words trimmed, inner runs of spaces made one, CRs gone; every punctuation
// mark but "/" is a word character. lookupSynoDictAPI, which knows no
// rules, answers such a dictionary as the handle does.
TEST(PhraseRules, StoredNormalised) {
  const struct {
    const char* name;
    std::string source;
    std::vector<std::string> records;
    std::string word;
    std::string answer;
    std::uint16_t count;
  } cases[] = {
      {"spaces around and inside words",
       "  ice   cream / gelato \nkick the bucket/die\n",
       {"ice cream/gelato", "kick the bucket/die"},
       "ice cream",
       "ice cream/gelato",
       2},
      {"hyphens, apostrophes, dots, parentheses",
       "well-known/o'clock/e.g./(rare)\n",
       {"well-known/o'clock/e.g./(rare)"},
       "o'clock",
       "well-known/o'clock/e.g./(rare)",
       4},
      {"CR LF lines and a CR inside a phrase",
       "big deal/ma\rtter\r\nmatter/issue\r\n",
       {"big deal/matter", "matter/issue"},
       "matter",
       "big deal/matter/issue",
       3},
      {"letters of every script",
       "caf\xC3\xA9 cr\xC3\xA8me/\xE5\xA5\xB6\xE6\xB2\xB9\n",
       {"caf\xC3\xA9 cr\xC3\xA8me/\xE5\xA5\xB6\xE6\xB2\xB9"},
       "\xE5\xA5\xB6\xE6\xB2\xB9",
       "caf\xC3\xA9 cr\xC3\xA8me/\xE5\xA5\xB6\xE6\xB2\xB9",
       2},
      {"a phrase of exactly 100 bytes",
       std::string(49, 'a') + "  " + std::string(50, 'b') + "/x\n",
       {std::string(49, 'a') + " " + std::string(50, 'b') + "/x"},
       "x",
       std::string(49, 'a') + " " + std::string(50, 'b') + "/x",
       2},
      {"a byte order mark",
       "\xEF\xBB\xBFsea salt/salt\n",
       {"sea salt/salt"},
       "salt",
       "sea salt/salt",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Built built = build(dir, c.source, SYNODICT_UTF8_PHRASES);
    ASSERT_EQ(built.status, DICT_OK);
    EXPECT_EQ(lineRecords(built.dict), c.records);
    const test::LookupOutcome perCall = lookup(built.dict, c.word);
    EXPECT_EQ(perCall.result, c.answer);
    EXPECT_EQ(perCall.count, c.count);
    const HandleAnswer handle = handleLookup(built.dict, c.word);
    EXPECT_EQ(handle.result, c.answer);
    EXPECT_EQ(handle.count, c.count);
  }
}

// The bytes at which a strict build stops reading a source that never
// ends: under the phrase rules a space and punctuation are word bytes, a
// TAB and the other control bytes are not.
TEST(PhraseRules, StopBytes) {
  const struct {
    unsigned char byte;
    bool stops;
  } cases[] = {
      {' ', false}, {'-', false},  {'\'', false}, {'.', false},  {'(', false},  {'~', false},
      {'/', false}, {'\r', false}, {'\n', false}, {0x80, false}, {0xC2, false}, {0xF4, false},
      {'\t', true}, {0x00, true},  {0x1F, true},  {0x7F, true},  {0xC0, true},  {0xF5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(neverInSource(c.byte, ByteRules::UTF8_PHRASES), c.stops);
  }
}

// Every fault a word can have under the phrase rules and folding, one per
// row: where the build reports it and what it says. The build fails with
// the fault's status; with SYNODICT_BUILD_SKIP_BAD_LINES the line goes and
// the rest is built.
TEST(PhraseRules, Faults) {
  const std::string long131 = std::string(65, 'a') + " " + std::string(65, 'b');
  // U+0149 (2 bytes) folds to U+02BC U+006E (3 bytes): 40 of them, 80
  // bytes, fold to 120.
  std::string apostropheN;
  for (int i = 0; i < 40; ++i) apostropheN += "\xC5\x89";
  const struct {
    const char* name;
    std::string line;  // the second line of the source
    std::uint32_t flags;
    std::uint16_t kind;
    std::uint16_t status;
    std::uint32_t column;
    const char* text;
  } cases[] = {
      {"a TAB between words", "ice\tcream/gelato", 0, SYNODICT_FAULT_INVALID_BYTE,
       DICT_ERR_BAD_SOURCE, 4, "invalid byte 0x09 (tab)"},
      {"a TAB at the end of a word", "gelato/ice cream\t", 0, SYNODICT_FAULT_INVALID_BYTE,
       DICT_ERR_BAD_SOURCE, 17, "invalid byte 0x09 (tab)"},
      {"a DEL", "ab\x7F", 0, SYNODICT_FAULT_INVALID_BYTE, DICT_ERR_BAD_SOURCE, 3,
       "invalid byte 0x7F (DEL)"},
      {"a C1 control character", "ab/c\xC2\x85", 0, SYNODICT_FAULT_INVALID_BYTE,
       DICT_ERR_BAD_SOURCE, 5, "control character U+0085"},
      {"ill-formed UTF-8", "ab/\xC3", 0, SYNODICT_FAULT_INVALID_UTF8, DICT_ERR_BAD_SOURCE, 4,
       "invalid UTF-8 sequence (truncated)"},
      {"a phrase of 131 bytes", "x/  " + long131 + " ", 0, SYNODICT_FAULT_WORD_TOO_LONG,
       DICT_ERR_BAD_SOURCE, 5, "word of 131 bytes is longer than 100"},
      {"a word of spaces", "x/   /y", 0, SYNODICT_FAULT_EMPTY_WORD, DICT_ERR_BAD_SOURCE, 6,
       "empty word"},
      {"a line of spaces", "   ", 0, SYNODICT_FAULT_EMPTY_WORD, DICT_ERR_BAD_SOURCE, 4,
       "blank line"},
      {"a word that folds past 100 bytes", "x/" + apostropheN, SYNODICT_BUILD_FOLD,
       SYNODICT_FAULT_FOLDS_TOO_LONG, DICT_ERR_BAD_SOURCE, 3,
       "word folds to 120 bytes, longer than 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = "good/fine\n" + c.line + "\nthird/line\n";
    const Built failed = build(dir, source, SYNODICT_UTF8_PHRASES, c.flags);
    EXPECT_EQ(failed.status, c.status);
    ASSERT_EQ(failed.faults.size(), 1u);
    const SynoDictFault& f = failed.faults[0];
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.line, 2u);
    EXPECT_EQ(f.column, c.column);
    EXPECT_STREQ(f.text, c.text);
    EXPECT_FALSE(test::exists(failed.dict));
    const Built skipped =
        build(dir, source, SYNODICT_UTF8_PHRASES, c.flags | SYNODICT_BUILD_SKIP_BAD_LINES);
    EXPECT_EQ(skipped.status, DICT_OK);
    EXPECT_EQ(skipped.storedLines, 2u);
  }
}

// With SYNODICT_BUILD_SKIP_BAD_WORDS a bad word goes alone, reported where
// it stands; the rest of its line is kept, a line left without a word is
// skipped, and no fault of a word fails the build.
TEST(PhraseRules, BadWordsSkippedAlone) {
  std::string apostropheN;
  for (int i = 0; i < 40; ++i) apostropheN += "\xC5\x89";  // folds to 120 bytes
  const std::string source =
      "big/la\trge/huge\n"  // a TAB in the second word
      "  \n"                // blank: skipped silently
      "a\x01/\xC3\n"        // every word bad: the line goes
      "wide//broad/\n"      // two empty words
      "x/" +
      std::string(101, 'y') + "/z\n" +  // too long
      "Vast/" + apostropheN + "\n";     // folds too long
  TempDir dir;
  const Built built = build(dir, source, SYNODICT_UTF8_PHRASES,
                            SYNODICT_BUILD_SKIP_BAD_WORDS | SYNODICT_BUILD_FOLD);
  ASSERT_EQ(built.status, DICT_OK);
  EXPECT_EQ(lineRecords(built.dict),
            (std::vector<std::string>{"big/huge", "wide/broad", "x/z", "vast"}));
  const struct {
    std::uint32_t line;
    std::uint32_t column;
    std::uint16_t kind;
    const char* text;
  } expected[] = {
      {1, 7, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x09 (tab)"},
      {3, 2, SYNODICT_FAULT_INVALID_BYTE, "invalid byte 0x01 (control)"},
      {3, 4, SYNODICT_FAULT_INVALID_UTF8, "invalid UTF-8 sequence (truncated)"},
      {4, 6, SYNODICT_FAULT_EMPTY_WORD, "empty word"},
      {4, 13, SYNODICT_FAULT_EMPTY_WORD, "empty word"},
      {5, 3, SYNODICT_FAULT_WORD_TOO_LONG, "word of 101 bytes is longer than 100"},
      {6, 6, SYNODICT_FAULT_FOLDS_TOO_LONG, "word folds to 120 bytes, longer than 100"},
  };
  ASSERT_EQ(built.faults.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(built.faults[i].line, expected[i].line);
    EXPECT_EQ(built.faults[i].column, expected[i].column);
    EXPECT_EQ(built.faults[i].kind, expected[i].kind);
    EXPECT_STREQ(built.faults[i].text, expected[i].text);
  }
}

// A line that folds past MAX_RESULT_BYTES, though its source is within it:
// the fault stands at the word that passes the limit.
TEST(PhraseRules, LineThatFoldsTooLong) {
  std::string line;
  // "a" x 33 then U+0149: 35 bytes that fold to 36.
  for (int i = 0; i < 900; ++i) line += (i > 0 ? "/" : "") + std::string(33, 'a') + "\xC5\x89";
  ASSERT_LE(line.size(), static_cast<std::size_t>(MAX_RESULT_BYTES));
  TempDir dir;
  const Built built = build(dir, line + "\n", SYNODICT_UTF8_PHRASES, SYNODICT_BUILD_FOLD);
  EXPECT_EQ(built.status, DICT_ERR_LINE_TOO_LONG);
  ASSERT_EQ(built.faults.size(), 1u);
  EXPECT_EQ(built.faults[0].kind, SYNODICT_FAULT_LINE_TOO_LONG);
  // Word 886 (1-based) ends at byte 886 * 37 - 1 = 32,781 of the folded line.
  EXPECT_EQ(built.faults[0].column, 1u + 885u * 35u);
  EXPECT_STREQ(built.faults[0].text, "line of 33,299 bytes is longer than 32,767");
}

// A folded dictionary stores every word folded; the handle folds each
// query and answers as lookupSynoDictAPI does for the folded query; a
// word that matches nothing comes back as typed, count 1. So on both
// kinds of handle: one that holds every answer, and one that searches its
// copy of the file (long groups would pass its memory bound).
TEST(Folding, StoredFoldedAndQueriesFolded) {
  const std::string base =
      "Paris/City of Light\nStra\xC3\x9F"
      "e/Road\nCafe\xCC\x81/Bistro\nAlone\n";
  std::string group;
  for (int w = 0; w < 1500; ++w) group += (w == 0 ? "W" : "/W") + std::to_string(w);
  const struct {
    const char* name;
    std::string source;
  } dictionaries[] = {
      {"answers held", base},
      {"file searched", base + group + "\n" + group + "\n" + group + "\n"},
  };
  const struct {
    std::string typed;
    std::string folded;  // what lookupSynoDictAPI is asked
    std::string answer;
    std::uint16_t count;
  } cases[] = {
      {"PARIS", "paris", "paris/city of light", 2},
      {"paris", "paris", "paris/city of light", 2},
      {"City Of LIGHT", "city of light", "paris/city of light", 2},
      {"STRASSE", "strasse", "strasse/road", 2},
      {"Stra\xC3\x9F"
       "e",
       "strasse", "strasse/road", 2},
      {"CAF\xC3\x89", "caf\xC3\xA9", "caf\xC3\xA9/bistro", 2},      // precomposed, upper case
      {"Caf\x65\xCC\x81", "caf\xC3\xA9", "caf\xC3\xA9/bistro", 2},  // decomposed
      {"Nowhere", "nowhere", "Nowhere", 1},
      {"ALONE", "alone", "ALONE", 1},
      {"alone", "alone", "alone", 1},
      {"\xC3", "", "\xC3", 1},  // ill-formed: never folded, never found
  };
  for (const auto& d : dictionaries) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const Built built = build(dir, d.source, SYNODICT_UTF8_PHRASES, SYNODICT_BUILD_FOLD);
    ASSERT_EQ(built.status, DICT_OK);
    const std::vector<std::string> records = lineRecords(built.dict);
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(records.begin(), records.begin() + 4),
              (std::vector<std::string>{"paris/city of light", "strasse/road", "caf\xC3\xA9/bistro",
                                        "alone"}));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed);
      const HandleAnswer handle = handleLookup(built.dict, c.typed);
      EXPECT_EQ(handle.result, c.answer);
      EXPECT_EQ(handle.count, c.count);
      EXPECT_EQ(batchLine(built.dict, c.typed), std::to_string(c.count) + "\t" + c.answer + "\n");
      if (c.count > 1) {
        const test::LookupOutcome perCall = lookup(built.dict, c.folded);
        EXPECT_EQ(perCall.result, c.answer);
        EXPECT_EQ(perCall.count, c.count);
      }
    }
    if (d.source.size() > base.size()) {
      const test::LookupOutcome perCall = lookup(built.dict, "w7");
      const HandleAnswer handle = handleLookup(built.dict, "W7");
      EXPECT_EQ(handle.result, perCall.result);
      EXPECT_EQ(handle.count, perCall.count);
      EXPECT_GT(perCall.count, 1000u);
    }
    // Every answer mode folds the query as the default does.
    for (const std::uint32_t modes :
         {SYNODICT_OPEN_UNIQUE,
          SYNODICT_OPEN_UNIQUE | SYNODICT_OPEN_EVERY_LINE | SYNODICT_OPEN_GROUPS}) {
      SCOPED_TRACE(modes);
      SynoDictOpenOptions options{};
      options.size = sizeof options;
      options.flags = modes;
      SynoDict* moded = nullptr;
      ASSERT_EQ(openWithOptionsSynoDictAPI(built.dict.c_str(), &options, &moded), DICT_OK);
      const auto into = [&](const std::string& word, std::uint32_t& n, int& found) {
        std::string out(1 << 16, '\0');
        std::size_t needed = 0;
        EXPECT_EQ(
            lookupIntoSynoDictAPI(moded, word.c_str(), out.data(), out.size(), &n, &needed, &found),
            DICT_OK);
        out.resize(needed - 1);
        return out;
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::uint32_t n = 0;
        int found = -1;
        const std::string answer = into(c.typed, n, found);
        EXPECT_EQ(found, c.count > 1 || c.folded == "alone" ? 1 : 0);
        if (c.count > 1) {
          std::uint32_t foldedCount = 0;
          int foldedFound = -1;
          EXPECT_EQ(answer, into(c.folded, foldedCount, foldedFound));
          EXPECT_EQ(n, foldedCount);
        } else {
          EXPECT_EQ(answer, c.typed);
          EXPECT_EQ(n, 1u);
        }
      }
      closeSynoDictAPI(moded);
    }
    // The typed word comes back even when the caller's buffer holds it.
    SynoDict* handle = nullptr;
    ASSERT_EQ(openSynoDictAPI(built.dict.c_str(), &handle), DICT_OK);
    char buffer[SYNODICT_RESULT_BUFFER_BYTES] = "Nowhere";
    std::uint16_t count = 0;
    EXPECT_EQ(lookupOpenSynoDictAPI(handle, buffer, &count, buffer), DICT_OK);
    EXPECT_STREQ(buffer, "Nowhere");
    std::strcpy(buffer, "PARIS");
    EXPECT_EQ(lookupOpenSynoDictAPI(handle, buffer, &count, buffer), DICT_OK);
    EXPECT_STREQ(buffer, "paris/city of light");
    closeSynoDictAPI(handle);
  }
}

// A dictionary built without folding answers queries as typed: "Paris"
// is not "paris" there.
TEST(Folding, UnfoldedDictionaryTakesQueriesAsTyped) {
  TempDir dir;
  const Built built = build(dir, "Paris/capital\n", SYNODICT_UTF8_PHRASES);
  ASSERT_EQ(built.status, DICT_OK);
  EXPECT_EQ(handleLookup(built.dict, "paris").result, "paris");
  EXPECT_EQ(handleLookup(built.dict, "Paris").result, "Paris/capital");
}

// The inline folding of an ASCII query, at every length it takes (whole
// chunks of eight, a tail read as the word's last eight bytes or as two
// halves or byte by byte), with a capital or without, and with a byte past
// ASCII at every place; each query ends a heap block of its own, so that
// a read past its NUL shows under AddressSanitizer.
TEST(Folding, AsciiQueries) {
  for (std::size_t n = 0; n <= MAX_WORD_BYTES; ++n) {
    SCOPED_TRACE(n);
    std::string lower;
    for (std::size_t i = 0; i < n; ++i) lower += static_cast<char>("az09 -'./Z"[i % 9]);
    std::string mixed = lower;
    for (std::size_t i = 0; i < n; i += 3) {
      if (mixed[i] >= 'a' && mixed[i] <= 'z') mixed[i] = static_cast<char>(mixed[i] - 32);
    }
    const struct {
      std::string query;
      AsciiFold kind;
    } cases[] = {{lower, AsciiFold::UNCHANGED},
                 {mixed, mixed == lower ? AsciiFold::UNCHANGED : AsciiFold::FOLDED}};
    for (const auto& c : cases) {
      const std::unique_ptr<char[]> query(new char[n + 1]);
      std::memcpy(query.get(), c.query.c_str(), n + 1);
      char out[FOLDED_QUERY_BYTES];
      std::size_t length = 0;
      EXPECT_EQ(foldAsciiQuery(query.get(), out, &length), c.kind);
      EXPECT_EQ(length, n);
      EXPECT_EQ(std::string(out), lower);
    }
    for (std::size_t at = 0; at < n; ++at) {
      std::string high = lower;
      high[at] = '\xC3';
      char out[FOLDED_QUERY_BYTES];
      std::size_t length = 0;
      EXPECT_EQ(foldAsciiQuery(high.c_str(), out, &length), AsciiFold::NOT_ASCII) << at;
    }
  }
}

// The ideographs foldWord copies as they are: each of U+3400-U+9FFF and
// the code points around them, alone, between ASCII capitals and before a
// combining voiced sound mark, folds as utf8proc's own map folds it.
TEST(Folding, CopiedIdeographsFoldAsTheTablesDo) {
  const auto mapped = [](const std::string& word) {
    utf8proc_uint8_t* folded = nullptr;
    const utf8proc_ssize_t n = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t*>(word.data()),
        static_cast<utf8proc_ssize_t>(word.size()), &folded,
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    std::string out(reinterpret_cast<const char*>(folded), n > 0 ? static_cast<std::size_t>(n) : 0);
    std::free(folded);
    return out;
  };
  std::size_t differ = 0;
  for (utf8proc_int32_t cp = 0x3000; cp <= 0xA0FF; ++cp) {
    utf8proc_uint8_t bytes[4];
    const auto n = static_cast<std::size_t>(utf8proc_encode_char(cp, bytes));
    const std::string character(reinterpret_cast<const char*>(bytes), n);
    // U+3099 composes with the kana before U+3400 ("\u304B\u3099" is U+304C).
    for (const std::string& word :
         {character, "A" + character + "Z" + character, character + "\xE3\x82\x99"}) {
      unsigned char out[MAX_WORD_BYTES];
      const FoldedWord f = foldWord(reinterpret_cast<const unsigned char*>(word.data()),
                                    word.size(), out, sizeof out);
      differ +=
          !f.wellFormed || std::string(reinterpret_cast<const char*>(out), f.bytes) != mapped(word);
    }
  }
  EXPECT_EQ(differ, 0u);
}

TEST(Folding, FoldCall) {
  const std::string longWord(5000, 'A');
  std::string longFolded(5000, 'a');
  std::string manyEszett;
  for (int i = 0; i < 2000; ++i) manyEszett += "\xC3\x9F";
  const struct {
    const char* name;
    std::string word;
    std::size_t capacity;
    std::uint16_t status;
    std::string folded;
    std::size_t length;  // *length after the call
  } cases[] = {
      {"ASCII", "Hello World", 64, DICT_OK, "hello world", 11},
      {"sharp s",
       "Stra\xC3\x9F"
       "e",
       64, DICT_OK, "strasse", 7},
      {"composed", "E\xCC\x81t\xC3\xA9", 64, DICT_OK, "\xC3\xA9t\xC3\xA9", 5},
      {"Greek final sigma", "\xCE\xA3\xCE\xBF\xCF\x82", 64, DICT_OK, "\xCF\x83\xCE\xBF\xCF\x83", 6},
      {"exactly the room", "ABC", 4, DICT_OK, "abc", 3},
      {"one byte short", "ABC", 3, DICT_ERR_INVALID_ARGUMENT, "", 3},
      {"grows past the room", "\xC3\x9F", 2, DICT_ERR_INVALID_ARGUMENT, "", 2},
      {"ill-formed", "a\xC3", 64, DICT_ERR_INVALID_ARGUMENT, "", 0},
      {"a surrogate", "\xED\xA0\x80", 64, DICT_ERR_INVALID_ARGUMENT, "", 0},
      {"longer than the stack's buffer", longWord, 6000, DICT_OK, longFolded, 5000},
      {"grows past the stack's buffer", manyEszett, 6000, DICT_OK, std::string(4000, 's'), 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out(c.capacity, '\x55');
    std::size_t length = 0;
    EXPECT_EQ(foldSynoDictAPI(c.word.c_str(), out.data(), c.capacity, &length), c.status);
    EXPECT_EQ(length, c.length);
    if (c.status == DICT_OK) {
      EXPECT_EQ(std::string(out.c_str()), c.folded);
    }
  }
  // No room even for the NUL (NULL arguments: quiet_companion_test.cc).
  std::size_t length = 0;
  char out[8];
  EXPECT_EQ(foldSynoDictAPI("a", out, 0, &length), DICT_ERR_INVALID_ARGUMENT);
}

// What the trailer records of each build, as the check reports it; a
// file under the rules version 1 can describe, without an answer index,
// keeps a version 1 trailer.
TEST(TrailerVersion2, RecordsRulesAndFolding) {
  const struct {
    const char* name;
    std::uint32_t encoding;
    std::uint32_t flags;
    std::uint32_t version;
    std::uint32_t checkedFlags;
  } cases[] = {
      {"UTF-8", SYNODICT_UTF8, SYNODICT_BUILD_NO_INDEX, 1, SYNODICT_CHECKED_TRAILER},
      {"UTF-8, an index", SYNODICT_UTF8, 0, 2, SYNODICT_CHECKED_TRAILER | SYNODICT_CHECKED_INDEX},
      {"phrases", SYNODICT_UTF8_PHRASES, SYNODICT_BUILD_NO_INDEX, 2, SYNODICT_CHECKED_TRAILER},
      {"folded phrases", SYNODICT_UTF8_PHRASES, SYNODICT_BUILD_FOLD, 2,
       SYNODICT_CHECKED_TRAILER | SYNODICT_CHECKED_FOLDED | SYNODICT_CHECKED_INDEX},
      {"folded phrases, extended limits", SYNODICT_UTF8_PHRASES,
       SYNODICT_BUILD_FOLD | SYNODICT_BUILD_EXTENDED_LIMITS, 2,
       SYNODICT_CHECKED_TRAILER | SYNODICT_CHECKED_FOLDED | SYNODICT_CHECKED_EXTENDED_LIMITS |
           SYNODICT_CHECKED_INDEX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Built built = build(dir, "Big/Large\nhuge/Big\n", c.encoding, c.flags);
    ASSERT_EQ(built.status, DICT_OK);
    SynoDictCheckReport report{};
    report.size = sizeof report;
    ASSERT_EQ(checkSynoDictAPI(built.dict.c_str(), nullptr, &report), DICT_OK) << report.fault;
    EXPECT_EQ(report.trailerVersion, c.version);
    EXPECT_EQ(report.encoding, c.encoding);
    EXPECT_EQ(report.flags, c.checkedFlags);
    const std::string file = readFile(built.dict);
    EXPECT_EQ(report.contentBytes,
              file.size() - (c.version == 2 ? TRAILER_V2_BYTES : TRAILER_BYTES));
    const bool folded = (c.flags & SYNODICT_BUILD_FOLD) != 0;
    // "15.0.0" for utf8proc 2.8.
    EXPECT_EQ(std::string(report.unicodeVersion).empty(), !folded);
    if (folded) {
      EXPECT_NE(std::strchr("123456789", report.unicodeVersion[0]), nullptr);
    }
  }
}

// A version 2 trailer holding what this library does not read, or a
// folded file whose records are not folded, is damaged; the hash made
// right again, so that only the trailer's fields or the rebuild tell.
TEST(TrailerVersion2, RefusesWhatItCannotRead) {
  TempDir dir;
  const Built built = build(dir, "big/large\n", SYNODICT_UTF8_PHRASES,
                            SYNODICT_BUILD_FOLD | SYNODICT_BUILD_NO_INDEX);
  ASSERT_EQ(built.status, DICT_OK);
  const std::string file = readFile(built.dict);
  const std::size_t head = file.size() - TRAILER_V2_BYTES;
  const std::size_t tail = file.size() - TRAILER_BYTES;
  const auto set = [&](std::size_t at, unsigned char value) {
    return test::fixHash(test::setByte(file, at, value));
  };
  // "big" made "biG" in its posting and its line record alike: its prefix
  // stays, so that only the rebuild tells.
  std::string unfolded = file;
  for (std::size_t at = unfolded.find("big"); at != std::string::npos;
       at = unfolded.find("big", at + 1)) {
    unfolded[at + 2] = 'G';
  }
  unfolded = test::fixHash(unfolded);
  const struct {
    const char* name;
    std::string bytes;
    const char* fault;
  } cases[] = {
      {"an answer index where there is none", set(head + TRAILER_V2_INDEX_VERSION, 1),
       "trailer of an unknown"},
      {"a reserved byte", set(head + TRAILER_V2_RESERVED + 6, 1), "trailer of an unknown"},
      {"folded without a Unicode version",
       test::fixHash(test::setByte(test::setByte(test::setByte(file, head + TRAILER_V2_UNICODE, 0),
                                                 head + TRAILER_V2_UNICODE + 1, 0),
                                   head + TRAILER_V2_UNICODE + 2, 0)),
       "trailer of an unknown"},
      {"folding under the UTF-8 rules", set(tail + TRAILER_RULES, TRAILER_RULES_UTF8),
       "trailer of an unknown"},
      {"version 1 with the phrase rules", set(tail + TRAILER_VERSION, 1), "trailer of an unknown"},
      {"an unknown version", set(tail + TRAILER_VERSION, 3), "trailer of an unknown"},
      {"records that are not folded", unfolded, "differs from the dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.path("damaged"), c.bytes);
    SynoDictCheckReport report{};
    report.size = sizeof report;
    EXPECT_EQ(checkSynoDictAPI(dir.path("damaged").c_str(), nullptr, &report), DICT_ERR_DAMAGED);
    EXPECT_NE(std::string(report.fault).find(c.fault), std::string::npos) << report.fault;
  }
}

}  // namespace
}  // namespace synodict
