// check_call_test.cc: checkSynoDictAPI. Its verdict against the reader's
// open on every damaged variant of a small file, the report of good files,
// the walk, the size rules of its structs and its statuses, all without a
// byte on stderr.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dict/format.h"
#include "dict/rebuild_check.h"
#include "model.h"
#include "support/damage.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::TempDir;

// "abc/def" and "abd/xyz": prefixes ab, de, xy; sections at 20, 38, 48;
// line records at 58 and 67 (doc/format.md lays them out).
constexpr const char* FIXTURE = "abc/def\r\nabd/xyz\n";

// Leaves an answer index in the file unless flags holds SYNODICT_BUILD_NO_INDEX, so a test that
// passes only a source gets one.
std::uint16_t build(const TempDir& dir, const std::string& source, std::uint32_t encoding = 0,
                    std::uint32_t flags = 0, const char* encodingName = nullptr) {
  return test::buildWithOptions(dir, source, encoding, flags, encodingName);
}

// One check call's outcome, so that a test can compare status, report and stderr text together.
// The status starts at 0xBEEF rather than 0, so one that was never assigned would stand out.
struct Checked {
  std::uint16_t status = 0xBEEF;
  SynoDictCheckReport report{};
  std::string stderrText;
};

// The size must be set before the call, which judges the report by it. The capture wraps the call
// alone and is always collected before returning, since gtest allows one stderr capture at a time.
// Null options ask for the defaults.
Checked check(const std::string& path, const SynoDictCheckOptions* options = nullptr) {
  Checked c;
  c.report.size = sizeof c.report;
  testing::internal::CaptureStderr();
  c.status = checkSynoDictAPI(path.c_str(), options, &c.report);
  c.stderrText = testing::internal::GetCapturedStderr();
  return c;
}

// What the open says of a file: "" when it opens, else its diagnostic
// line, which it puts in the caller's buffer and never on stderr.
std::string openDiagnostic(const std::string& path) {
  char message[SYNODICT_MESSAGE_BYTES];
  SynoDictOpenOptions options{};
  options.size = sizeof options;
  options.message = message;
  options.messageCapacity = sizeof message;
  SynoDict* dict = nullptr;
  testing::internal::CaptureStderr();
  const std::uint16_t status = openWithOptionsSynoDictAPI(path.c_str(), &options, &dict);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  closeSynoDictAPI(dict);
  // The buffer starts uninitialised, so it is read only when the open failed. The added line break
  // matches the one diagnosticOf() puts at its end, which lets the two strings be compared whole.
  return status == DICT_OK ? "" : std::string(message) + "\n";
}

// Rebuilds the open's diagnostic from the report's offset and fault, so that one string comparison
// covers both. A text of 512 bytes or more would be cut, losing its line break and failing the
// comparison.
std::string diagnosticOf(const std::string& path, const SynoDictCheckReport& r) {
  char detail[512];
  std::snprintf(detail, sizeof detail, "Check %s error: damaged at offset %" PRIu64 ": %s\n",
                path.c_str(), r.faultOffset, r.fault);
  return detail;
}

// Every byte of the fixture, with and without its trailer, set to a few
// values: whatever the open refuses, the check (the call, and the core's
// checkDictionary under it) refuses with the same fault at the same
// offset; what the open takes, a check as the open takes too, and the
// full check may still refuse.
TEST(CheckCall, RefusesWhatTheOpenRefusesWithItsFault) {
  TempDir dir;
  ASSERT_EQ(build(dir, FIXTURE), DICT_OK);
  const std::string withTrailer = test::readFile(dir.path("dict"));
  const std::string plain = test::shrink(withTrailer, TRAILER_BYTES);
  const std::string path = dir.path("variant");
  SynoDictCheckOptions asOpen{};
  asOpen.size = sizeof asOpen;
  asOpen.flags = SYNODICT_CHECK_AS_OPEN;
  int refusedByOpen = 0;
  int refusedLater = 0;
  for (const std::string* file : {&withTrailer, &plain}) {
    for (const test::Damaged& damaged : test::damagedVariants(*file)) {
      // Only altered files may count towards the two tallies below.
      if (damaged.damage == test::Damage::NONE) continue;
      const std::string& variant = damaged.bytes;
      test::writeFile(path, variant);
      SCOPED_TRACE(damaged.what + ": " + test::hex(variant));
      const std::string opened = openDiagnostic(path);
      const Checked full = check(path);
      const Checked light = check(path, &asOpen);
      // The core gets the same bytes straight from memory, with no file between, so its verdict
      // can be held against that of the call.
      const CheckResult core =
          checkDictionary(reinterpret_cast<const unsigned char*>(variant.data()), variant.size());
      EXPECT_EQ(full.stderrText, "");
      EXPECT_EQ(light.stderrText, "");
      // An empty diagnostic means the open took the file. Otherwise the full check, the light
      // check and the core must all refuse it, and the fault and offset must agree, not just the
      // status.
      if (!opened.empty()) {
        ++refusedByOpen;
        EXPECT_EQ(full.status, DICT_ERR_DAMAGED);
        EXPECT_EQ(diagnosticOf(path, full.report), opened);
        EXPECT_EQ(light.status, DICT_ERR_DAMAGED);
        EXPECT_EQ(diagnosticOf(path, light.report), opened);
        EXPECT_FALSE(core.ok);
        EXPECT_EQ(core.faultOffset, full.report.faultOffset);
        EXPECT_EQ(core.fault, full.report.fault);
      } else {
        EXPECT_EQ(light.status, DICT_OK);
        // The open and the light check took this variant, so a refusal here comes from what the
        // full check tests beyond them.
        if (full.status != DICT_OK) ++refusedLater;
        EXPECT_EQ(core.ok, full.status == DICT_OK);
      }
    }
  }
  // Both kinds occur: the table covers what it says.
  EXPECT_GT(refusedByOpen, 0);
  // Without these two counts the loop could pass while one of its branches never ran.
  EXPECT_GT(refusedLater, 0);
}

TEST(CheckCall, ReportsWhatTheFileRecords) {
  TempDir dir;
  // The trailer field also picks the builder: true goes through build() with the case's options,
  // false through test::buildFrom(), which takes none of them.
  struct Case {
    const char* name;
    std::string source;
    std::uint32_t encoding;
    std::uint32_t flags;
    const char* encodingName;
    bool trailer;
    std::uint64_t prefixes, postings, lines;
  };
  // The fixture's words abc, abd, def and xyz make 4 postings under the 3 prefixes ab, de and xy.
  // The UTF-8 source has three words, and as a prefix is two bytes, E4 B8, E6 96 and "ab" give 3
  // prefixes with one posting each.
  const Case cases[] = {
      {"the fixture", FIXTURE, SYNODICT_DOUBLE_BYTE, SYNODICT_BUILD_NO_INDEX, nullptr, true, 3, 4,
       2},
      {"the fixture with an answer index", FIXTURE, SYNODICT_DOUBLE_BYTE, 0, nullptr, true, 3, 4,
       2},
      {"UTF-8, extended limits, a name", "\xE4\xB8\xAD/\xE6\x96\x87\nab\n", SYNODICT_UTF8,
       SYNODICT_BUILD_EXTENDED_LIMITS | SYNODICT_BUILD_NO_INDEX, "UTF-8", true, 3, 3, 2},
      {"written by createSynoDictAPI", FIXTURE, 0, 0, nullptr, false, 3, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.trailer) {
      ASSERT_EQ(build(dir, c.source, c.encoding, c.flags, c.encodingName), DICT_OK);
    } else {
      ASSERT_EQ(test::buildFrom(dir, c.source).status, DICT_OK);
    }
    const std::string file = test::readFile(dir.path("dict"));
    const Checked got = check(dir.path("dict"));
    EXPECT_EQ(got.status, DICT_OK);
    EXPECT_EQ(got.stderrText, "");
    const SynoDictCheckReport& r = got.report;
    EXPECT_EQ(r.size, sizeof r);
    EXPECT_EQ(r.bytes, file.size());
    const bool indexed = c.trailer && (c.flags & SYNODICT_BUILD_NO_INDEX) == 0;
    // The expected content size leaves out the trailer alone. An answer index counts as content,
    // and its presence also selects the longer trailer.
    const std::size_t trailerBytes = !c.trailer ? 0 : indexed ? TRAILER_V2_BYTES : TRAILER_BYTES;
    EXPECT_EQ(r.contentBytes, file.size() - trailerBytes);
    EXPECT_EQ(r.prefixes, c.prefixes);
    EXPECT_EQ(r.postings, c.postings);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.encoding, c.encoding);
    EXPECT_EQ(r.flags, (c.trailer ? SYNODICT_CHECKED_TRAILER : 0u) |
                           ((c.flags & SYNODICT_BUILD_EXTENDED_LIMITS) != 0
                                ? SYNODICT_CHECKED_EXTENDED_LIMITS
                                : 0u) |
                           (indexed ? SYNODICT_CHECKED_INDEX : 0u));
    EXPECT_EQ(r.trailerVersion, !c.trailer ? 0u : indexed ? 2u : TRAILER_CURRENT_VERSION);
    // The hash is located from the end of the file, by TRAILER_BYTES even when the trailer is the
    // longer one, so the same expression serves both trailer versions.
    EXPECT_EQ(r.hash, c.trailer ? readLe64(reinterpret_cast<const unsigned char*>(file.data()) +
                                           file.size() - TRAILER_BYTES + TRAILER_HASH)
                                : 0u);
    // The index stands between the line records and the trailer.
    EXPECT_EQ(r.indexVersion, indexed ? ANSWER_INDEX_VERSION : 0u);
    // With an index, offset plus size must land exactly on the end of the content; without one,
    // both must be 0.
    EXPECT_EQ(r.indexOffset + r.indexBytes, indexed ? r.contentBytes : 0u);
    EXPECT_EQ(r.indexBytes > 0, indexed);
    EXPECT_STREQ(r.encodingName, c.encodingName != nullptr ? c.encodingName : "");
    EXPECT_EQ(r.faultOffset, 0u);
    EXPECT_STREQ(r.fault, "");
    EXPECT_EQ(r.systemError, 0);
  }
}

// A file whose trailer records an encoding that lacks some of its
// characters: every answer holding one is lost to a reader converting
// from the encoding, and no build writes it. The core builder, which takes
// any name, lays it out.
TEST(CheckCall, CharactersTheRecordedEncodingLacksFail) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string source;
    const char* encodingName;
    std::uint16_t status;
  };
  // The second and third cases hold the same bytes and differ only in the recorded name, which
  // shows that the name decides the verdict. In GBK 0x7F is no valid second byte, so 0x81 0x7F
  // cannot be a character.
  const Case cases[] = {
      {"GBK's 0xB8DF and 0xD0CB", "\xB8\xDF\xD0\xCB/ab", "GBK", DICT_OK},
      {"0x817F, no character of GBK", "\xB8\xDF\x81\x7F/ab", "GBK", DICT_ERR_DAMAGED},
      {"0x817F, recorded as no encoding", "\xB8\xDF\x81\x7F/ab", "", DICT_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildRules rules;
    rules.trailer = true;
    rules.encodingName = c.encodingName;
    const auto built = test::buildWithRules(c.source, rules);
    ASSERT_EQ(built.status, DICT_OK);
    test::writeFile(dir.path("dict"), built.file);
    const Checked got = check(dir.path("dict"));
    EXPECT_EQ(got.status, c.status) << got.report.fault;
    if (c.status == DICT_ERR_DAMAGED) {
      // The line record of line 1, after two index entries and sections.
      EXPECT_EQ(got.report.faultOffset, 2u + 6 * 2 + (2 + 5 + 4) + (2 + 5 + 2));
      EXPECT_NE(std::strstr(got.report.fault, "line 1, column 2"), nullptr) << got.report.fault;
    }
  }
}

// What the walk hands out, recorded as text in the order it comes.
struct Walked {
  std::vector<std::string> events;
  // Any negative value means the walk is never stopped.
  int stopAfter = -1;  // events before a callback returns non-zero

  // The event is stored before the limit is tested, so the one that stops the walk is still
  // recorded: with stopAfter 3, the third call returns non-zero and three events remain.
  int add(std::string event) {
    events.push_back(std::move(event));
    return stopAfter >= 0 && static_cast<int>(events.size()) >= stopAfter;
  }
  // The callbacks are static because the options hold plain function pointers; the Walked object
  // travels in context, and each callback casts it back.
  static int section(void* context, const SynoDictSection* s) {
    char text[96];
    std::snprintf(text, sizeof text, "section %u at %" PRIu64 " entry %" PRIu64 " %c%c %u",
                  s->index, s->offset, s->entryOffset, s->prefix[0], s->prefix[1], s->postings);
    return static_cast<Walked*>(context)->add(text);
  }
  static int posting(void* context, const SynoDictPosting* p) {
    char text[96];
    std::snprintf(text, sizeof text, "posting at %" PRIu64 " of %u, line %" PRIu64 " ", p->offset,
                  p->section, p->lineOffset);
    // Builds the word from its pointer and length, so it does not rely on a terminator.
    return static_cast<Walked*>(context)->add(text + std::string(p->word, p->length));
  }
  static int line(void* context, const SynoDictLine* l) {
    char text[96];
    std::snprintf(text, sizeof text, "line %" PRIu64 " at %" PRIu64 " ", l->number, l->offset);
    return static_cast<Walked*>(context)->add(text + std::string(l->text, l->length));
  }
  static int source(void* context, const char* text, std::size_t length) {
    return static_cast<Walked*>(context)->add("source " + std::string(text, length));
  }
};

// The options keep the address of walked, so it must outlive the check that uses them.
SynoDictCheckOptions walkInto(Walked& walked) {
  SynoDictCheckOptions options{};
  options.size = sizeof options;
  options.context = &walked;
  options.section = Walked::section;
  options.posting = Walked::posting;
  options.line = Walked::line;
  options.source = Walked::source;
  return options;
}

TEST(CheckCall, WalksTheFileAsFarAsItReads) {
  TempDir dir;
  ASSERT_EQ(build(dir, FIXTURE), DICT_OK);
  const std::string file = test::readFile(dir.path("dict"));
  // The offsets follow from the record sizes. Index entries are 6 bytes apart: 2, 8, 14. The
  // section at 20 has a 2-byte count, then postings of 5 + 3 bytes at 22 and 30, and ends at 38. A
  // line record is 2 bytes and its text, so 58 + 2 + 7 = 67. The source comes without the
  // fixture's carriage return and last line break.
  const std::vector<std::string> whole = {
      "section 0 at 20 entry 2 ab 2",
      "posting at 22 of 0, line 58 abc",
      "posting at 30 of 0, line 67 abd",
      "section 1 at 38 entry 8 de 1",
      "posting at 40 of 1, line 58 def",
      "section 2 at 48 entry 14 xy 1",
      "posting at 50 of 2, line 67 xyz",
      "line 1 at 58 abc/def",
      "line 2 at 67 abd/xyz",
      "source abc/def\nabd/xyz",
  };
  struct Case {
    const char* name;
    std::string file;
    int stopAfter;
    std::uint16_t status;
    std::vector<std::string> events;
  };
  std::string badHash = file;
  // One flipped bit inside the stored hash leaves all the records as they were, so only the hash
  // comparison can fail.
  badHash[file.size() - TRAILER_BYTES + TRAILER_HASH] ^= 1;
  // Stopping early is no error, so that case still expects DICT_OK. The cut at 53 keeps 3 of the 8
  // bytes of the posting at 50, so neither that posting nor any line or source event is expected.
  const Case cases[] = {
      {"whole", file, -1, DICT_OK, whole},
      {"stopped by a callback", file, 3, DICT_OK, {whole[0], whole[1], whole[2]}},
      // The structure reads whole: the lines still come as a source.
      {"a hash that does not match", badHash, -1, DICT_ERR_DAMAGED, whole},
      // Cut in the third section's posting: walked up to it.
      {"cut",
       file.substr(0, 53),
       -1,
       DICT_ERR_DAMAGED,
       {whole[0], whole[1], whole[2], whole[3], whole[4], "section 2 at 48 entry 14 xy 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir.path("walked"), c.file);
    // A fresh recorder for each case, as events and the stop count would otherwise carry over.
    Walked walked;
    walked.stopAfter = c.stopAfter;
    const SynoDictCheckOptions options = walkInto(walked);
    const Checked got = check(dir.path("walked"), &options);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.stderrText, "");
    EXPECT_EQ(walked.events, c.events);
  }
}

TEST(CheckCall, SizedStructs) {
  TempDir dir;
  ASSERT_EQ(build(dir, FIXTURE), DICT_OK);
  const std::string path = dir.path("dict");
  // Room past either struct for a caller built against a later header.
  struct alignas(8) LargerOptions {
    SynoDictCheckOptions known;
    unsigned char more[16];
  };
  struct alignas(8) LargerReport {
    SynoDictCheckReport known;
    unsigned char more[16];
  };
  // The sizes are what the caller claims, which may differ from the real size of the structs. Each
  // tail value goes into the last extra byte.
  struct Case {
    const char* name;
    std::uint32_t optionsSize;
    std::uint32_t flags;
    unsigned char optionsTail;
    std::uint32_t reportSize;
    unsigned char reportTail;
    std::uint16_t status;
  };
  const std::uint32_t o = sizeof(SynoDictCheckOptions);
  const std::uint32_t r = sizeof(SynoDictCheckReport);
  // The smallest report the call takes ends just before unicodeVersion: this size passes and one
  // byte less is refused.
  const std::uint32_t first = offsetof(SynoDictCheckReport, unicodeVersion);
  const Case cases[] = {
      {"both of this version", o, 0, 0, r, 0, DICT_OK},
      {"both larger, zero past the known fields", o + 16, 0, 0, r + 16, 0, DICT_OK},
      {"options too small", o - 1, 0, 0, r, 0, DICT_ERR_INVALID_ARGUMENT},
      {"options of size 0", 0, 0, 0, r, 0, DICT_ERR_INVALID_ARGUMENT},
      {"an option past the known fields", o + 16, 0, 1, r, 0, DICT_ERR_INVALID_ARGUMENT},
      {"an unknown flag", o, 0x80, 0, r, 0, DICT_ERR_INVALID_ARGUMENT},
      {"a report of the first version", o, 0, 0, first, 0, DICT_OK},
      {"report too small", o, 0, 0, first - 1, 0, DICT_ERR_INVALID_ARGUMENT},
      {"a report byte past the known fields", o, 0, 0, r + 16, 1, DICT_ERR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LargerOptions options{};
    options.known.size = c.optionsSize;
    options.known.flags = c.flags;
    // Setting the last of the 16 extra bytes means a scan that stops short of the claimed size
    // would miss it.
    options.more[15] = c.optionsTail;
    LargerReport report;
    // The 0x55 pattern makes any write visible, and the accepted cases show that the known fields
    // need no clearing. The extra bytes are zeroed next, because a non-zero one is itself a reason
    // for refusal.
    std::memset(&report, 0x55, sizeof report);
    report.known.size = c.reportSize;
    std::memset(report.more, 0, sizeof report.more);
    report.more[15] = c.reportTail;
    const LargerReport before = report;
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkSynoDictAPI(path.c_str(), &options.known, &report.known), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (c.status == DICT_ERR_INVALID_ARGUMENT) {
      // A refused call must leave the whole report alone, its known fields included.
      EXPECT_EQ(std::memcmp(&report, &before, sizeof report), 0) << "the report was written";
    } else {
      EXPECT_EQ(report.known.size, c.reportSize);
      EXPECT_EQ(report.known.prefixes, 3u);
      // Nothing past the caller's size.
      const auto* after = reinterpret_cast<const unsigned char*>(&report);
      const auto* was = reinterpret_cast<const unsigned char*>(&before);
      // Compares everything from the claimed size to the end of the larger struct. For the
      // shortest report this takes in unicodeVersion and the fields after it.
      EXPECT_EQ(std::memcmp(after + c.reportSize, was + c.reportSize, sizeof report - c.reportSize),
                0);
    }
  }
  // NULL options and report are the defaults and no report.
  testing::internal::CaptureStderr();
  EXPECT_EQ(checkSynoDictAPI(path.c_str(), nullptr, nullptr), DICT_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CheckCall, FilesItCannotRead) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.path("directory").c_str(), 0700), 0);
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the test
  // finishes only if the check does not wait.
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int systemError;
    // A std::string, so that it copies the strerror() text, whose buffer a later call may reuse.
    std::string fault;
  };
  // systemError carries an errno only where the system gave the reason. For the FIFO and the
  // device the refusal is the call's own, so it stays 0 and the fault is a fixed text.
  const Case cases[] = {
      {dir.path("absent"), ENOENT, std::strerror(ENOENT)},
      {dir.path("directory"), EISDIR, std::strerror(EISDIR)},
      {dir.path("fifo"), 0, "not a regular file"},
      {"/dev/zero", 0, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int descriptors = test::openDescriptorCount();
    const Checked got = check(c.path);
    EXPECT_EQ(got.status, DICT_ERR_FILE);
    EXPECT_EQ(got.stderrText, "");
    EXPECT_EQ(got.report.systemError, c.systemError);
    EXPECT_EQ(got.report.fault, c.fault);
    EXPECT_EQ(got.report.bytes, 0u);
    // The count taken before the call must hold again after it, so a refused path may not leave a
    // descriptor open.
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
  }
}

}  // namespace
}  // namespace synodict
