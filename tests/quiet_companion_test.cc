// quiet_companion_test.cc: every exported call of the companion, given NULL
// arguments, broken options, and missing, unreadable or unusable files,
// writes nothing to stderr and leaves no descriptor open; what it has to
// say of a file arrives in the caller's buffer or report instead. Each row
// runs in a forked child whose stderr is captured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::TempDir;

// What a row's body gives back: the status and the line the call put in
// the caller's buffer ("-" for a call that has no buffer).
struct Said {
  // Helpers return 0xBEEF here when their own setup fails. No row expects it, so a broken setup
  // shows as a mismatch.
  std::uint16_t status;
  std::string message;
};

struct Files {
  std::string source;     // a good source
  std::string dict;       // a good dictionary
  std::string missing;    // nothing there
  std::string directory;  // a directory
  std::string locked;     // a regular file of mode 0000
  std::string junk;       // a regular file that is no dictionary
};

// A reportSize below the full struct plays a caller whose report ends before the message. The
// result is then "-", as there is no buffer to speak of. The memory behind it is always a whole
// SynoDictBuildReport.
Said buildTo(const char* source, const char* dict, std::uint32_t reportSize) {
  SynoDictBuildReport report{};
  report.size = reportSize;
  // The fill tells an untouched buffer from one the call emptied: untouched, it reads back as
  // SYNODICT_MESSAGE_BYTES - 1 letters x, which the rows with a NULL argument expect.
  std::memset(report.message, 'x', sizeof report.message);
  report.message[sizeof report.message - 1] = '\0';
  const std::uint16_t status = buildSynoDictAPI(source, dict, nullptr, &report);
  return {status, reportSize >= sizeof report ? report.message : "-"};
}

// Unlike in buildTo, the message starts zeroed, so an empty string from a refused call does not
// show whether the buffer was written.
Said buildInto(const char* source, int fd) {
  SynoDictBuildReport report{};
  report.size = sizeof report;
  const std::uint16_t status = buildIntoSynoDictAPI(source, fd, nullptr, &report);
  return {status, report.message};
}

// openWithOptionsSynoDictAPI with a buffer of `capacity` bytes; `edit`
// may break the options first.
Said openWith(const std::string& path, std::uint32_t capacity = SYNODICT_MESSAGE_BYTES,
              const std::function<void(SynoDictOpenOptions&)>& edit = {}) {
  char message[SYNODICT_MESSAGE_BYTES];
  std::memset(message, 'x', sizeof message);
  // The last byte is set by hand so that the array is a valid string even if the call writes
  // nothing to it.
  message[sizeof message - 1] = '\0';
  SynoDictOpenOptions options{};
  options.size = sizeof options;
  options.message = message;
  // The capacity may be smaller than the array. With 8, the line is cut to 7 characters and a NUL:
  // "Open " and the first two characters of the path.
  options.messageCapacity = capacity;
  // The edit runs last, so it can override any field set above, the size and the buffer pointer
  // included.
  if (edit) edit(options);
  SynoDict* dict = nullptr;
  const std::uint16_t status = openWithOptionsSynoDictAPI(path.c_str(), &options, &dict);
  closeSynoDictAPI(dict);
  // The local array is returned, not options.message, so a row that sets the pointer to NULL still
  // reads the untouched fill.
  return {status, message};
}

// A struct larger than this version's, with `tail` past its fields.
Said openWithTail(const std::string& path, unsigned char tail) {
  unsigned char bytes[sizeof(SynoDictOpenOptions) + 16];
  // The whole block gets the tail byte first and the options are then copied over its front. What
  // remains of the tail is the 16 bytes past the known fields.
  std::memset(bytes, tail, sizeof bytes);
  SynoDictOpenOptions options{};
  options.size = sizeof bytes;
  std::memcpy(bytes, &options, sizeof options);
  SynoDict* dict = nullptr;
  const std::uint16_t status = openWithOptionsSynoDictAPI(
      path.c_str(), reinterpret_cast<const SynoDictOpenOptions*>(bytes), &dict);
  closeSynoDictAPI(dict);
  return {status, "-"};
}

// `out` only says whether to pass a handle pointer and is never dereferenced. That is why rows can
// pass the address 1 to mean "not NULL"; the call itself gets the local variable.
Said openPlain(const char* path, SynoDict** out) {
  SynoDict* dict = nullptr;
  const std::uint16_t status = openSynoDictAPI(path, out == nullptr ? nullptr : &dict);
  closeSynoDictAPI(dict);
  return {status, "-"};
}

// A handle on `path`, then `path` made a symlink to itself: the stale
// check's stat fails with ELOOP.
Said staleOfALoop(const std::string& path) {
  SynoDict* dict = nullptr;
  if (openSynoDictAPI(path.c_str(), &dict) != DICT_OK) return {0xBEEF, "not opened"};
  ::unlink(path.c_str());
  if (::symlink(path.c_str(), path.c_str()) != 0) return {0xBEEF, "no symlink"};
  int stale = 7;
  const std::uint16_t status = isStaleSynoDictAPI(dict, &stale);
  // errno is saved before the handle is closed, since closing may change it.
  const int error = errno;
  closeSynoDictAPI(dict);
  return {status, error == ELOOP ? "ELOOP" : std::strerror(error)};
}

// Opens a real handle first, so that in the rows using it the bad argument inside `call` is the
// one thing left to refuse.
Said onAHandle(const std::string& path, const std::function<std::uint16_t(SynoDict*)>& call) {
  SynoDict* dict = nullptr;
  if (openSynoDictAPI(path.c_str(), &dict) != DICT_OK) return {0xBEEF, "not opened"};
  const std::uint16_t status = call(dict);
  closeSynoDictAPI(dict);
  return {status, "-"};
}

// The zeroed report makes `fault` an empty string when the call refuses its arguments. For a file
// that cannot be opened, the rows expect the bare strerror text, without the "Open ... for read
// error" wording.
Said checkOf(const char* path) {
  SynoDictCheckReport report{};
  report.size = sizeof report;
  const std::uint16_t status = checkSynoDictAPI(path, nullptr, &report);
  return {status, report.fault};
}

std::string openLine(const std::string& path, const char* reason) {
  return "Open " + path + " for read error: " + reason;
}

// The parent prepares the files once and every row's child works on the same ones. A row that has
// to change a file must therefore make its own copy, as the stat row does, or later rows would see
// the change.
TEST(QuietCompanion, NothingOnStandardErrorAndTheLineInTheCallersBuffer) {
  TempDir dir;
  Files f{dir.path("words.txt"), dir.path("words.dict"), dir.path("missing"),
          dir.path("directory"), dir.path("locked"),     dir.path("junk")};
  // Lets the rows that run as test::NOBODY search the directory, so that their EACCES comes from
  // the locked file's own mode.
  ASSERT_EQ(::chmod(dir.path("").c_str(), 0755), 0);
  test::writeFile(f.source, "big/large\n");
  ASSERT_EQ(buildTo(f.source.c_str(), f.dict.c_str(), sizeof(SynoDictBuildReport)).status, DICT_OK);
  ASSERT_EQ(::mkdir(f.directory.c_str(), 0755), 0);
  // The locked file holds a good dictionary, so its mode is the only reason to refuse it. It must
  // be written before the chmod.
  test::writeFile(f.locked, test::readFile(f.dict));
  ASSERT_EQ(::chmod(f.locked.c_str(), 0), 0);
  // The first two bytes are read as a little-endian count of index entries: 'J' is 0x4A and 'U' is
  // 0x55, giving 0x554A, or 21834. The junk row expects that number in its message.
  test::writeFile(f.junk, "JUNK: not a dictionary\n");
  const std::string enoent = std::strerror(ENOENT);
  const std::string eacces = std::strerror(EACCES);
  const std::string eisdir = std::strerror(EISDIR);
  // The offset of `message` is the size of a report that ends just before that field.
  const std::uint32_t firstReport = offsetof(SynoDictBuildReport, message);
  const std::string intoMissingDirectory = dir.path("none/words.dict");

  // `uid` is given by the rows that need a file to be unreadable: mode 0000 does not stop root, so
  // those run as test::NOBODY.
  struct Row {
    std::string name;
    std::function<Said()> call;
    std::uint16_t status;
    std::string message;  // exactly, "-" for a call without a buffer
    uid_t uid = 0;
  };
  // The calls are lambdas that capture the paths by reference and run later, in the child. The
  // expected messages are built here, in the parent.
  const Row rows[] = {
      {"statusText of an unknown code",
       [] {
         // The status slot carries a truth value here: 1 if the text for an unknown code is not
         // empty.
         return Said{statusTextSynoDictAPI(9999)[0] != '\0', ""};
       },
       1, ""},
      {"build, NULL source",
       [&] { return buildTo(nullptr, f.dict.c_str(), sizeof(SynoDictBuildReport)); },
       DICT_ERR_INVALID_ARGUMENT, std::string(SYNODICT_MESSAGE_BYTES - 1, 'x')},
      {"build, NULL dictionary",
       [&] { return buildTo(f.source.c_str(), nullptr, sizeof(SynoDictBuildReport)); },
       DICT_ERR_INVALID_ARGUMENT, std::string(SYNODICT_MESSAGE_BYTES - 1, 'x')},
      {"build, missing source",
       [&] { return buildTo(f.missing.c_str(), f.dict.c_str(), sizeof(SynoDictBuildReport)); },
       DICT_ERR_FILE, openLine(f.missing, enoent.c_str())},
      {"build, missing source, first version's report",
       [&] { return buildTo(f.missing.c_str(), f.dict.c_str(), firstReport); }, DICT_ERR_FILE, "-"},
      {"build, missing source, no report",
       [&] {
         return Said{buildSynoDictAPI(f.missing.c_str(), f.dict.c_str(), nullptr, nullptr), "-"};
       },
       DICT_ERR_FILE, "-"},
      {"build, source is a directory",
       [&] { return buildTo(f.directory.c_str(), f.dict.c_str(), sizeof(SynoDictBuildReport)); },
       DICT_ERR_FILE, openLine(f.directory, eisdir.c_str())},
      {"build, unreadable source",
       [&] {
         // The expected line names the source, which pins that the unreadable source is what gets
         // reported, whatever NOBODY may do at the output path.
         return buildTo(f.locked.c_str(), dir.path("mine.dict").c_str(),
                        sizeof(SynoDictBuildReport));
       },
       DICT_ERR_FILE, openLine(f.locked, eacces.c_str()), test::NOBODY},
      {"build, into a missing directory",
       [&] {
         return buildTo(f.source.c_str(), intoMissingDirectory.c_str(),
                        sizeof(SynoDictBuildReport));
       },
       DICT_ERR_CREATE, "Creat file " + intoMissingDirectory + " error: " + enoent},
      {"build, over a directory",
       [&] { return buildTo(f.source.c_str(), f.directory.c_str(), sizeof(SynoDictBuildReport)); },
       DICT_ERR_NOT_REGULAR_FILE, "Replace " + f.directory + " error: Not a regular file"},
      {"build into, NULL source", [&] { return buildInto(nullptr, 1); }, DICT_ERR_INVALID_ARGUMENT,
       ""},
      {"build into, no descriptor", [&] { return buildInto(f.source.c_str(), -1); },
       DICT_ERR_INVALID_ARGUMENT, ""},
      {"build into, a closed descriptor", [&] { return buildInto(f.source.c_str(), 1000); },
       DICT_ERR_FILE, std::string("Open descriptor 1000 for write error: ") + std::strerror(EBADF)},
      {"open, NULL path", [&] { return openPlain(nullptr, reinterpret_cast<SynoDict**>(1)); },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"open, NULL handle", [&] { return openPlain(f.dict.c_str(), nullptr); },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"open, missing",
       [&] { return openPlain(f.missing.c_str(), reinterpret_cast<SynoDict**>(1)); }, DICT_ERR_FILE,
       "-"},
      {"open, junk", [&] { return openPlain(f.junk.c_str(), reinterpret_cast<SynoDict**>(1)); },
       DICT_ERR_DAMAGED, "-"},
      {"open with options, NULL path",
       [&] {
         SynoDict* dict = nullptr;
         return Said{openWithOptionsSynoDictAPI(nullptr, nullptr, &dict), "-"};
       },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"open with options, NULL handle",
       [&] {
         return Said{openWithOptionsSynoDictAPI(f.dict.c_str(), nullptr, nullptr), "-"};
       },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"open with options, NULL options",
       [&] {
         SynoDict* dict = nullptr;
         // NULL options are allowed: the expected status is the missing file's DICT_ERR_FILE, not
         // DICT_ERR_INVALID_ARGUMENT.
         const std::uint16_t status = openWithOptionsSynoDictAPI(f.missing.c_str(), nullptr, &dict);
         return Said{status, "-"};
       },
       DICT_ERR_FILE, "-"},
      {"open with options, a good file", [&] { return openWith(f.dict); }, DICT_OK, ""},
      {"open with options, missing", [&] { return openWith(f.missing); }, DICT_ERR_FILE,
       openLine(f.missing, enoent.c_str())},
      {"open with options, a directory", [&] { return openWith(f.directory); }, DICT_ERR_FILE,
       openLine(f.directory, eisdir.c_str())},
      {"open with options, unreadable", [&] { return openWith(f.locked); }, DICT_ERR_FILE,
       openLine(f.locked, eacces.c_str()), test::NOBODY},
      {"open with options, junk", [&] { return openWith(f.junk); }, DICT_ERR_DAMAGED,
       "Check " + f.junk +
           " error: damaged at offset 2: index of 21834 entries runs past the "
           "end of the content"},
      {"open with options, a short buffer", [&] { return openWith(f.missing, 8); }, DICT_ERR_FILE,
       "Open " + f.missing.substr(0, 2)},
      {"open with options, a buffer of 0 bytes", [&] { return openWith(f.missing, 0); },
       DICT_ERR_FILE, std::string(SYNODICT_MESSAGE_BYTES - 1, 'x')},
      {"open with options, NULL buffer",
       [&] { return openWith(f.missing, 64, [](SynoDictOpenOptions& o) { o.message = nullptr; }); },
       DICT_ERR_FILE, std::string(SYNODICT_MESSAGE_BYTES - 1, 'x')},
      {"open with options, an unknown flag",
       [&] { return openWith(f.dict, 64, [](SynoDictOpenOptions& o) { o.flags = 0x80000000u; }); },
       DICT_ERR_INVALID_ARGUMENT, std::string(SYNODICT_MESSAGE_BYTES - 1, 'x')},
      {"open with options, reserved set",
       [&] { return openWith(f.dict, 64, [](SynoDictOpenOptions& o) { o.reserved = 1; }); },
       DICT_ERR_INVALID_ARGUMENT, std::string(SYNODICT_MESSAGE_BYTES - 1, 'x')},
      {"open with options, too small",
       [&] { return openWith(f.dict, 64, [](SynoDictOpenOptions& o) { o.size = sizeof o - 1; }); },
       DICT_ERR_INVALID_ARGUMENT, std::string(SYNODICT_MESSAGE_BYTES - 1, 'x')},
      {"open with options, larger, zero tail", [&] { return openWithTail(f.dict, 0); }, DICT_OK,
       "-"},
      {"open with options, larger, a byte set past the fields",
       [&] { return openWithTail(f.dict, 1); }, DICT_ERR_INVALID_ARGUMENT, "-"},
      {"lookup on a handle, NULL handle",
       [&] {
         char result[SYNODICT_RESULT_BUFFER_BYTES];
         std::uint16_t count = 0;
         return Said{lookupOpenSynoDictAPI(nullptr, "big", &count, result), "-"};
       },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"lookup on a handle, NULL word",
       [&] {
         return onAHandle(f.dict, [](SynoDict* d) {
           char result[SYNODICT_RESULT_BUFFER_BYTES];
           std::uint16_t count = 0;
           return lookupOpenSynoDictAPI(d, nullptr, &count, result);
         });
       },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"batch, NULL handle",
       [&] {
         char out[SYNODICT_BATCH_LINE_BYTES];
         std::size_t n = 0;
         // One variable serves all three size outputs, as the row does not look at them.
         return Said{lookupBatchSynoDictAPI(nullptr, "big\n", 4, out, sizeof out, &n, &n, &n), "-"};
       },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"batch, no room for a line",
       [&] {
         return onAHandle(f.dict, [](SynoDict* d) {
           // The answer line for "big" would be "2\tbig/large\n", 12 bytes, so 4 bytes cannot hold
           // even the first line and the call must refuse.
           char out[4];
           std::size_t n = 0;
           return lookupBatchSynoDictAPI(d, "big\n", 4, out, sizeof out, &n, &n, &n);
         });
       },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"stale, NULL handle",
       [&] {
         int stale = 0;
         return Said{isStaleSynoDictAPI(nullptr, &stale), "-"};
       },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"stale, NULL answer",
       [&] {
         return onAHandle(f.dict, [](SynoDict* d) { return isStaleSynoDictAPI(d, nullptr); });
       },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"stale, a stat that fails",
       [&] {
         // staleOfALoop unlinks the path it is given and leaves a symlink there, so it gets a
         // copy. f.dict has to stay usable.
         const std::string copy = dir.path("looped.dict");
         test::writeFile(copy, test::readFile(f.dict));
         return staleOfALoop(copy);
       },
       DICT_ERR_FILE, "ELOOP"},
      {"encoding and close, NULL handle",
       [] {
         closeSynoDictAPI(nullptr);
         // The status is a constant. The row checks that closing NULL returns at all and that the
         // encoding of a NULL handle is an empty string, not a null pointer.
         return Said{DICT_OK, encodingSynoDictAPI(nullptr)};
       },
       DICT_OK, ""},
      {"fold, NULL word",
       [] {
         char out[8];
         std::size_t n = 0;
         return Said{foldSynoDictAPI(nullptr, out, sizeof out, &n), "-"};
       },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"fold, NULL output",
       [] {
         std::size_t n = 0;
         // The capacity of 8 is enough for "Big", so the NULL output pointer is the only fault in
         // the call.
         return Said{foldSynoDictAPI("Big", nullptr, 8, &n), "-"};
       },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"fold, NULL length",
       [] {
         char out[8];
         return Said{foldSynoDictAPI("Big", out, sizeof out, nullptr), "-"};
       },
       DICT_ERR_INVALID_ARGUMENT, "-"},
      {"check, NULL path", [] { return checkOf(nullptr); }, DICT_ERR_INVALID_ARGUMENT, ""},
      {"check, missing", [&] { return checkOf(f.missing.c_str()); }, DICT_ERR_FILE, enoent},
      {"check, unreadable", [&] { return checkOf(f.locked.c_str()); }, DICT_ERR_FILE, eacces,
       test::NOBODY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ChildLimits limits;
    limits.uid = row.uid;
    // The body returns its findings as text because a gtest failure recorded in a forked child
    // would not reach the parent. All expectations therefore stand after the run.
    const test::ChildRun run = test::runInChild(
        [&] {
          const Said said = row.call();
          // Status and message are joined by one space, so a row with status 1 and no message
          // gives "1 " with the space kept.
          return std::to_string(said.status) + " " + said.message;
        },
        limits);
    // A child that did not run to its end has no meaningful output, so the test stops here before
    // comparing the rest.
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.diagnostic, "");
    EXPECT_FALSE(run.descriptorsLeaked);
    EXPECT_EQ(run.output, std::to_string(row.status) + " " + row.message);
  }
}

}  // namespace
}  // namespace synodict
