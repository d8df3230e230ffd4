// build_call_test.cc: buildSynoDictAPI's own layer: the rules of its
// options and report structs, and the modes and permission bits of the
// files it writes. The byte rules themselves are the builder's (and its
// tests'); what is compared here holds whatever bytes the builder writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

const std::string SOURCE = "big/large/huge\nlarge/wide\n";
const std::string OLD = "an old dictionary";

// Options or a report as the caller's bytes: `size` bytes of struct, more
// behind it as a guard.
template <typename Struct>
struct Caller {
  explicit Caller(std::uint32_t size, unsigned char tail = 0) : bytes(sizeof(Struct) + 64, tail) {
    std::memset(bytes.data(), 0, sizeof(Struct));
    as().size = size;
  }
  Struct& as() { return *reinterpret_cast<Struct*>(bytes.data()); }
  std::vector<unsigned char> bytes;
};

struct Built {
  std::uint16_t status;
  std::string file;
  std::string diagnostic;
};

Built buildWith(const TempDir& dir, const SynoDictBuildOptions* options,
                SynoDictBuildReport* report) {
  const std::string source = dir.path("src.txt");
  const std::string dict = dir.path("dict");
  writeFile(source, SOURCE);
  writeFile(dict, OLD);
  testing::internal::CaptureStderr();
  const std::uint16_t status = buildSynoDictAPI(source.c_str(), dict.c_str(), options, report);
  const std::string diagnostic = testing::internal::GetCapturedStderr();
  return Built{status, readFile(dict), diagnostic};
}

TEST(BuildCall, Options) {
  TempDir reference;
  const Built defaults = buildWith(reference, nullptr, nullptr);
  ASSERT_EQ(defaults.status, DICT_OK);
  const std::uint32_t known = sizeof(SynoDictBuildOptions);
  const std::uint32_t first = offsetof(SynoDictBuildOptions, sourceEncoding);
  const std::string name16 = "ISO_646.IRV:1991";  // the longest, and one iconv knows
  static_assert(sizeof "ISO_646.IRV:1991" - 1 == SYNODICT_ENCODING_NAME_BYTES);
  const std::string name17(SYNODICT_ENCODING_NAME_BYTES + 1, 'n');
  struct Case {
    const char* name;
    std::uint32_t size;
    unsigned char tail;  // the bytes past the struct this library knows
    std::uint32_t encoding;
    std::uint32_t flags;
    const char* encodingName;
    std::uint16_t status;
    bool sameAsDefaults;
  };
  const Case cases[] = {
      {"zeroed, of its size", known, 0, 0, 0, nullptr, DICT_OK, true},
      {"larger, zero tail", known + 64, 0, 0, 0, nullptr, DICT_OK, true},
      {"larger, a byte set past the known fields", known + 64, 1, 0, 0, nullptr,
       DICT_ERR_INVALID_ARGUMENT, false},
      {"a byte set past its size is not looked at", known, 1, 0, 0, nullptr, DICT_OK, true},
      {"the first version's size", first, 0, 0, 0, nullptr, DICT_OK, true},
      {"one byte short of the first version", first - 1, 0, 0, 0, nullptr,
       DICT_ERR_INVALID_ARGUMENT, false},
      {"size 0", 0, 0, 0, 0, nullptr, DICT_ERR_INVALID_ARGUMENT, false},
      {"UTF-8", known, 0, SYNODICT_UTF8, 0, nullptr, DICT_OK, false},
      {"phrase rules", known, 0, SYNODICT_UTF8_PHRASES, 0, nullptr, DICT_OK, false},
      {"unknown encoding", known, 0, 3, 0, nullptr, DICT_ERR_INVALID_ARGUMENT, false},
      {"every known flag", known, 0, 0,
       SYNODICT_BUILD_IN_PLACE | SYNODICT_BUILD_EXTENDED_LIMITS | SYNODICT_BUILD_SKIP_BAD_LINES,
       nullptr, DICT_OK, false},
      {"folded phrases", known, 0, SYNODICT_UTF8_PHRASES, SYNODICT_BUILD_FOLD, nullptr, DICT_OK,
       false},
      {"phrases never folded", known, 0, SYNODICT_UTF8_PHRASES, SYNODICT_BUILD_NO_FOLD, nullptr,
       DICT_OK, false},
      {"folding without phrase rules", known, 0, SYNODICT_UTF8, SYNODICT_BUILD_FOLD, nullptr,
       DICT_ERR_INVALID_ARGUMENT, false},
      {"folding and never folding", known, 0, SYNODICT_UTF8_PHRASES,
       SYNODICT_BUILD_FOLD | SYNODICT_BUILD_NO_FOLD, nullptr, DICT_ERR_INVALID_ARGUMENT, false},
      {"bad words skipped", known, 0, SYNODICT_UTF8_PHRASES, SYNODICT_BUILD_SKIP_BAD_WORDS, nullptr,
       DICT_OK, false},
      {"bad words skipped without phrase rules", known, 0, SYNODICT_UTF8,
       SYNODICT_BUILD_SKIP_BAD_WORDS, nullptr, DICT_ERR_INVALID_ARGUMENT, false},
      {"unknown flag", known, 0, 0, 0x80, nullptr, DICT_ERR_INVALID_ARGUMENT, false},
      {"highest flag", known, 0, 0, 0x80000000u, nullptr, DICT_ERR_INVALID_ARGUMENT, false},
      {"empty encoding name", known, 0, 0, 0, "", DICT_OK, true},
      {"longest encoding name", known, 0, 0, 0, name16.c_str(), DICT_OK, false},
      {"encoding name too long", known, 0, 0, 0, name17.c_str(), DICT_ERR_INVALID_ARGUMENT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Caller<SynoDictBuildOptions> options(c.size, c.tail);
    // The tail starts at the first byte past the fields, padding aside.
    options.as().encoding = c.encoding;
    options.as().flags = c.flags;
    options.as().encodingName = c.encodingName;
    TempDir dir;
    const Built built = buildWith(dir, &options.as(), nullptr);
    EXPECT_EQ(built.status, c.status);
    if (c.status == DICT_ERR_INVALID_ARGUMENT) {
      EXPECT_EQ(built.file, OLD);
      EXPECT_EQ(built.diagnostic, "");
    }
    if (c.sameAsDefaults) {
      EXPECT_EQ(built.file, defaults.file);
    }
  }
  // The word between the flags and the name is a field of its own, so a
  // later version can give it a meaning: today it must be zero.
  SynoDictBuildOptions reserved{};
  reserved.size = known;
  reserved.reserved = 1;
  TempDir dir;
  EXPECT_EQ(buildWith(dir, &reserved, nullptr).status, DICT_ERR_INVALID_ARGUMENT);
}

// A name is shown wherever the dictionary is described and read with
// iconv by every reader that converts: printable ASCII without spaces, at
// most SYNODICT_ENCODING_NAME_BYTES bytes, a name iconv knows for an
// encoding that keeps the format's ASCII as it is. Anything else is
// refused before the files are touched.
TEST(BuildCall, EncodingNames) {
  const struct {
    const char* name;
    std::uint32_t encoding;
    std::uint16_t status;
  } cases[] = {
      {"UTF-8", SYNODICT_UTF8, DICT_OK},
      {"utf8", SYNODICT_UTF8, DICT_OK},
      {"GBK", SYNODICT_DOUBLE_BYTE, DICT_OK},
      {"gbk", SYNODICT_DOUBLE_BYTE, DICT_OK},
      {"BIG5", SYNODICT_DOUBLE_BYTE, DICT_OK},
      {"CP936", SYNODICT_DOUBLE_BYTE, DICT_OK},
      {"GBK", SYNODICT_UTF8, DICT_OK},
      {"\x1b[31mGBK\x07", SYNODICT_DOUBLE_BYTE, DICT_ERR_INVALID_ARGUMENT},
      {"GBK\n", SYNODICT_DOUBLE_BYTE, DICT_ERR_INVALID_ARGUMENT},
      {"GB\tK", SYNODICT_DOUBLE_BYTE, DICT_ERR_INVALID_ARGUMENT},
      {"GB K", SYNODICT_DOUBLE_BYTE, DICT_ERR_INVALID_ARGUMENT},
      {"GBK\x7f", SYNODICT_DOUBLE_BYTE, DICT_ERR_INVALID_ARGUMENT},
      {"GB\xc3\x9fK", SYNODICT_DOUBLE_BYTE, DICT_ERR_INVALID_ARGUMENT},
      {"NO-SUCH-CODE", SYNODICT_DOUBLE_BYTE, DICT_ERR_INVALID_ARGUMENT},
      {"NO-SUCH-CODE", SYNODICT_UTF8, DICT_ERR_INVALID_ARGUMENT},
      {"UTF-16", SYNODICT_DOUBLE_BYTE, DICT_ERR_INVALID_ARGUMENT},  // "/" is not 0x2F
      {"UTF-32", SYNODICT_UTF8, DICT_ERR_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.name)));
    SynoDictBuildOptions options{};
    options.size = sizeof options;
    options.encoding = c.encoding;
    options.encodingName = c.name;
    TempDir dir;
    const Built built = buildWith(dir, &options, nullptr);
    ASSERT_EQ(built.status, c.status);
    EXPECT_EQ(built.diagnostic, "");
    if (c.status != DICT_OK) {
      EXPECT_EQ(built.file, OLD);
      continue;
    }
    SynoDict* dict = nullptr;
    ASSERT_EQ(openSynoDictAPI(dir.path("dict").c_str(), &dict), DICT_OK);
    EXPECT_STREQ(encodingSynoDictAPI(dict), c.name);
    closeSynoDictAPI(dict);
  }
}

// The bytes of a source are checked against the encoding it names: a word
// that is no text in it would come back from no reader that converts.
TEST(BuildCall, SourceBytesAreCheckedAgainstTheNamedEncoding) {
  const struct {
    const char* what;
    std::string source;
    std::uint32_t encoding;
    const char* name;
    std::uint32_t line;  // of the fault; 0 for none
    std::uint32_t column;
    std::uint64_t offset;
    const char* text;
  } cases[] = {
      {"GBK", "\xb8\xdf/\x81\x40\n", SYNODICT_DOUBLE_BYTE, "GBK", 0, 0, 0, ""},
      {"a pair GBK lacks", "ab/\x81\x7f\n", SYNODICT_DOUBLE_BYTE, "GBK", 1, 4, 3,
       "character 0x817F is not in GBK"},
      {"on a later line, after a good pair", "a/b\nc/\xb8\xdf\x81\x7f\n", SYNODICT_DOUBLE_BYTE,
       "GBK", 2, 4, 8, "character 0x817F is not in GBK"},
      {"a line with CRs", "a/b\r\nc\r/\x81\x7f\r\n", SYNODICT_DOUBLE_BYTE, "GBK", 2, 4, 8,
       "character 0x817F is not in GBK"},
      {"Big5", "\xa4\x6a/\xa4\x40\n", SYNODICT_DOUBLE_BYTE, "BIG5", 0, 0, 0, ""},
      {"Big5 named GBK", "\xa4\x6a/\xa4\x40\n", SYNODICT_DOUBLE_BYTE, "GBK", 1, 1, 0,
       "character 0xA46A is not in GBK"},
      {"GBK named Big5", "x/\x81\x40\n", SYNODICT_DOUBLE_BYTE, "BIG5", 1, 3, 2,
       "character 0x8140 is not in BIG5"},
      // Pairs that are no characters alone may be text together.
      {"UTF-8 by the double-byte rules", "\xe4\xbd\xa0\xe5\xa5\xbd/x\n", SYNODICT_DOUBLE_BYTE,
       "UTF-8", 0, 0, 0, ""},
      {"not UTF-8 by the double-byte rules", "\xc3\xa9\x81\x40\n", SYNODICT_DOUBLE_BYTE, "UTF-8", 1,
       2, 2, "character 0x8140 is not in UTF-8"},
      {"UTF-8 by its own rules", "\xc3\xa9/e\n", SYNODICT_UTF8, "UTF-8", 0, 0, 0, ""},
      {"UTF-8 rules, GBK named", "\xc3\xa9/e\n\xe2\x82\xac\n", SYNODICT_UTF8, "GBK", 2, 1, 5,
       "character 0xE282AC is not in GBK"},
      {"no name, no check", "ab/\x81\x7f\n", SYNODICT_DOUBLE_BYTE, nullptr, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool skip : {false, true}) {
      TempDir dir;
      writeFile(dir.path("src.txt"), c.source);
      SynoDictBuildOptions options{};
      options.size = sizeof options;
      options.encoding = c.encoding;
      options.flags = skip ? SYNODICT_BUILD_SKIP_BAD_LINES : 0;
      options.encodingName = c.name;
      SynoDictFault fault{};
      SynoDictBuildReport report{};
      report.size = sizeof report;
      report.faults = &fault;
      report.faultCapacity = 1;
      const std::uint16_t status = buildSynoDictAPI(dir.path("src.txt").c_str(),
                                                    dir.path("dict").c_str(), &options, &report);
      if (c.line == 0) {
        EXPECT_EQ(status, DICT_OK);
        EXPECT_EQ(report.faultTotal, 0u);
        continue;
      }
      EXPECT_EQ(status, skip ? DICT_OK : DICT_ERR_BAD_SOURCE) << "skip " << skip;
      ASSERT_EQ(report.faultCount, 1u);
      EXPECT_EQ(fault.kind, SYNODICT_FAULT_NOT_IN_ENCODING);
      EXPECT_EQ(fault.status, DICT_ERR_BAD_SOURCE);
      EXPECT_EQ(fault.line, c.line);
      EXPECT_EQ(fault.column, c.column);
      EXPECT_EQ(fault.offset, c.offset);
      EXPECT_STREQ(fault.text, c.text);
      EXPECT_EQ(report.storedLines, skip ? report.sourceLines - 1 : 0u);
    }
  }
}

TEST(BuildCall, Report) {
  const std::uint32_t known = sizeof(SynoDictBuildReport);
  // The first version ended at faultCount; its callers get no message.
  const std::uint32_t first = offsetof(SynoDictBuildReport, message);
  // The second ended at the message; its callers get no fault sources.
  const std::uint32_t second = offsetof(SynoDictBuildReport, faultSources);
  struct Case {
    const char* name;
    std::uint32_t size;
    unsigned char tail;
    std::uint16_t status;
  };
  const Case cases[] = {
      {"this version's size", known, 0xA5, DICT_OK},
      {"first version's size", first, 0xA5, DICT_OK},
      {"second version's size", second, 0xA5, DICT_OK},
      {"too small for the message", first + 8, 0xA5, DICT_OK},
      {"larger, zero tail", known + 64, 0, DICT_OK},
      {"larger, a byte set past the known fields", known + 64, 1, DICT_ERR_INVALID_ARGUMENT},
      {"one byte short of the first version", first - 1, 0, DICT_ERR_INVALID_ARGUMENT},
      {"size 0", 0, 0, DICT_ERR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Caller<SynoDictBuildReport> report(c.size, c.tail);
    // What the library may write: the first version's fields, and the
    // message when the report has room for it.
    const std::uint32_t writable = c.size >= known ? known : c.size >= second ? second : first;
    std::fill(report.bytes.begin() + writable, report.bytes.begin() + known, 0xA5);
    // Room for one fault, and a guard record after it.
    SynoDictFault faults[2];
    std::memset(faults, 0x5A, sizeof faults);
    report.as().faults = faults;
    report.as().faultCapacity = 1;
    const std::vector<unsigned char> before = report.bytes;
    TempDir dir;
    const Built built = buildWith(dir, nullptr, &report.as());
    EXPECT_EQ(built.status, c.status);
    // Past the struct and the fault capacity nothing is ever written.
    EXPECT_TRUE(
        std::equal(before.begin() + writable, before.end(), report.bytes.begin() + writable));
    EXPECT_EQ(built.diagnostic, "");
    const unsigned char* guard = reinterpret_cast<const unsigned char*>(&faults[1]);
    EXPECT_EQ(std::count(guard, guard + sizeof faults[1], 0x5A), sizeof faults[1]);
    if (c.status == DICT_OK) {
      const SynoDictBuildReport& r = report.as();
      EXPECT_EQ(r.bytes, built.file.size());
      EXPECT_EQ(r.sourceLines, 2u);
      EXPECT_EQ(r.storedLines, 2u);
      EXPECT_EQ(r.postings, 5u);
      EXPECT_EQ(r.prefixes, 4u);  // bi, la, hu, wi
      EXPECT_EQ(r.faultCount, 0u);
      EXPECT_EQ(r.faultTotal, 0u);
      if (writable >= second) {
        EXPECT_STREQ(r.message, "");
      }
    } else {
      EXPECT_EQ(report.bytes, before);
      EXPECT_EQ(built.file, OLD);
    }
  }
}

// A report after a failure: no file size, every fault counted and only as
// many stored as the capacity takes.
TEST(BuildCall, ReportOfAFailedBuild) {
  TempDir dir;
  const std::string source = dir.path("bad.txt");
  writeFile(source, "a b\nc//d\ne\x01\n");
  SynoDictFault faults[2];
  std::memset(faults, 0x5A, sizeof faults);
  SynoDictBuildReport report{};
  report.size = sizeof report;
  report.bytes = 12345;
  report.faults = faults;
  report.faultCapacity = 1;
  EXPECT_EQ(buildSynoDictAPI(source.c_str(), dir.path("dict").c_str(), nullptr, &report),
            DICT_ERR_BAD_SOURCE);
  EXPECT_EQ(report.bytes, 0u);
  EXPECT_EQ(report.faultTotal, 3u);
  ASSERT_EQ(report.faultCount, 1u);
  EXPECT_EQ(faults[0].status, DICT_ERR_BAD_SOURCE);
  EXPECT_EQ(faults[0].line, 1u);
  EXPECT_EQ(faults[0].column, 2u);
  const unsigned char* guard = reinterpret_cast<const unsigned char*>(&faults[1]);
  EXPECT_EQ(std::count(guard, guard + sizeof faults[1], 0x5A), sizeof faults[1]);
  EXPECT_FALSE(test::exists(dir.path("dict")));
}

// Permission bits of every build call: an atomic build gives a new file
// 0666 less the umask, and a replaced one its old permission bits (0777)
// when the caller or root owns it; never its set-ID and sticky bits, and
// nothing of a file another user owns (planted in a shared directory),
// which is replaced as a new file is. In place, and by createSynoDictAPI,
// a file is created 0600 whatever the umask. Each build runs in a child
// with its own umask, as the caller the row names, in a directory everyone
// may write; rows with another user need root to make them.
TEST(BuildCall, PermissionBits) {
  enum class Who { ME, ROOT, NOBODY, STRANGER };
  constexpr std::uint32_t CREATE = 0x80000000u;  // createSynoDictAPI, not buildSynoDictAPI
  struct Case {
    const char* name;
    std::uint32_t flags;  // SYNODICT_BUILD_* or CREATE
    mode_t umask;
    Who caller;
    Who owner;    // of the old file
    int oldMode;  // -1: no old file
    mode_t mode;
  };
  const Case cases[] = {
      {"atomic, new, umask 022", 0, 022, Who::ME, Who::ME, -1, 0644},
      {"atomic, new, umask 027", 0, 027, Who::ME, Who::ME, -1, 0640},
      {"atomic, new, umask 0", 0, 0, Who::ME, Who::ME, -1, 0666},
      {"atomic, the caller's", 0, 022, Who::ME, Who::ME, 0604, 0604},
      {"atomic, the caller's, with set-ID and sticky bits", 0, 077, Who::ME, Who::ME, 07640, 0640},
      {"atomic, the caller's, group-shared 0664", 0, 077, Who::NOBODY, Who::NOBODY, 0664, 0664},
      {"atomic, the caller's, group-shared 0660", 0, 022, Who::NOBODY, Who::NOBODY, 0660, 0660},
      {"atomic, root's, with set-ID bits", 0, 077, Who::NOBODY, Who::ROOT, 06755, 0755},
      {"atomic, planted by another user for root", 0, 022, Who::ROOT, Who::NOBODY, 07777, 0644},
      {"atomic, planted by another user, stricter", 0, 022, Who::ROOT, Who::NOBODY, 0600, 0644},
      {"atomic, another user's, for a third", 0, 027, Who::NOBODY, Who::STRANGER, 0666, 0640},
      {"in place, new", SYNODICT_BUILD_IN_PLACE, 0, Who::ME, Who::ME, -1, 0600},
      {"in place, replaced", SYNODICT_BUILD_IN_PLACE, 0, Who::ME, Who::ME, 0644, 0600},
      {"createSynoDictAPI, new", CREATE, 0, Who::ME, Who::ME, -1, 0600},
      {"createSynoDictAPI, new, umask 077", CREATE, 077, Who::ME, Who::ME, -1, 0600},
      {"createSynoDictAPI, replaced", CREATE, 022, Who::ME, Who::ME, 0644, 0600},
  };
  const bool root = ::geteuid() == 0;
  const auto uidOf = [&](Who who) -> uid_t {
    switch (who) {
      case Who::ME:
        return ::geteuid();
      case Who::ROOT:
        return 0;
      case Who::NOBODY:
        return test::NOBODY;
      case Who::STRANGER:
        return test::NOBODY - 1;
    }
    return 0;
  };
  int skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uid_t caller = uidOf(c.caller);
    const uid_t owner = uidOf(c.owner);
    if (!root && (caller != ::geteuid() || owner != ::geteuid())) {
      ++skipped;
      continue;
    }
    TempDir dir;
    ::chmod(dir.path(".").c_str(), 0755);
    ASSERT_EQ(::mkdir(dir.path("shared").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.path("shared").c_str(), 0777), 0);
    const std::string source = dir.path("src.txt");
    const std::string dict = dir.path("shared/dict");
    writeFile(source, SOURCE);
    if (c.oldMode >= 0) {
      writeFile(dict, OLD);
      ASSERT_EQ(::chown(dict.c_str(), owner, owner), 0);
      ASSERT_EQ(::chmod(dict.c_str(), static_cast<mode_t>(c.oldMode)), 0);
    }
    test::ChildLimits limits;
    limits.uid = caller == ::geteuid() ? 0 : caller;  // 0 keeps the user
    const test::ChildRun run = test::runInChild(
        [&] {
          ::umask(c.umask);
          if (c.flags == CREATE) {
            std::uint16_t lines = 0;
            return std::to_string(createSynoDictAPI(source.c_str(), dict.c_str(), &lines));
          }
          SynoDictBuildOptions options{};
          options.size = sizeof options;
          options.flags = c.flags;
          return std::to_string(buildSynoDictAPI(source.c_str(), dict.c_str(), &options, nullptr));
        },
        limits);
    ASSERT_TRUE(run.ran) << run.diagnostic;
    EXPECT_EQ(run.output, std::to_string(DICT_OK)) << run.diagnostic;
    struct stat st;
    ASSERT_EQ(::stat(dict.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, caller);
  }
  if (skipped > 0) GTEST_SKIP() << "rows with another user's files need root";
}

// The atomic build replaces DICT whole: a reader holding the old file
// keeps the old bytes, the path gives the new ones at once, and the source
// may be DICT itself.
TEST(BuildCall, AtomicReplacement) {
  TempDir dir;
  const std::string dict = dir.path("dict");
  writeFile(dict, OLD);
  const int held = ::open(dict.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string source = dir.path("src.txt");
  writeFile(source, SOURCE);
  ASSERT_EQ(buildSynoDictAPI(source.c_str(), dict.c_str(), nullptr, nullptr), DICT_OK);
  char old[64] = {};
  EXPECT_EQ(::pread(held, old, sizeof old, 0), static_cast<ssize_t>(OLD.size()));
  ::close(held);
  EXPECT_EQ(std::string(old), OLD);
  const std::string built = readFile(dict);
  EXPECT_EQ(test::lookup(dict, "large").result, "big/large/huge/wide");

  writeFile(dict, SOURCE);
  ASSERT_EQ(buildSynoDictAPI(dict.c_str(), dict.c_str(), nullptr, nullptr), DICT_OK);
  EXPECT_EQ(readFile(dict), built);
}

// buildIntoSynoDictAPI writes the dictionary buildSynoDictAPI writes into
// the caller's descriptor: emptied first, written from offset 0, left open
// with its offset as it was; refused unless it is a regular file; emptied
// again when a write fails; untouched by a source that fails.
TEST(BuildCall, IntoADescriptor) {
  TempDir reference;
  const Built expected = buildWith(reference, nullptr, nullptr);
  ASSERT_EQ(expected.status, DICT_OK);
  enum class Target { MEMORY, UNNAMED, READ_ONLY, PIPE, CLOSED, NEGATIVE };
  struct Case {
    const char* name;
    Target target;
    std::string source;
    std::optional<std::uint64_t> fileSizeLimit;
    std::uint16_t status;
    std::string left;        // the file's bytes afterwards; "*" for the dictionary
    const char* diagnostic;  // the start of the report's line, "" for none
  };
  const std::string old = "an old file, longer than nothing at all";
  const Case cases[] = {
      {"memory file", Target::MEMORY, SOURCE, std::nullopt, DICT_OK, "*", ""},
      {"unnamed file", Target::UNNAMED, SOURCE, std::nullopt, DICT_OK, "*", ""},
      {"bad source", Target::MEMORY, "a b\n", std::nullopt, DICT_ERR_BAD_SOURCE, old, ""},
      {"write past a file size limit", Target::UNNAMED, SOURCE, 20, DICT_ERR_WRITE, "",
       "Write descriptor "},
      {"opened read-only", Target::READ_ONLY, SOURCE, std::nullopt, DICT_ERR_WRITE, old,
       "Write descriptor "},
      {"pipe", Target::PIPE, SOURCE, std::nullopt, DICT_ERR_NOT_REGULAR_FILE, "",
       "Open descriptor "},
      {"not open", Target::CLOSED, SOURCE, std::nullopt, DICT_ERR_FILE, "", "Open descriptor "},
      {"negative", Target::NEGATIVE, SOURCE, std::nullopt, DICT_ERR_INVALID_ARGUMENT, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = dir.path("src.txt");
    writeFile(source, c.source);
    int fd = -1;
    int other = -1;  // the pipe's other end
    switch (c.target) {
      case Target::MEMORY:
        fd = ::memfd_create("dictionary", MFD_CLOEXEC);
        break;
      case Target::UNNAMED:
        fd = ::open(dir.path(".").c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        break;
      case Target::READ_ONLY:
        writeFile(dir.path("old"), old);
        fd = ::open(dir.path("old").c_str(), O_RDONLY | O_CLOEXEC);
        break;
      case Target::PIPE: {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        fd = ends[1];
        other = ends[0];
        break;
      }
      case Target::CLOSED:
        fd = 1000;  // far above any the test or its child opens
        ASSERT_EQ(::fcntl(fd, F_GETFD), -1);
        break;
      case Target::NEGATIVE:
        fd = -1;
        break;
    }
    if (c.target != Target::CLOSED && c.target != Target::NEGATIVE) {
      ASSERT_GE(fd, 0);
    }
    if (c.target == Target::MEMORY || c.target == Target::UNNAMED) {
      ASSERT_EQ(::write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
    }
    const off_t offset = fd >= 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
    test::ChildLimits limits;
    limits.fileSizeLimit = c.fileSizeLimit;
    const test::ChildRun run = test::runInChild(
        [&] {
          SynoDictBuildReport report{};
          report.size = sizeof report;
          const std::uint16_t status = buildIntoSynoDictAPI(source.c_str(), fd, nullptr, &report);
          return std::to_string(status) + " " + std::to_string(report.bytes) + "\n" +
                 report.message;
        },
        limits);
    ASSERT_TRUE(run.ran);
    EXPECT_FALSE(run.descriptorsLeaked);
    const std::string bytes = c.status == DICT_OK ? std::to_string(expected.file.size()) : "0";
    const std::size_t lf = run.output.find('\n');
    EXPECT_EQ(run.output.substr(0, lf), std::to_string(c.status) + " " + bytes);
    // The line is in the report; nothing goes to stderr.
    const std::string message = lf == std::string::npos ? "" : run.output.substr(lf + 1);
    EXPECT_EQ(message.rfind(c.diagnostic, 0), 0u) << message;
    EXPECT_EQ(message.empty(), *c.diagnostic == '\0') << message;
    EXPECT_EQ(run.diagnostic, "");
    if (c.target == Target::MEMORY || c.target == Target::UNNAMED ||
        c.target == Target::READ_ONLY) {
      EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), offset);
      std::string left(expected.file.size() + old.size(), '\0');
      const ssize_t n = ::pread(fd, left.data(), left.size(), 0);
      ASSERT_GE(n, 0);
      left.resize(static_cast<std::size_t>(n));
      EXPECT_EQ(left, c.left == "*" ? expected.file : c.left);
    }
    if (fd >= 0 && c.target != Target::CLOSED) ::close(fd);
    if (other >= 0) ::close(other);
  }
}

}  // namespace
}  // namespace synodict
