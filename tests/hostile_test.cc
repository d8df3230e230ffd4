// hostile_test.cc: what a host may hand the library besides plain files and
// sane paths: FIFOs and devices as the source, scraps of files as the
// dictionary, sources that never end, NULL arguments. One table; each row
// sets its files up, makes one call and says what must come of it. The
// lookup's statuses (directories, long paths and long words included) are
// LookupStatus.Table's (lookup_test.cc), the build's BuildStatus.Table's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "build/build_file.h"
#include "io/descriptors.h"
#include "support/dict_writer.h"
#include "support/generators.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::numberedLines;

using test::TempDir;
using test::writeFile;

const std::string SOURCE = "a/b\nc/a\n";

struct Observed {
  std::uint16_t status = 0;
  std::uint16_t count = 0xBEEF;    // lineCount of a build, count of a lookup
  std::string result;              // a lookup's result
  std::string diagnostic;          // what went to stderr
  std::string expectedDiagnostic;  // set by rows whose call must report
};

struct Row {
  std::string name;
  std::function<Observed(const TempDir&)> run;
  std::uint16_t status;
  std::optional<std::uint16_t> count;
  std::optional<std::string> result;
};

Observed build(const std::string& source, const std::string& dict) {
  Observed o;
  testing::internal::CaptureStderr();
  o.status = createSynoDictAPI(source.c_str(), dict.c_str(), &o.count);
  o.diagnostic = testing::internal::GetCapturedStderr();
  return o;
}

Observed find(const std::string& dict, const std::string& word) {
  testing::internal::CaptureStderr();
  const auto outcome = test::lookup(dict, word);
  Observed o{outcome.status, outcome.count, outcome.result, testing::internal::GetCapturedStderr(),
             ""};
  return o;
}

// A build from a FIFO that a thread fills, in pieces, while the build reads.
Observed buildFromFifo(const TempDir& dir, const std::string& text) {
  const std::string fifo = dir.path("fifo");
  ::mkfifo(fifo.c_str(), 0600);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < text.size(); at += 1000) {
      if (::write(fd, text.data() + at, std::min<std::size_t>(1000, text.size() - at)) < 0) break;
    }
    if (fd >= 0) ::close(fd);
  });
  Observed o = build(fifo, dir.path("dict"));
  // Should the build never have opened the FIFO, this lets the writer go.
  const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (unblock >= 0) ::close(unblock);
  if (o.status == DICT_OK) {
    // The dictionary must be the one a plain file gives.
    const std::string got = test::readFile(dir.path("dict"));
    if (got != test::buildFrom(dir, text, "plain").file) o.status = 0xFFFF;
  }
  return o;
}

TEST(HostileInput, Table) {
  std::vector<Row> rows;
  rows.push_back({"source is a FIFO with a writer",
                  [](const TempDir& dir) { return buildFromFifo(dir, SOURCE); }, DICT_OK, 2,
                  std::nullopt});
  rows.push_back({"FIFO source longer than a pipe holds",
                  [](const TempDir& dir) { return buildFromFifo(dir, numberedLines(20000, "/a")); },
                  DICT_OK, 20000, std::nullopt});
  rows.push_back({"source is /dev/null",
                  [](const TempDir& dir) {
                    Observed o = build("/dev/null", dir.path("dict"));
                    if (test::readFile(dir.path("dict")) != std::string(2, '\0')) o.status = 0xFFFF;
                    return o;
                  },
                  DICT_OK, 0, std::nullopt});
  // Scraps of a real dictionary and of filler, too short to hold an index
  // entry and its section: every word comes back alone.
  const std::string real = [] {
    TempDir dir;
    return test::buildFrom(dir, "ab/abc\nab\n").file;
  }();
  for (std::size_t size : {1u, 2u, 5u, 7u}) {
    for (const std::string& bytes :
         {real.substr(0, size), std::string(size, '\0'), std::string(size, '\xFF'),
          (test::header(1) + test::indexEntry("ab", 8)).substr(0, size)}) {
      for (const char* word : {"ab", "a"}) {
        rows.push_back(
            {std::to_string(size) + "-byte dictionary " + test::hex(bytes) + ", word " + word,
             [bytes, word](const TempDir& dir) {
               writeFile(dir.path("tiny"), bytes);
               return find(dir.path("tiny"), word);
             },
             DICT_OK, 1, word});
      }
    }
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const int descriptors = test::openDescriptorCount();
    const Observed o = row.run(dir);
    EXPECT_EQ(o.status, row.status);
    if (row.count) {
      EXPECT_EQ(o.count, *row.count);
    }
    if (row.result) {
      EXPECT_TRUE(o.result == *row.result) << o.result.substr(0, 80);
    }
    EXPECT_EQ(o.diagnostic, o.expectedDiagnostic);
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
  }
}

// A NULL that a call cannot work without: DICT_ERR_INVALID_ARGUMENT, and
// nothing read, written or reported.
TEST(HostileInput, NullArguments) {
  TempDir dir;
  ASSERT_EQ(test::buildFrom(dir, SOURCE).status, DICT_OK);
  const std::string source = dir.path("dict.txt");
  const std::string dict = dir.path("dict");
  const std::string old = test::readFile(dict);
  const char* const src = source.c_str();
  const char* const dst = dict.c_str();
  std::uint16_t value = 0xBEEF;
  std::string buffer(SYNODICT_RESULT_BUFFER_BYTES, '\x55');
  char* const out = buffer.data();
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  SynoDictCheckOptions checkOptions{};
  checkOptions.size = sizeof checkOptions;
  SynoDictCheckReport report;
  std::memset(&report, 0x55, sizeof report);
  report.size = sizeof report;
  const SynoDictCheckReport reportBefore = report;
  SynoDictOpenOptions openOptions{};
  openOptions.size = sizeof openOptions;
  SynoDict* handle = nullptr;
  ASSERT_EQ(openSynoDictAPI(dst, &handle), DICT_OK);
  const std::unique_ptr<SynoDict, void (*)(SynoDict*)> closer(handle, closeSynoDictAPI);
  // What the calls would write through, each set to a value none writes.
  SynoDict* const sentinel = reinterpret_cast<SynoDict*>(std::uintptr_t{0x5555});
  SynoDict* opened = sentinel;
  int stale = 7;
  std::size_t consumed = 0x55, written = 0x55, answered = 0x55;
  std::uint32_t entries = 0x55;
  std::size_t needed = 0x55;
  int found = 0x55;
  const auto memfd = [] { return ::memfd_create("null-arguments", MFD_CLOEXEC); };
  struct Case {
    const char* name;
    std::function<std::uint16_t()> call;
    // The opens' handle is NULL after every failure, as documented.
    SynoDict* openedAfter = reinterpret_cast<SynoDict*>(std::uintptr_t{0x5555});
  };
  const Case cases[] = {
      {"create: source", [&] { return createSynoDictAPI(nullptr, dst, &value); }},
      {"create: dictionary", [&] { return createSynoDictAPI(src, nullptr, &value); }},
      {"create: lineCount", [&] { return createSynoDictAPI(src, dst, nullptr); }},
      {"lookup: dictionary", [&] { return lookupSynoDictAPI(nullptr, "a", &value, out); }},
      {"lookup: word", [&] { return lookupSynoDictAPI(dst, nullptr, &value, out); }},
      {"lookup: count", [&] { return lookupSynoDictAPI(dst, "a", nullptr, out); }},
      {"lookup: result", [&] { return lookupSynoDictAPI(dst, "a", &value, nullptr); }},
      {"build: source", [&] { return buildSynoDictAPI(nullptr, dst, &options, nullptr); }},
      {"build: dictionary", [&] { return buildSynoDictAPI(src, nullptr, &options, nullptr); }},
      {"check: dictionary", [&] { return checkSynoDictAPI(nullptr, &checkOptions, &report); }},
      {"build into: source",
       [&] {
         const int fd = memfd();
         const std::uint16_t status = buildIntoSynoDictAPI(nullptr, fd, &options, nullptr);
         ::close(fd);
         return status;
       }},
      {"build into: descriptor", [&] { return buildIntoSynoDictAPI(src, -1, &options, nullptr); }},
      {"open: dictionary", [&] { return openSynoDictAPI(nullptr, &opened); }, nullptr},
      {"open: handle", [&] { return openSynoDictAPI(dst, nullptr); }},
      {"open with options: dictionary",
       [&] { return openWithOptionsSynoDictAPI(nullptr, &openOptions, &opened); }, nullptr},
      {"open with options: handle",
       [&] { return openWithOptionsSynoDictAPI(dst, &openOptions, nullptr); }},
      {"lookup open: handle", [&] { return lookupOpenSynoDictAPI(nullptr, "a", &value, out); }},
      {"lookup open: word", [&] { return lookupOpenSynoDictAPI(handle, nullptr, &value, out); }},
      {"lookup open: count", [&] { return lookupOpenSynoDictAPI(handle, "a", nullptr, out); }},
      {"lookup open: result", [&] { return lookupOpenSynoDictAPI(handle, "a", &value, nullptr); }},
      {"batch: handle",
       [&] {
         return lookupBatchSynoDictAPI(nullptr, "a\n", 2, out, buffer.size(), &consumed, &written,
                                       &answered);
       }},
      {"batch: words",
       [&] {
         return lookupBatchSynoDictAPI(handle, nullptr, 2, out, buffer.size(), &consumed, &written,
                                       &answered);
       }},
      {"batch: out",
       [&] {
         return lookupBatchSynoDictAPI(handle, "a\n", 2, nullptr, buffer.size(), &consumed,
                                       &written, &answered);
       }},
      {"batch: consumed",
       [&] {
         return lookupBatchSynoDictAPI(handle, "a\n", 2, out, buffer.size(), nullptr, &written,
                                       &answered);
       }},
      {"batch: written",
       [&] {
         return lookupBatchSynoDictAPI(handle, "a\n", 2, out, buffer.size(), &consumed, nullptr,
                                       &answered);
       }},
      {"batch: answered",
       [&] {
         return lookupBatchSynoDictAPI(handle, "a\n", 2, out, buffer.size(), &consumed, &written,
                                       nullptr);
       }},
      {"lookup into: handle",
       [&] { return lookupIntoSynoDictAPI(nullptr, "a", out, 9, &entries, &needed, &found); }},
      {"lookup into: word",
       [&] { return lookupIntoSynoDictAPI(handle, nullptr, out, 9, &entries, &needed, &found); }},
      {"lookup into: out",
       [&] { return lookupIntoSynoDictAPI(handle, "a", nullptr, 9, &entries, &needed, &found); }},
      {"lookup into: count",
       [&] { return lookupIntoSynoDictAPI(handle, "a", out, 9, nullptr, &needed, &found); }},
      {"lookup into: needed",
       [&] { return lookupIntoSynoDictAPI(handle, "a", out, 9, &entries, nullptr, &found); }},
      {"lookup into: found",
       [&] { return lookupIntoSynoDictAPI(handle, "a", out, 9, &entries, &needed, nullptr); }},
      {"stale: handle", [&] { return isStaleSynoDictAPI(nullptr, &stale); }},
      {"stale: result", [&] { return isStaleSynoDictAPI(handle, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened = sentinel;
    const int descriptors = test::openDescriptorCount();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), DICT_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(value, 0xBEEF);
    EXPECT_EQ(buffer, std::string(SYNODICT_RESULT_BUFFER_BYTES, '\x55'));
    EXPECT_EQ(std::memcmp(&report, &reportBefore, sizeof report), 0);
    EXPECT_EQ(opened, c.openedAfter);
    EXPECT_EQ(stale, 7);
    EXPECT_EQ(consumed + written + answered, 3u * 0x55);
    EXPECT_EQ(entries + needed + static_cast<std::size_t>(found), 3u * 0x55);
    EXPECT_EQ(test::readFile(dict), old);
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
  }
  // The calls that return no status: a NULL handle is no fault of theirs.
  testing::internal::CaptureStderr();
  EXPECT_STREQ(encodingSynoDictAPI(nullptr), "");
  closeSynoDictAPI(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A source that never ends fails at its first byte that no source holds,
// with the status and line count the whole text would give, in a read of a
// few pages: the child's peak memory is that of a build of nothing.
TEST(HostileInput, EndlessSourcesFailAtOnce) {
  const auto peakOf = [](const char* source, bool buildCall) {
    TempDir dir;
    test::ChildLimits limits;
    limits.timeoutSeconds = 20;
    const std::string dict = dir.path("dict");
    const test::ChildRun run = test::runInChild(
        [&] {
          std::uint16_t lineCount = 0xBEEF;
          std::uint16_t status;
          if (buildCall) {
            SynoDictBuildOptions options{};
            options.size = sizeof options;
            status = buildSynoDictAPI(source, dict.c_str(), &options, nullptr);
          } else {
            status = createSynoDictAPI(source, dict.c_str(), &lineCount);
          }
          return std::to_string(status) + " " + std::to_string(lineCount);
        },
        limits);
    EXPECT_TRUE(run.ran) << source << " was not done in 20 seconds";
    return std::make_tuple(run.output, run.maxRssKilobytes, test::exists(dict));
  };
  const long baseline = std::get<1>(peakOf("/dev/null", false));
  struct Case {
    const char* source;
    bool buildCall;
    std::string outcome;  // status and line count
  };
  const Case cases[] = {
      {"/dev/zero", false, std::to_string(DICT_ERR_BAD_SOURCE) + " 0"},
      {"/dev/zero", true, std::to_string(DICT_ERR_BAD_SOURCE) + " 48879"},
      // Random bytes hold a byte that no source may hold within a few.
      {"/dev/urandom", false, ""},
      {"/dev/urandom", true, std::to_string(DICT_ERR_BAD_SOURCE) + " 48879"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + (c.buildCall ? ", build call" : ""));
    const auto [outcome, peak, written] = peakOf(c.source, c.buildCall);
    if (!c.outcome.empty()) {
      EXPECT_EQ(outcome, c.outcome);
    } else {
      EXPECT_EQ(outcome.substr(0, 5), std::to_string(DICT_ERR_BAD_SOURCE) + " ");
    }
    EXPECT_LT(peak, baseline + 16 * 1024) << "kilobytes, against " << baseline;
    EXPECT_FALSE(written);
  }
}

// The source is never read past what a dictionary could hold: at the
// bound the buffer has grown to it and no further.
TEST(SourceRead, GrowsTowardTheBoundNotPastIt) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t limit;
    bool stopping;
    int result;
    std::string read;
    bool regularFile = false;  // else a pipe
  };
  const std::string long_(10000, 'a');
  const Case cases[] = {
      {"shorter than the bound", long_, 10001, false, 0, long_},
      {"exactly the bound", long_, 10000, false, 0, long_},
      {"one byte past the bound", long_, 9999, false, FILE_TOO_LARGE, long_.substr(0, 9999)},
      {"far past the bound", long_, 3000, false, FILE_TOO_LARGE, long_.substr(0, 3000)},
      {"a byte no source holds, kept", "ab/cd\nef gh\nij", 100, true, 0, "ab/cd\nef "},
      {"a stopping byte past the bound", long_ + " ", 9999, true, FILE_TOO_LARGE,
       long_.substr(0, 9999)},
      {"a stopping byte at the bound", long_.substr(0, 9998) + " ", 9999, true, 0,
       long_.substr(0, 9998) + " "},
      {"a lenient read past stopping bytes", "ab\x01/cd", 100, false, 0, "ab\x01/cd"},
      // A regular file's length bounds it: it is read whole, and the scan
      // finds its faults.
      {"a regular file holding stopping bytes", "ab cd\nef", 100, true, 0, "ab cd\nef", true},
      {"a regular file past the bound", long_, 9999, true, FILE_TOO_LARGE, long_.substr(0, 9999),
       true},
  };
  StopBytes stop{};
  for (const unsigned char c : {'\0', '\x01', ' '}) stop[c] = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pipe reports no length, so the buffer grows from nothing.
    int fds[2] = {-1, -1};
    TempDir dir;
    if (c.regularFile) {
      writeFile(dir.path("source"), c.bytes);
      fds[0] = ::open(dir.path("source").c_str(), O_RDONLY | O_CLOEXEC);
    } else {
      ASSERT_EQ(::pipe(fds), 0);
      ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()),
                static_cast<ssize_t>(c.bytes.size()));
      ::close(fds[1]);
    }
    std::vector<unsigned char> text;
    EXPECT_EQ(readWholeFile(Diagnostics::standardError(), fds[0], "source", text, c.limit,
                            c.stopping ? &stop : nullptr),
              c.result);
    ::close(fds[0]);
    EXPECT_EQ(std::string(text.begin(), text.end()), c.read + std::string(1, '\0'));
    EXPECT_LE(text.capacity(), c.limit + 1);
  }
}

// A source past the bound fails with DICT_ERR_TOO_LARGE, unless a fault in
// the whole lines before the bound comes first: the one the whole source
// would give.
TEST(SourceRead, PastTheBound) {
  struct Case {
    const char* name;
    std::string source;
    std::uint16_t status;
    std::uint32_t lines;
  };
  const Case cases[] = {
      {"whole lines", "ab/cd\nef\ngh\n", DICT_OK, 3},
      {"too large, cut after a line", "ab/cd\nef\ngh\nij/kl\nmn\n", DICT_ERR_TOO_LARGE, 3},
      {"too large, cut inside a line", "ab/cd\nef\nghijkl\n", DICT_ERR_TOO_LARGE, 2},
      {"a fault before the bound", "ab//cd\nef\ngh\nij/kl\n", DICT_ERR_BAD_SOURCE, 0},
      {"a cut inside the first line", "abcdefghijklmnopq\n", DICT_ERR_TOO_LARGE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.path("src.txt"), c.source);
    FileBuildRequest request;
    const std::string source = dir.path("src.txt");
    const std::string dict = dir.path("dict");
    request.sourcePath = source.c_str();
    request.dictPath = dict.c_str();
    request.sourceLimit = 12;
    const FileBuildResult result = buildDictionaryFile(request);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(test::exists(dict), c.status == DICT_OK);
  }
}

// A FIFO at the dictionary path must not hold the calling thread until some
// writer comes, which might be never.
TEST(HostileInput, LookupOnAFifoDoesNotWaitForAWriter) {
  TempDir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  test::LookupOutcome outcome{};
  std::thread reader([&] {
    outcome = test::lookup(fifo, "word");
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool returned = done;
  if (!returned) {
    // Let the stuck reader go so that the test can fail instead of hang.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  reader.join();
  ASSERT_TRUE(returned);
  EXPECT_EQ(outcome.status, DICT_OK);
  EXPECT_EQ(outcome.count, 1);
  EXPECT_EQ(outcome.result, "word");
}

}  // namespace
}  // namespace synodict
