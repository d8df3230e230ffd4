// reader_test.cc: the reader handle. Its answers against lookupSynoDictAPI's
// on random and damaged dictionaries, its statuses and diagnostics, the
// batch layout, staleness, and the C++ wrapper.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dict/format.h"
#include "support/damage.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::buildFrom;
using test::expectHandleAgrees;
using test::lookup;
using test::queriesFor;
using test::TempDir;
using test::writeFile;

// A handle closed on every path out of a test, with the open's message.
struct Handle {
  SynoDict* dict = nullptr;
  std::uint16_t status = 0xBEEF;
  char message[SYNODICT_MESSAGE_BYTES] = "unwritten";
  explicit Handle(const std::string& path) {
    SynoDictOpenOptions options{};
    options.size = sizeof options;
    options.message = message;
    options.messageCapacity = sizeof message;
    status = openWithOptionsSynoDictAPI(path.c_str(), &options, &dict);
  }
  ~Handle() { closeSynoDictAPI(dict); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// Sources that stress the answer: words in many lines (past the 100 that
// are taken), repeats inside a line, runs long enough to be cut, CRs, lines
// near the result limit. buildFrom holds the handle against
// lookupSynoDictAPI for every word of each.
std::string randomSource(std::mt19937& rng) {
  auto pick = [&](unsigned n) { return rng() % n; };
  std::vector<std::string> pool;
  for (int i = 0; i < 12; ++i) {
    std::string w;
    const unsigned length = pick(12) == 0 ? 101 + pick(120) : 1 + pick(4);
    while (w.size() < length) {
      if (pick(3) == 0) {
        w += static_cast<char>(0xB0 + pick(3));
        w += static_cast<char>(0xA1 + pick(2));
      } else {
        w += "abc9"[pick(4)];
      }
    }
    pool.push_back(w);
  }
  std::string source;
  const unsigned lineCount = 1 + pick(pick(4) == 0 ? 160 : 20);
  for (unsigned l = 0; l < lineCount; ++l) {
    const unsigned words = 1 + pick(pick(10) == 0 ? 400 : 6);
    for (unsigned k = 0; k < words; ++k) {
      source += pool[pick(static_cast<unsigned>(pool.size()))];
      if (pick(10) == 0) source += "\r";
      if (k + 1 < words) source += "/";
    }
    source += pick(3) == 0 ? "\r\n" : "\n";
  }
  return source;
}

TEST(ReaderOracle, RandomSources) {
  for (unsigned seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TempDir dir;
    const std::string source = randomSource(rng);
    const auto built = buildFrom(dir, source);
    if (built.status == DICT_ERR_LINE_TOO_LONG || built.status == DICT_ERR_BAD_SOURCE) continue;
    ASSERT_EQ(built.status, DICT_OK) << test::hex(source);
    expectHandleAgrees(dir.path("dict"), queriesFor(source));
    // Every mode on every third source: each mode's handle works out every
    // word's answer, and an answer of every line here runs to 60,000
    // entries.
    if (seed % 3 == 0) test::expectModesAgree(dir.path("dict"), queriesFor(source));
  }
}

// A dictionary laid out by hand with `prefixes` sections: line i is
// "<c>x/<c>y" for the i-th double-byte character c, whose section holds
// both words. More prefixes than a build of these rules may write: the
// index is read from the count in the file, in blocks.
std::string manyPrefixDictionary(std::size_t prefixes, std::vector<std::string>& heads) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < prefixes; ++i) {
    std::string c;
    c += static_cast<char>(0x81 + i / 190);
    c += static_cast<char>(0x40 + i % 190);
    heads.push_back(c);
    lines.push_back(c + "x/" + c + "y");
  }
  std::string out(HEADER_BYTES + INDEX_ENTRY_BYTES * prefixes, '\0');
  std::vector<std::string> sections;
  std::size_t sectionsBytes = 0;
  for (std::size_t i = 0; i < prefixes; ++i) sectionsBytes += sectionBytes(2, 6);
  std::uint32_t lineOffset = static_cast<std::uint32_t>(out.size() + sectionsBytes);
  std::string sectionBytesOut;
  std::string lineBytes;
  auto* base = reinterpret_cast<unsigned char*>(out.data());
  writeLe16(base, static_cast<std::uint16_t>(prefixes));
  for (std::size_t i = 0; i < prefixes; ++i) {
    unsigned char* entry = base + indexEnd(i);
    entry[0] = static_cast<unsigned char>(heads[i][0]);
    entry[1] = static_cast<unsigned char>(heads[i][1]);
    writeLe32(entry + INDEX_ENTRY_SECTION_OFFSET,
              static_cast<std::uint32_t>(out.size() + sectionBytesOut.size()));
    unsigned char section[sectionBytes(2, 6)];
    unsigned char* p = writeLe16(section, 2);
    for (const char tail : {'x', 'y'}) {
      *p++ = 3;
      p = writeLe32(p, lineOffset);
      *p++ = entry[0];
      *p++ = entry[1];
      *p++ = static_cast<unsigned char>(tail);
    }
    sectionBytesOut.append(reinterpret_cast<char*>(section), sizeof section);
    unsigned char header[LINE_HEADER_BYTES];
    writeLe16(header, static_cast<std::uint16_t>(lines[i].size()));
    lineBytes.append(reinterpret_cast<char*>(header), sizeof header);
    lineBytes += lines[i];
    lineOffset += static_cast<std::uint32_t>(LINE_HEADER_BYTES + lines[i].size());
  }
  return out + sectionBytesOut + lineBytes;
}

// 3,000 prefixes: the sections cross the end of the result buffer, which
// the first read fills with the file's first 32 KiB, and some posting
// stands on both sides. 7,000: more index than any build of these rules
// writes.
TEST(ReaderOracle, HandMadeIndexes) {
  for (const std::size_t prefixes : {3000u, 7000u}) {
    SCOPED_TRACE(prefixes);
    TempDir dir;
    std::vector<std::string> heads;
    writeFile(dir.path("dict"), manyPrefixDictionary(prefixes, heads));
    std::vector<std::string> queries{"\xFE\xFE"};
    for (std::size_t i = 0; i < prefixes; ++i) {
      const auto present = lookup(dir.path("dict"), heads[i] + "y");
      ASSERT_EQ(present.result, heads[i] + "x/" + heads[i] + "y") << i;
      ASSERT_EQ(present.count, 2) << i;
      if (i % 500 == 0 || i + 1 == prefixes) {
        for (const char* tail : {"x", "y", "z", ""}) queries.push_back(heads[i] + tail);
      }
    }
    expectHandleAgrees(dir.path("dict"), queries);
    test::expectModesAgree(dir.path("dict"), queries);
  }
}

// Builds `source` with the companion's build call; the status.
std::uint16_t buildWith(const TempDir& dir, const std::string& source, std::uint32_t encoding,
                        std::uint32_t flags, const char* encodingName) {
  return test::buildWithOptions(dir, source, encoding, flags, encodingName, "src.txt");
}

// UTF-8 words of one to four bytes a character, from a small pool.
std::string randomUtf8Source(std::mt19937& rng) {
  auto pick = [&](unsigned n) { return rng() % n; };
  const char* const characters[] = {
      "a", "Z", "7", "\xC3\xA9", "\xE5\xA4\xA7", "\xE5\xB7\xA8", "\xF0\x9F\x98\x80"};
  std::vector<std::string> pool;
  for (int i = 0; i < 10; ++i) {
    std::string w;
    for (unsigned n = 1 + pick(4); n > 0; --n) w += characters[pick(7)];
    pool.push_back(w);
  }
  std::string source;
  for (unsigned l = 1 + pick(30); l > 0; --l) {
    for (unsigned k = 1 + pick(6); k > 0; --k) {
      source += pool[pick(10)];
      if (k > 1) source += "/";
    }
    source += pick(3) == 0 ? "\r\n" : "\n";
  }
  return source;
}

TEST(ReaderOracle, BuildCallSources) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TempDir dir;
    const std::string source = randomUtf8Source(rng);
    const std::uint16_t status = buildWith(dir, source, SYNODICT_UTF8, 0, "UTF-8");
    ASSERT_EQ(status, DICT_OK) << test::hex(source);
    expectHandleAgrees(dir.path("dict"), queriesFor(source));
    test::expectModesAgree(dir.path("dict"), queriesFor(source));
    Handle h(dir.path("dict"));
    EXPECT_STREQ(encodingSynoDictAPI(h.dict), "UTF-8");
  }
}

TEST(ReaderOracle, ExtendedLimitsPastSixThousandPrefixes) {
  TempDir dir;
  std::string source;
  for (std::size_t i = 0; i < 7000; ++i) {
    std::string c;
    c += static_cast<char>(0x81 + i / 190);
    c += static_cast<char>(0x40 + i % 190);
    source += c + "x/" + c + "y/w" + std::to_string(i % 50) + "\n";
  }
  const std::uint16_t status =
      buildWith(dir, source, SYNODICT_DOUBLE_BYTE, SYNODICT_BUILD_EXTENDED_LIMITS, nullptr);
  ASSERT_EQ(status, DICT_OK);
  expectHandleAgrees(dir.path("dict"), queriesFor(source));
  test::expectModesAgree(dir.path("dict"), queriesFor(source));
}

// Mapped (with an index) or read (without), a file whose content does not
// match its hash is refused.
TEST(ReaderOpen, TrailerHashIsChecked) {
  for (const std::uint32_t flags : {0u, SYNODICT_BUILD_NO_INDEX}) {
    SCOPED_TRACE(flags);
    TempDir dir;
    ASSERT_EQ(buildWith(dir, "big/large\n", SYNODICT_DOUBLE_BYTE, flags, "GBK"), DICT_OK);
    std::string file = test::readFile(dir.path("dict"));
    {
      Handle h(dir.path("dict"));
      ASSERT_EQ(h.status, DICT_OK);
      EXPECT_STREQ(encodingSynoDictAPI(h.dict), "GBK");
    }
    const std::size_t content = file.size() - (flags == 0 ? TRAILER_V2_BYTES : TRAILER_BYTES);
    writeFile(dir.path("dict"),
              test::incrementByte(file, file.size() - TRAILER_BYTES + TRAILER_HASH));
    testing::internal::CaptureStderr();
    Handle h(dir.path("dict"));
    EXPECT_EQ(h.status, DICT_ERR_DAMAGED);
    EXPECT_EQ(h.dict, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(h.message, "Check " + dir.path("dict") + " error: damaged at offset " +
                             std::to_string(content) +
                             ": the content does not match the trailer's hash");
  }
}

TEST(ReaderOpen, Statuses) {
  TempDir dir;
  ASSERT_EQ(buildFrom(dir, "big/large\n").status, DICT_OK);
  ::mkdir(dir.path("directory").c_str(), 0700);
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  const std::string file = test::readFile(dir.path("dict"));
  writeFile(dir.path("cut"), test::shrink(file, 1));
  writeFile(dir.path("empty"), "");
  // No prefixes, then a million empty line records: refused at the first.
  writeFile(dir.path("zeros"), std::string(2 << 20, '\0'));
  struct Case {
    std::string name;
    std::uint16_t status;
    std::string message;
  };
  const Case cases[] = {
      {"dict", DICT_OK, ""},
      {"absent", DICT_ERR_FILE,
       "Open " + dir.path("absent") + " for read error: " + std::strerror(ENOENT)},
      {"directory", DICT_ERR_FILE,
       "Open " + dir.path("directory") + " for read error: " + std::strerror(EISDIR)},
      {"fifo", DICT_ERR_FILE, "Open " + dir.path("fifo") + " for read error: not a regular file"},
      {"cut", DICT_ERR_DAMAGED,
       "Check " + dir.path("cut") +
           " error: damaged at offset 36: line record of 9 bytes runs past the end of the "
           "content"},
      {"empty", DICT_ERR_DAMAGED,
       "Check " + dir.path("empty") + " error: damaged at offset 0: file of 0 bytes has no header"},
      {"zeros", DICT_ERR_DAMAGED,
       "Check " + dir.path("zeros") + " error: damaged at offset 2: empty line record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int descriptors = test::openDescriptorCount();
    testing::internal::CaptureStderr();
    // The line in the caller's buffer, and from the call without one
    // nowhere: neither writes to stderr.
    char message[SYNODICT_MESSAGE_BYTES];
    std::memset(message, 'x', sizeof message);
    SynoDictOpenOptions options{};
    options.size = sizeof options;
    options.message = message;
    options.messageCapacity = sizeof message;
    SynoDict* dict = reinterpret_cast<SynoDict*>(&dir);
    EXPECT_EQ(openWithOptionsSynoDictAPI(dir.path(c.name).c_str(), &options, &dict), c.status);
    EXPECT_EQ(dict != nullptr, c.status == DICT_OK);
    closeSynoDictAPI(dict);
    EXPECT_EQ(message, c.message);
    dict = reinterpret_cast<SynoDict*>(&dir);
    EXPECT_EQ(openSynoDictAPI(dir.path(c.name).c_str(), &dict), c.status);
    EXPECT_EQ(dict != nullptr, c.status == DICT_OK);
    closeSynoDictAPI(dict);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
  }
}

TEST(ReaderOpen, NullArguments) {
  TempDir dir;
  ASSERT_EQ(buildFrom(dir, "big/large\n").status, DICT_OK);
  SynoDict* dict = reinterpret_cast<SynoDict*>(&dir);
  EXPECT_EQ(openSynoDictAPI(nullptr, &dict), DICT_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(dict, nullptr);
  EXPECT_EQ(openSynoDictAPI(dir.path("dict").c_str(), nullptr), DICT_ERR_INVALID_ARGUMENT);

  Handle h(dir.path("dict"));
  ASSERT_EQ(h.status, DICT_OK);
  char result[SYNODICT_RESULT_BUFFER_BYTES];
  std::uint16_t count = 0;
  std::size_t n = 0;
  int stale = 0;
  EXPECT_EQ(lookupOpenSynoDictAPI(nullptr, "big", &count, result), DICT_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(lookupOpenSynoDictAPI(h.dict, nullptr, &count, result), DICT_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(lookupOpenSynoDictAPI(h.dict, "big", nullptr, result), DICT_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(lookupOpenSynoDictAPI(h.dict, "big", &count, nullptr), DICT_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(lookupBatchSynoDictAPI(h.dict, "big", 3, nullptr, 10, &n, &n, &n),
            DICT_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(isStaleSynoDictAPI(nullptr, &stale), DICT_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(isStaleSynoDictAPI(h.dict, nullptr), DICT_ERR_INVALID_ARGUMENT);
  EXPECT_STREQ(encodingSynoDictAPI(nullptr), "");
  EXPECT_STREQ(encodingSynoDictAPI(h.dict), "");
  closeSynoDictAPI(nullptr);
}

TEST(ReaderLookup, WordAndResultInOneBuffer) {
  TempDir dir;
  ASSERT_EQ(buildFrom(dir, "big/large/huge\nlarge/wide\n").status, DICT_OK);
  Handle h(dir.path("dict"));
  ASSERT_EQ(h.status, DICT_OK);
  for (const auto& [word, answer] :
       {std::pair<std::string, std::string>{"large", "big/large/huge/wide"},
        {"absent", "absent"}}) {
    std::string buffer(SYNODICT_RESULT_BUFFER_BYTES, '\0');
    std::memcpy(buffer.data(), word.c_str(), word.size() + 1);
    std::uint16_t count = 0;
    EXPECT_EQ(lookupOpenSynoDictAPI(h.dict, buffer.data(), &count, buffer.data()), DICT_OK);
    EXPECT_EQ(buffer.c_str(), answer);
  }
}

// A file whose every offset and length is in bounds but whose postings
// point at any line: what the open's walk lets through. Lines of "/", runs
// of "/", CR and NUL around the words (the walk refuses a line holding an
// LF), words holding "/", LF or NUL, a word's postings past the 100 taken
// and its lines past the result limit.
std::string scrambledDictionary(std::mt19937& rng, std::vector<std::string>& words) {
  auto pick = [&](unsigned n) { return rng() % n; };
  const std::string pieces[] = {"a", "b", "ab", "ba", "/", "\r", "\n", std::string(1, '\0')};
  const std::string linePieces[] = {"a", "b", "ab", "ba", "/", "\r", "//", std::string(1, '\0')};
  std::vector<std::string> lines;
  for (unsigned l = 1 + pick(12); l > 0; --l) {
    std::string text;
    const unsigned length = pick(8) == 0 ? 1200 + pick(1500) : 1 + pick(24);
    while (text.size() < length) text += linePieces[pick(pick(4) == 0 ? 8 : 4)];
    lines.push_back(text);
  }
  // Words by prefix: "a", "b", and "a" with a second byte.
  std::map<std::string, std::vector<std::string>> sections;
  for (unsigned w = 1 + pick(10); w > 0; --w) {
    std::string word = pieces[pick(4)];
    for (unsigned k = pick(3); k > 0; --k) word += pieces[pick(pick(6) == 0 ? 8 : 4)];
    if (word.size() > 1 && word[1] == '\0' && word.size() > 2) word.resize(1);
    const std::string prefix = word.size() > 1 ? word.substr(0, 2) : word + '\0';
    sections[prefix].push_back(word);
    words.push_back(word);
  }
  std::vector<std::uint32_t> lineOffsets;
  std::size_t sectionBytes = 0;
  std::vector<std::vector<std::pair<std::string, std::size_t>>> postings;
  for (const auto& section : sections) {
    postings.emplace_back();
    for (const std::string& word : section.second) {
      for (unsigned n = 1 + pick(pick(5) == 0 ? 130 : 4); n > 0; --n) {
        postings.back().emplace_back(word, pick(static_cast<unsigned>(lines.size())));
        sectionBytes += POSTING_HEADER_BYTES + word.size();
      }
    }
    sectionBytes += SECTION_HEADER_BYTES;
  }
  std::size_t at = indexEnd(sections.size()) + sectionBytes;
  for (const std::string& text : lines) {
    lineOffsets.push_back(static_cast<std::uint32_t>(at));
    at += LINE_HEADER_BYTES + text.size();
  }
  auto le16 = [](std::size_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  auto le32 = [&](std::size_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  std::string file = le16(sections.size());
  std::size_t sectionAt = indexEnd(sections.size());
  std::size_t i = 0;
  for (const auto& entry : sections) {
    file += entry.first + le32(sectionAt);
    sectionAt += SECTION_HEADER_BYTES;
    for (const auto& [word, line] : postings[i++]) sectionAt += POSTING_HEADER_BYTES + word.size();
  }
  for (const auto& section : postings) {
    file += le16(section.size());
    for (const auto& [word, line] : section) {
      file += char(word.size()) + le32(lineOffsets[line]) + word;
    }
  }
  for (const std::string& text : lines) file += le16(text.size()) + text;
  return file;
}

TEST(ReaderOracle, PostingsAtAnyLine) {
  std::mt19937 rng(20261222);
  TempDir dir;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> queries{"a", "b", "ab", "ba", "aa", "abab", "a/", "a/b", "b/a"};
    const std::string file = scrambledDictionary(rng, queries);
    writeFile(dir.path("dict"), file);
    expectHandleAgrees(dir.path("dict"), queries);
    test::expectModesAgree(dir.path("dict"), queries);
    if (HasFailure()) {
      ADD_FAILURE() << test::hex(file);
      return;
    }
  }
}

// A real dictionary cut at every length and with bytes overwritten: the
// handle refuses a cut one (its sections no longer fit), and refuses an
// overwritten one or answers as lookupSynoDictAPI does on that file.
TEST(ReaderDamage, TruncatedAndOverwritten) {
  TempDir dir;
  const std::string file = buildFrom(dir, test::DAMAGE_SOURCE).file;
  ASSERT_FALSE(file.empty());
  const auto words = queriesFor(test::DAMAGE_SOURCE);
  bool someOpened = false;
  for (const test::Damaged& damaged : test::damagedVariants(file)) {
    SCOPED_TRACE(damaged.what);
    writeFile(dir.path("bad"), damaged.bytes);
    testing::internal::CaptureStderr();
    char message[SYNODICT_MESSAGE_BYTES];
    SynoDictOpenOptions options{};
    options.size = sizeof options;
    options.message = message;
    options.messageCapacity = sizeof message;
    SynoDict* dict = nullptr;
    const std::uint16_t status =
        openWithOptionsSynoDictAPI(dir.path("bad").c_str(), &options, &dict);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::string diagnostic = message;
    closeSynoDictAPI(dict);
    if (damaged.damage == test::Damage::NONE) {
      // The file's own bytes open.
      ASSERT_EQ(status, DICT_OK) << diagnostic;
      continue;
    }
    if (status == DICT_OK && damaged.damage == test::Damage::OVERWRITTEN) {
      someOpened = true;
      expectHandleAgrees(dir.path("bad"), words);
      test::expectModesAgree(dir.path("bad"), words);
      continue;
    }
    ASSERT_EQ(status, DICT_ERR_DAMAGED) << test::hex(damaged.bytes);
    EXPECT_EQ(dict, nullptr);
    EXPECT_EQ(diagnostic.find('\n'), std::string::npos) << diagnostic;
    EXPECT_EQ(diagnostic.rfind("Check " + dir.path("bad") + " error: damaged at offset ", 0), 0u)
        << diagnostic;
  }
  // A flipped byte inside a word leaves the structure whole: the files the
  // handle opens, and the comparison of their answers, are part of what
  // this looks at.
  EXPECT_TRUE(someOpened);
}

TEST(ReaderBatch, Layout) {
  TempDir dir;
  ASSERT_EQ(buildFrom(dir, "big/large/huge\nlarge/wide\n").status, DICT_OK);
  Handle h(dir.path("dict"));
  ASSERT_EQ(h.status, DICT_OK);
  struct Case {
    std::string input;
    std::string output;
    std::size_t answered;
  };
  const Case cases[] = {
      {"", "", 0},
      {"large\nwide\n", "4\tbig/large/huge/wide\n2\tlarge/wide\n", 2},
      {"large\nwide", "4\tbig/large/huge/wide\n2\tlarge/wide\n", 2},  // last word ends the input
      {"large\r\nwide\r", "4\tbig/large/huge/wide\n2\tlarge/wide\n", 2},  // a CR before the LF
      {"\n\nbig\n", "1\t\n1\t\n3\tbig/large/huge\n", 3},  // an empty word answers itself
      {std::string("big\0x\nbig", 9), std::string("1\tbig\0x\n3\tbig/large/huge\n", 25), 2},
      {"larg\ne\rx\n", "1\tlarg\n1\te\rx\n", 2},  // only a CR that ends a word goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::hex(c.input));
    std::string out(1000, '#');
    std::size_t consumed = 1;
    std::size_t written = 1;
    std::size_t answered = 1;
    EXPECT_EQ(lookupBatchSynoDictAPI(h.dict, c.input.data(), c.input.size(), out.data(), out.size(),
                                     &consumed, &written, &answered),
              DICT_OK);
    EXPECT_EQ(out.substr(0, written), c.output);
    EXPECT_EQ(consumed, c.input.size());
    EXPECT_EQ(answered, c.answered);
  }
}

TEST(ReaderBatch, StopsBeforeALineThatDoesNotFit) {
  TempDir dir;
  ASSERT_EQ(buildFrom(dir, "big/large/huge\nlarge/wide\n").status, DICT_OK);
  Handle h(dir.path("dict"));
  ASSERT_EQ(h.status, DICT_OK);
  const std::string input = "wide\nlarge\n";
  std::size_t consumed = 0;
  std::size_t written = 0;
  std::size_t answered = 0;
  // Room for "2\tlarge/wide\n" and one byte less than the next line.
  std::string out(13 + 21, '#');
  ASSERT_EQ(lookupBatchSynoDictAPI(h.dict, input.data(), input.size(), out.data(), out.size(),
                                   &consumed, &written, &answered),
            DICT_OK);
  EXPECT_EQ(out.substr(0, written), "2\tlarge/wide\n");
  EXPECT_EQ(consumed, 5u);
  EXPECT_EQ(answered, 1u);
  EXPECT_EQ(out[written], '#');
  // Not even the first line fits: nothing is answered.
  EXPECT_EQ(lookupBatchSynoDictAPI(h.dict, input.data() + consumed, input.size() - consumed,
                                   out.data(), 21, &consumed, &written, &answered),
            DICT_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(consumed + written + answered, 0u);
}

// What a run of batch calls gives: each call answers the words whose lines
// fit in `capacity` bytes, in order, and stops before the first that does
// not; the next call goes on from there.
struct BatchCall {
  std::uint16_t status;
  std::size_t consumed;
  std::string output;
  bool operator==(const BatchCall&) const = default;
};

std::vector<BatchCall> batchCalls(const SynoDict* dict, const std::string& input,
                                  std::size_t capacity) {
  std::vector<BatchCall> calls;
  std::vector<char> out(capacity);
  for (std::size_t at = 0; at < input.size();) {
    std::size_t consumed = 0;
    std::size_t written = 0;
    std::size_t answered = 0;
    const std::uint16_t status =
        lookupBatchSynoDictAPI(dict, input.data() + at, input.size() - at, out.data(), capacity,
                               &consumed, &written, &answered);
    calls.push_back(BatchCall{status, consumed, std::string(out.data(), written)});
    if (status != DICT_OK || consumed == 0) break;
    at += consumed;
  }
  return calls;
}

// The answer line each word must get from a handle in answer modes
// `modes` (lookupSynoDictAPI's answer in none).
std::vector<std::string> expectedLines(const std::string& dictPath,
                                       const std::vector<std::string>& words, std::uint32_t modes) {
  const test::ExpectedInModes expected(test::readFile(dictPath));
  std::vector<std::string> lines;
  for (const std::string& word : words) {
    const test::ModeAnswer a = expected.lookup(dictPath, word, modes);
    lines.push_back(std::to_string(a.count) + "\t" + a.text + "\n");
  }
  return lines;
}

// The same calls worked out from those lines.
std::vector<BatchCall> expectedBatchCalls(const std::vector<std::string>& words,
                                          const std::vector<std::string>& lines,
                                          std::size_t capacity) {
  std::vector<BatchCall> calls;
  for (std::size_t k = 0; k < words.size();) {
    BatchCall call{DICT_OK, 0, ""};
    for (; k < words.size(); ++k) {
      const std::string& line = lines[k];
      if (call.output.size() + line.size() > capacity) break;
      call.output += line;
      call.consumed += words[k].size() + 1;
    }
    if (call.consumed == 0) call.status = DICT_ERR_INVALID_ARGUMENT;
    calls.push_back(call);
    if (call.status != DICT_OK) break;
  }
  return calls;
}

// A handle that searches its copy of the file (its answers would pass the
// memory bound) frames the batch output as one that holds the answers, for
// every room in `out`: a short answer fits in 1,000 bytes, and 1 MiB takes
// every long answer that fits.
TEST(ReaderBatch, EveryKindOfHandleFramesAlike) {
  TempDir dir;
  std::string group;
  std::string shortGroup;
  for (int w = 0; w < 1500; ++w) {
    group += (w == 0 ? "w" : "/w") + std::to_string(w);
    if (w == 299) shortGroup = group;
  }
  const struct {
    const char* name;
    std::string source;
  } dictionaries[] = {
      {"answers-held", "big/large/huge\nlarge/wide\nw1/w2\n" + shortGroup + "\n"},
      {"file-searched", group + "\n" + group + "\n" + group + "\n"},
  };
  std::vector<std::string> words{"x", "big", "", "w7"};
  for (int w = 0; w < 60; ++w) words.push_back("w" + std::to_string(w * 25));
  std::string input;
  for (const std::string& word : words) input += word + "\n";
  const std::size_t capacities[] = {1000, 30000, SYNODICT_BATCH_LINE_BYTES - 1,
                                    SYNODICT_BATCH_LINE_BYTES, std::size_t{1} << 20};
  for (const auto& d : dictionaries) {
    SCOPED_TRACE(d.name);
    ASSERT_EQ(buildFrom(dir, d.source, d.name).status, DICT_OK);
    // The resume points of every answer mode.
    for (const std::uint32_t modes : test::answerModes()) {
      SCOPED_TRACE("modes " + std::to_string(modes));
      SynoDict* const dict = test::openInModes(dir.path(d.name), modes);
      ASSERT_NE(dict, nullptr);
      const std::vector<std::string> lines = expectedLines(dir.path(d.name), words, modes);
      for (const std::size_t capacity : capacities) {
        SCOPED_TRACE(capacity);
        const std::vector<BatchCall> got = batchCalls(dict, input, capacity);
        const std::vector<BatchCall> expected = expectedBatchCalls(words, lines, capacity);
        EXPECT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
          SCOPED_TRACE(i);
          EXPECT_EQ(got[i].status, expected[i].status);
          EXPECT_EQ(got[i].consumed, expected[i].consumed);
          EXPECT_TRUE(got[i].output == expected[i].output);
        }
      }
      closeSynoDictAPI(dict);
    }
  }
}

// The call with the caller's capacity: the answer of every mode at any
// size, the bytes it needs when the buffer is short (nothing else written),
// the word in the same buffer, and `found` apart from the count.
TEST(ReaderLookupInto, CapacityFoundAndModes) {
  TempDir dir;
  ASSERT_EQ(buildFrom(dir, "big/large/big\nsolo\nhuge/big\n").status, DICT_OK);
  struct Case {
    std::uint32_t modes;
    const char* word;
    const char* answer;
    std::uint32_t count;
    int found;
  };
  const Case cases[] = {
      {0, "big", "big/large/large/huge", 4, 1},  // every repeat but the word's kept
      {SYNODICT_OPEN_UNIQUE, "big", "big/large/huge", 3, 1},
      {SYNODICT_OPEN_UNIQUE, "huge", "huge/big", 2, 1},
      {SYNODICT_OPEN_GROUPS, "big", "big/large/big\tbig/large/big\thuge/big", 8, 1},
      {SYNODICT_OPEN_GROUPS | SYNODICT_OPEN_UNIQUE, "big", "big/large\thuge/big", 4, 1},
      {0, "solo", "solo", 1, 1},  // a group of one
      {0, "absent", "absent", 1, 0},
      {SYNODICT_OPEN_UNIQUE, "absent", "absent", 1, 0},
      {0, "", "", 1, 0},
      {0, "big/large", "big/large", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " modes " + std::to_string(c.modes));
    SynoDict* const dict = test::openInModes(dir.path("dict"), c.modes);
    ASSERT_NE(dict, nullptr);
    const std::size_t length = std::strlen(c.answer);
    std::uint32_t count = 0;
    std::size_t needed = 0;
    int found = -1;
    // One byte short: only the three sizes are written.
    std::string out(length, '#');
    EXPECT_EQ(lookupIntoSynoDictAPI(dict, c.word, out.data(), out.size(), &count, &needed, &found),
              DICT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(out, std::string(length, '#'));
    EXPECT_EQ(needed, length + 1);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(found, c.found);
    // Exactly the room, the word in it.
    out.assign(length + 1, '#');
    out.replace(0, std::strlen(c.word) + 1, std::string(c.word) + '\0');
    count = 0;
    found = -1;
    EXPECT_EQ(
        lookupIntoSynoDictAPI(dict, out.data(), out.data(), out.size(), &count, &needed, &found),
        DICT_OK);
    EXPECT_EQ(out, std::string(c.answer) + '\0');
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(found, c.found);
    closeSynoDictAPI(dict);
  }
}

// A word in five lines of 16,000 entries: an answer of every line takes
// more entries than a 16-bit count holds and more bytes than the first
// per-word call's buffer, which refuses it; lookupIntoSynoDictAPI and the
// batch call take it whole.
TEST(ReaderLookupInto, AnswersPastTheFirstCallsLimits) {
  TempDir dir;
  // One-byte words, so that no prefix passes its 65,535 postings.
  const std::string letters = "abcdefghijklmnopqrstuvxyz0123456789";
  std::string line = "w";
  for (int i = 0; i < 16000; ++i) line += std::string("/") + letters[i % letters.size()];
  std::string source;
  for (int i = 0; i < 5; ++i) source += line + "\n";
  ASSERT_EQ(buildFrom(dir, source).status, DICT_OK);
  SynoDict* const dict = test::openInModes(dir.path("dict"), SYNODICT_OPEN_EVERY_LINE);
  ASSERT_NE(dict, nullptr);
  const test::LookupInto got = test::lookupInto(dict, "w");
  EXPECT_EQ(got.status, DICT_OK);
  EXPECT_EQ(got.answer.count, 80001u);  // the word once, every other entry of the five lines
  EXPECT_EQ(got.needed, 1 + 80000 * 2 + 1u);
  std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
  std::uint16_t count = 0;
  EXPECT_EQ(lookupOpenSynoDictAPI(dict, "w", &count, result.data()), DICT_ERR_INVALID_ARGUMENT);
  closeSynoDictAPI(dict);
  // Each mode against its model, the batch's lines among them.
  test::expectModesAgree(dir.path("dict"), {"w", "W", "w0"});
}

TEST(ReaderStale, ReplacedOrRemovedPathIsStale) {
  TempDir dir;
  ASSERT_EQ(buildFrom(dir, "big/large\n").status, DICT_OK);
  ASSERT_EQ(buildFrom(dir, "big/huge\n", "other").status, DICT_OK);
  Handle h(dir.path("dict"));
  ASSERT_EQ(h.status, DICT_OK);
  int stale = 7;
  ASSERT_EQ(isStaleSynoDictAPI(h.dict, &stale), DICT_OK);
  EXPECT_EQ(stale, 0);
  ASSERT_EQ(::rename(dir.path("other").c_str(), dir.path("dict").c_str()), 0);
  ASSERT_EQ(isStaleSynoDictAPI(h.dict, &stale), DICT_OK);
  EXPECT_EQ(stale, 1);
  // The handle keeps the dictionary it opened.
  char result[SYNODICT_RESULT_BUFFER_BYTES];
  std::uint16_t count = 0;
  ASSERT_EQ(lookupOpenSynoDictAPI(h.dict, "big", &count, result), DICT_OK);
  EXPECT_STREQ(result, "big/large");
  ASSERT_EQ(::unlink(dir.path("dict").c_str()), 0);
  stale = 0;
  ASSERT_EQ(isStaleSynoDictAPI(h.dict, &stale), DICT_OK);
  EXPECT_EQ(stale, 1);
}

// Every way the path can come to name other content than the handle read,
// the same inode rewritten included (its descriptor's fstat follows the
// rewrite, so only what was recorded before the read can tell). The old
// file's times are set an hour back first, so that a rewrite within the
// file system's timestamp granularity still shows; the new content is as
// long as the old, so that only the times tell an in-place rewrite.
TEST(ReaderStale, EveryChangeOfThePathIsStale) {
  struct Case {
    const char* name;
    // Changes the path, given the dictionary's path and a second
    // dictionary beside it; false when the change could not be made.
    std::function<bool(const std::string& dict, const std::string& other)> change;
    std::uint16_t status;
    int stale;
    bool sameInode;  // the path names the inode the handle holds afterwards
  };
  const auto rebuiltInPlaceWithUnlinkRefused = [](const std::string& dict, const std::string&) {
    // The directory is closed to the builder, so createSynoDictAPI cannot
    // remove the old file and overwrites it instead. Root is not held back
    // by permission bits: then the build runs as another user, who owns
    // the file but not the directory.
    const std::string folder = dict.substr(0, dict.rfind('/'));
    const std::string source = folder + "/../rewrite.txt";
    writeFile(source, "big/lorge\n");
    test::ChildLimits limits;
    if (::geteuid() == 0) {
      limits.uid = test::NOBODY;
      if (::chown(dict.c_str(), test::NOBODY, test::NOBODY) != 0) return false;
    }
    if (::chmod(folder.c_str(), 0555) != 0) return false;
    const test::ChildRun run = test::runInChild(
        [&] {
          std::uint16_t lines = 0;
          return std::to_string(createSynoDictAPI(source.c_str(), dict.c_str(), &lines));
        },
        limits);
    ::chmod(folder.c_str(), 0755);
    return run.ran && run.output == std::to_string(DICT_OK);
  };
  const auto copiedOver = [](const std::string& dict, const std::string& other) {
    // What cp does: the same inode opened with O_TRUNC and written.
    const std::string bytes = test::readFile(other);
    const int fd = ::open(dict.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && written;
  };
  const auto renamedOver = [](const std::string& dict, const std::string& other) {
    return ::rename(other.c_str(), dict.c_str()) == 0;
  };
  const auto rebuiltAtomically = [](const std::string& dict, const std::string& other) {
    const std::string source = dict.substr(0, dict.rfind('/')) + "/../atomic.txt";
    writeFile(source, "big/lorge\n");
    (void)other;
    return buildSynoDictAPI(source.c_str(), dict.c_str(), nullptr, nullptr) == DICT_OK;
  };
  const auto removed = [](const std::string& dict, const std::string&) {
    return ::unlink(dict.c_str()) == 0;
  };
  const auto replacedByADirectory = [](const std::string& dict, const std::string&) {
    return ::unlink(dict.c_str()) == 0 && ::mkdir(dict.c_str(), 0700) == 0;
  };
  const auto replacedByASymlinkToAnother = [](const std::string& dict, const std::string& other) {
    return ::unlink(dict.c_str()) == 0 && ::symlink(other.c_str(), dict.c_str()) == 0;
  };
  const auto movedAndLinkedBack = [](const std::string& dict, const std::string&) {
    // A symlink to the very file the handle read: the path still names it,
    // but the rename changed its change time, and a stale handle costs only
    // a reopen.
    const std::string moved = dict + ".moved";
    return ::rename(dict.c_str(), moved.c_str()) == 0 &&
           ::symlink(moved.c_str(), dict.c_str()) == 0;
  };
  const auto replacedByADanglingSymlink = [](const std::string& dict, const std::string&) {
    return ::unlink(dict.c_str()) == 0 && ::symlink("nothing-here", dict.c_str()) == 0;
  };
  const auto replacedByASymlinkLoop = [](const std::string& dict, const std::string&) {
    return ::unlink(dict.c_str()) == 0 && ::symlink(dict.c_str(), dict.c_str()) == 0;
  };
  const auto untouched = [](const std::string&, const std::string&) { return true; };
  const Case cases[] = {
      {"untouched", untouched, DICT_OK, 0, true},
      {"rebuilt in place, its removal refused", rebuiltInPlaceWithUnlinkRefused, DICT_OK, 1, true},
      {"copied over (O_TRUNC, the same inode)", copiedOver, DICT_OK, 1, true},
      {"another file renamed over it", renamedOver, DICT_OK, 1, false},
      {"rebuilt atomically", rebuiltAtomically, DICT_OK, 1, false},
      {"removed", removed, DICT_OK, 1, false},
      {"replaced by a directory", replacedByADirectory, DICT_OK, 1, false},
      {"replaced by a symlink to another dictionary", replacedByASymlinkToAnother, DICT_OK, 1,
       false},
      {"moved, and a symlink to it left at the path", movedAndLinkedBack, DICT_OK, 1, true},
      {"replaced by a dangling symlink", replacedByADanglingSymlink, DICT_OK, 1, false},
      {"replaced by a symlink to itself", replacedByASymlinkLoop, DICT_ERR_FILE, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::chmod(dir.path(".").c_str(), 0755);
    ASSERT_EQ(::mkdir(dir.path("kept").c_str(), 0755), 0);
    const std::string dict = dir.path("kept/dict");
    const std::string other = dir.path("kept/other");
    writeFile(dir.path("a.txt"), "big/large\n");
    writeFile(dir.path("b.txt"), "big/lorge\n");
    std::uint16_t lines = 0;
    ASSERT_EQ(createSynoDictAPI(dir.path("a.txt").c_str(), dict.c_str(), &lines), DICT_OK);
    ASSERT_EQ(createSynoDictAPI(dir.path("b.txt").c_str(), other.c_str(), &lines), DICT_OK);
    ASSERT_EQ(test::readFile(dict).size(), test::readFile(other).size());
    const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dict.c_str(), anHourAgo, 0), 0);
    struct stat before;
    ASSERT_EQ(::stat(dict.c_str(), &before), 0);
    Handle h(dict);
    ASSERT_EQ(h.status, DICT_OK);

    ASSERT_TRUE(c.change(dict, other));
    struct stat after {};
    const bool named = ::stat(dict.c_str(), &after) == 0;
    EXPECT_EQ(named && after.st_dev == before.st_dev && after.st_ino == before.st_ino, c.sameInode);
    int stale = 7;
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(isStaleSynoDictAPI(h.dict, &stale), c.status);
    const int error = errno;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(stale, c.stale);
    // A failed check says why in errno, and nowhere else.
    if (c.status != DICT_OK) {
      EXPECT_EQ(error, ELOOP);
    }
    // Stale or not, the handle answers from what it read.
    char result[SYNODICT_RESULT_BUFFER_BYTES];
    std::uint16_t count = 0;
    ASSERT_EQ(lookupOpenSynoDictAPI(h.dict, "big", &count, result), DICT_OK);
    EXPECT_STREQ(result, "big/large");
  }
}

TEST(ReaderCpp, DictionaryWrapper) {
  TempDir dir;
  ASSERT_EQ(buildFrom(dir, "big/large/huge\nlarge/wide\n").status, DICT_OK);
  synodict::Dictionary opened(dir.path("dict"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened.status(), DICT_OK);
  std::uint16_t count = 0;
  EXPECT_EQ(opened.lookup("large", &count), "big/large/huge/wide");
  EXPECT_EQ(count, 4);
  EXPECT_EQ(opened.lookup(std::string_view("large/wide").substr(6)), "large/wide");
  EXPECT_EQ(opened.lookup(std::string("big\0x", 5), &count), std::string("big\0x", 5));
  EXPECT_EQ(count, 1);
  const std::string longWord(150, 'a');
  EXPECT_EQ(opened.lookup(longWord), longWord);
  std::vector<char> buffer(SYNODICT_RESULT_BUFFER_BYTES);
  EXPECT_EQ(opened.lookupInto("big", buffer.data(), buffer.size()), 3);
  EXPECT_STREQ(buffer.data(), "big/large/huge");
  EXPECT_EQ(opened.lookupInto("big", buffer.data(), 100), 0);  // too small: nothing written
  EXPECT_STREQ(buffer.data(), "big/large/huge");
  EXPECT_FALSE(opened.stale());

  synodict::Dictionary moved(std::move(opened));
  EXPECT_FALSE(opened);  // NOLINT(bugprone-use-after-move): moved-from state is documented
  EXPECT_EQ(moved.lookup("wide"), "large/wide");
  opened = std::move(moved);
  EXPECT_EQ(opened.lookup("wide"), "large/wide");

  testing::internal::CaptureStderr();
  synodict::Dictionary missing(dir.path("absent"));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.status(), DICT_ERR_FILE);
  EXPECT_EQ(missing.lookup("large", &count), "large");
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(missing.stale());
  EXPECT_STREQ(missing.encoding(), "");
}

TEST(ReaderCpp, EntriesAndGroups) {
  TempDir dir;
  ASSERT_EQ(buildFrom(dir, "big/large/big\nsolo\nhuge/big\n").status, DICT_OK);
  using Groups = std::vector<std::vector<std::string>>;
  struct Case {
    std::uint32_t modes;
    const char* word;
    Groups groups;
    bool found;
  };
  const Case cases[] = {
      {0, "big", {{"big", "large", "large", "huge"}}, true},
      {SYNODICT_OPEN_UNIQUE, "huge", {{"huge", "big"}}, true},
      {SYNODICT_OPEN_GROUPS | SYNODICT_OPEN_UNIQUE,
       "big",
       {{"big", "large"}, {"huge", "big"}},
       true},
      {SYNODICT_OPEN_GROUPS, "solo", {{"solo"}}, true},
      {SYNODICT_OPEN_GROUPS, "absent", {{"absent"}}, false},
      {0, "solo", {{"solo"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " modes " + std::to_string(c.modes));
    const synodict::Dictionary d(dir.path("dict").c_str(), c.modes);
    ASSERT_TRUE(d);
    bool found = !c.found;
    EXPECT_EQ(d.lookupGroups(c.word, &found), c.groups);
    EXPECT_EQ(found, c.found);
    std::vector<std::string> entries;
    for (const auto& group : c.groups) entries.insert(entries.end(), group.begin(), group.end());
    EXPECT_EQ(d.lookupEntries(c.word), entries);
  }
  // A word that holds a NUL, and an empty Dictionary, answer themselves.
  const synodict::Dictionary d(dir.path("dict").c_str(), 0);
  EXPECT_EQ(d.lookupEntries(std::string("big\0x", 5)),
            std::vector<std::string>{std::string("big\0x", 5)});
  const synodict::Dictionary none;
  std::uint32_t count = 7;
  EXPECT_EQ(none.answer("big", &count), "big");
  EXPECT_EQ(count, 0u);
}

// Long synonym groups make every word's answer long: three lines of 1,500
// words give each word an answer of about 27,000 bytes, 350 times the file.
// The handle then keeps to its bound (three times the file and 4 MiB) by
// searching its copy of the file, and still answers as lookupSynoDictAPI.
TEST(ReaderOpen, AnswersPastTheMemoryBoundAreSearchedInstead) {
  TempDir dir;
  std::string line;
  for (int w = 0; w < 1500; ++w) line += (w == 0 ? "w" : "/w") + std::to_string(w);
  const std::string source = line + "\n" + line + "\n" + line + "\n";
  // buildFrom holds the handle and the batch call to lookupSynoDictAPI's
  // answers for a sample of the words.
  const test::BuildOutcome built = buildFrom(dir, source);
  ASSERT_EQ(built.status, DICT_OK);
  expectHandleAgrees(dir.path("dict"), {"w0", "w750", "w1499", "w1500", "x"});
  test::expectModesAgree(dir.path("dict"), {"w0", "w750", "w1499", "w1500", "x"});

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const auto heldNow = [] {
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const std::size_t before = heldNow();
  SynoDict* dict = nullptr;
  ASSERT_EQ(openSynoDictAPI(dir.path("dict").c_str(), &dict), DICT_OK);
  const std::size_t held = heldNow() - before;
  closeSynoDictAPI(dict);
  EXPECT_LE(held, 3 * built.file.size() + (std::size_t{4} << 20)) << built.file.size();
#endif
}

// When the path cannot be looked at, the check fails and says why, leaving
// *stale alone; a directory above the path replaced by a file means the
// path names nothing, which is stale. The handle's user owns the
// directories (the unprivileged user when the tests run as root, whom
// permission bits bind).
TEST(ReaderStale, PathThatCannotBeLookedAt) {
  TempDir dir;
  const std::string home = dir.path("home");
  const std::string kept = home + "/kept";
  const std::string dict = kept + "/dict";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  writeFile(dir.path("src.txt"), "big/large\n");
  test::ChildLimits limits;
  ASSERT_TRUE(test::homeForNobody(dir, home, limits));
  struct Case {
    const char* name;
    std::function<bool()> change;
    std::function<bool()> undo;
    std::string outcome;  // status and *stale, as "status stale", and errno after a failure
    std::string diagnostic;
  };
  const Case cases[] = {
      {"the directory above made unsearchable", [&] { return ::chmod(kept.c_str(), 0) == 0; },
       [&] { return ::chmod(kept.c_str(), 0700) == 0; },
       std::to_string(DICT_ERR_FILE) + " 7 " + std::to_string(EACCES), ""},
      {"the directory above replaced by a file",
       [&] {
         if (::rename(kept.c_str(), (home + "/old").c_str()) != 0) return false;
         writeFile(kept, "not a directory");
         return true;
       },
       [&] {
         return ::unlink(kept.c_str()) == 0 && ::rename((home + "/old").c_str(), kept.c_str()) == 0;
       },
       std::to_string(DICT_OK) + " 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ChildRun run = test::runInChild(
        [&]() -> std::string {
          if (::mkdir(kept.c_str(), 0700) != 0) return "no directory";
          std::uint16_t lines = 0;
          if (createSynoDictAPI(dir.path("src.txt").c_str(), dict.c_str(), &lines) != DICT_OK) {
            return "no dictionary";
          }
          SynoDict* opened = nullptr;
          if (openSynoDictAPI(dict.c_str(), &opened) != DICT_OK) return "no handle";
          std::string outcome = "unchanged";
          if (c.change()) {
            int stale = 7;
            errno = 0;
            const std::uint16_t status = isStaleSynoDictAPI(opened, &stale);
            // The reason for DICT_ERR_FILE is left in errno, not written.
            const int reason = errno;
            outcome = std::to_string(status) + " " + std::to_string(stale);
            if (status == DICT_ERR_FILE) outcome += " " + std::to_string(reason);
            if (!c.undo()) outcome += ", not undone";
          }
          // Once the path can be looked at again, the handle is current.
          int stale = 7;
          if (isStaleSynoDictAPI(opened, &stale) != DICT_OK || stale != 0) outcome += ", stale";
          closeSynoDictAPI(opened);
          ::unlink(dict.c_str());
          ::rmdir(kept.c_str());
          return outcome;
        },
        limits);
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.output, c.outcome);
    EXPECT_EQ(run.diagnostic, c.diagnostic);
    EXPECT_FALSE(run.descriptorsLeaked);
  }
}

}  // namespace
}  // namespace synodict
