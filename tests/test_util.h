// test_util.h: temporary directories, files as byte strings, and one-call
// wrappers around the two entry points for the tests.
#ifndef SYNODICT_TESTS_TEST_UTIL_H_
#define SYNODICT_TESTS_TEST_UTIL_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model.h"
#include "synodict_ext.h"

namespace synodict::test {

// A fresh directory under TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return root + "/" + name; }

 private:
  std::string root;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// The names in a directory, "." and ".." left out, in no set order.
std::vector<std::string> entriesOf(const std::string& dir);

struct BuildOutcome {
  std::uint16_t status;
  std::uint16_t lineCount;
  std::string file;  // the dictionary's bytes after the call
};

// Writes `source` to a file in `dir`, builds it, and returns the outcome.
BuildOutcome buildFrom(const TempDir& dir, const std::string& source,
                       const std::string& name = "dict");

// Writes `source` to dir/`sourceName`, builds dir/dict from it with the
// companion's build call under these options (no report), and returns the
// status.
std::uint16_t buildWithOptions(const TempDir& dir, const std::string& source,
                               std::uint32_t encoding = 0, std::uint32_t flags = 0,
                               const char* encodingName = nullptr,
                               const std::string& sourceName = "source");

struct LookupOutcome {
  std::uint16_t status;
  std::uint16_t count;
  std::string result;
};

LookupOutcome lookup(const std::string& dictPath, const std::string& word);

// Words to ask of a dictionary built from `source`: each of its words, each
// without its last byte and with one more, and a few no source here holds.
std::vector<std::string> queriesFor(const std::string& source);

// Opens `dictPath` as a reader handle and checks that every word's answer
// through it, and through the batch call, equals lookupSynoDictAPI's, byte
// for byte and count for count. buildFrom runs it on every dictionary it
// builds.
void expectHandleAgrees(const std::string& dictPath, const std::vector<std::string>& words);

// Every combination of the answer modes (SYNODICT_OPEN_*), 0 among them.
std::span<const std::uint32_t> answerModes();

// What a handle in answer modes `flags` must answer for `word`: the plain
// model's answer, and under no mode lookupSynoDictAPI's.
struct ExpectedInModes {
  explicit ExpectedInModes(const std::string& file) : plain(file) {}
  ModeAnswer lookup(const std::string& dictPath, const std::string& word,
                    std::uint32_t flags) const;
  ModeModel plain;
};

// The handle opened in answer modes `flags`, or null after a failed
// expectation.
SynoDict* openInModes(const std::string& dictPath, std::uint32_t flags);

// lookupIntoSynoDictAPI asked for the size of the answer, then into that
// much room.
struct LookupInto {
  std::uint16_t sizeStatus = 0;
  std::uint16_t status = 0;
  std::size_t needed = 0;
  bool terminated = false;  // the room ends in the answer's NUL
  ModeAnswer answer;
};
LookupInto lookupInto(const SynoDict* dict, const std::string& word);

// For each answer mode, opens `dictPath` in it and checks every word's
// answer through lookupIntoSynoDictAPI, lookupOpenSynoDictAPI and the batch
// call (all at once and a line at a time) against ExpectedInModes.
// `openFlags` are added to every mode's open flags (SYNODICT_OPEN_COPY).
void expectModesAgree(const std::string& dictPath, const std::vector<std::string>& words,
                      std::uint32_t openFlags = 0);

// How a forked child runs a body: as another user (0 keeps root), with its
// files limited to `fileSizeLimit` bytes when it is set (SIGXFSZ ignored,
// so that a write past it fails with EFBIG), killed after `timeoutSeconds`.
struct ChildLimits {
  uid_t uid = 0;
  std::optional<std::uint64_t> fileSizeLimit;
  int timeoutSeconds = 60;
};

// What a body run in a forked child gave back.
struct ChildRun {
  bool ran = false;                // the body returned and the child reported
  std::string output;              // what the body returned
  std::string diagnostic;          // what the child wrote to stderr
  bool descriptorsLeaked = false;  // the body left a descriptor open
  long maxRssKilobytes = 0;        // the child's peak resident memory
};

ChildRun runInChild(const std::function<std::string()>& body, const ChildLimits& limits = {});

// The unprivileged user that tests run children as.
inline constexpr uid_t NOBODY = 65534;

// When run as root: lets NOBODY read dir and dir/src.txt, hands `home` to
// NOBODY and sets limits.uid so that the child runs as NOBODY. Otherwise
// the child runs as the caller, who owns `home` already. False when the
// chown fails.
bool homeForNobody(const TempDir& dir, const std::string& home, ChildLimits& limits);

// A build run in a forked child whose files may not grow past `limit`
// bytes, SIGXFSZ ignored, so that a write past it fails with EFBIG.
struct LimitedBuild {
  bool ran = false;  // the child reported back
  std::uint16_t status = 0;
  std::uint16_t lineCount = 0;
  bool descriptorsLeaked = false;  // the call left a descriptor open
  std::string diagnostic;          // what the call wrote to stderr
};

LimitedBuild buildUnderFileSizeLimit(const std::string& sourcePath, const std::string& dictPath,
                                     std::uint64_t limit);

// A path of exactly `length` bytes under `base`, in components short
// enough for any file system; with `make`, every directory above it exists.
std::string pathOfLength(const std::string& base, std::size_t length, bool make);

// The diagnostic line the library writes for `format` (one %s, given
// `path`) and the text of `error` or, when `reason` is set, that text: the
// message cut to the library's buffer, as its own lines are.
std::string diagnosticLine(const char* format, const std::string& path, int error,
                           const char* reason = nullptr);

// Descriptors open in this process, to check that none leaks.
int openDescriptorCount();

// "61 62 0a" style rendering of bytes, for readable failures.
std::string hex(const std::string& bytes);

}  // namespace synodict::test

#endif  // SYNODICT_TESTS_TEST_UTIL_H_
