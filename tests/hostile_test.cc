// hostile_test.cc: what a host may hand the library besides plain files and
// sane paths: paths too long for a diagnostic, FIFOs and devices as the
// source, directories and scraps of files as the dictionary, words longer
// than the result buffer. One table; each row sets its files up, makes one
// call and says what must come of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io/file_helpers.h"
#include "synodict.h"
#include "test_util.h"

namespace synodict {
namespace {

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

// A path of exactly `length` bytes under `base`, in components short
// enough for any file system; with `make`, every directory above it exists.
std::string pathOfLength(const std::string& base, std::size_t length, bool make) {
  std::string path = base;
  while (length - path.size() > 250) {
    path += "/" + std::string(200, 'd');
    if (make) ::mkdir(path.c_str(), 0700);
  }
  return path + "/" + std::string(length - path.size() - 1, 'f');
}

// The diagnostic line for `format` and `path`: the message cut to the
// buffer, then the error text.
std::string lineFor(const char* format, const std::string& path, int error) {
  std::string message = format;
  message.replace(message.find("%s"), 2, path);
  message.resize(std::min(message.size(), MESSAGE_BUFFER_BYTES - 1));
  return message + ": " + std::strerror(error) + "\n";
}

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

// A build in a child whose files may not pass 20 bytes, so that the write
// fails.
Observed buildPastFileSizeLimit(const std::string& source, const std::string& dict) {
  const test::LimitedBuild run = test::buildUnderFileSizeLimit(source, dict, 20);
  Observed o;
  o.diagnostic = run.diagnostic;
  if (run.ran && !run.descriptorsLeaked) {
    o.status = run.status;
    o.count = run.lineCount;
  }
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

std::string manyLines(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "w" + std::to_string(i) + "/a\n";
  return s;
}

std::vector<Row> longPathRows(std::size_t length) {
  const std::string n = std::to_string(length) + "-byte path: ";
  auto under = [length](const TempDir& dir, bool make) {
    return pathOfLength(dir.path("p"), length, make);
  };
  auto missingUnder = [length](const TempDir& dir) {
    return pathOfLength(dir.path("missing"), length, false);
  };
  auto makeDir = [](const std::string& path) {
    ::mkdir(path.c_str(), 0700);
    return path;
  };
  // The line each call must write names a path made as the row runs, so
  // the row itself says what it expects.
  std::vector<Row> rows;
  rows.push_back({n + "missing source",
                  [=](const TempDir& dir) {
                    ::mkdir(dir.path("p").c_str(), 0700);
                    const std::string path = missingUnder(dir);
                    Observed o = build(path, dir.path("dict"));
                    o.expectedDiagnostic = lineFor("Open %s for read error", path, ENOENT);
                    return o;
                  },
                  DICT_ERR_FILE, 0xBEEF, std::nullopt});
  rows.push_back({n + "source is a directory",
                  [=](const TempDir& dir) {
                    ::mkdir(dir.path("p").c_str(), 0700);
                    const std::string path = makeDir(under(dir, true));
                    Observed o = build(path, dir.path("dict"));
                    o.expectedDiagnostic = lineFor("Open %s for read error", path, EISDIR);
                    return o;
                  },
                  DICT_ERR_FILE, 0xBEEF, std::nullopt});
  rows.push_back({n + "source cannot be read",
                  [=](const TempDir& dir) {
                    ::mkdir(dir.path("p").c_str(), 0700);
                    // Reading /proc/self/mem at offset 0 fails with EIO.
                    const std::string path = under(dir, true);
                    ::symlink("/proc/self/mem", path.c_str());
                    Observed o = build(path, dir.path("dict"));
                    o.expectedDiagnostic = lineFor("Read %s error", path, EIO);
                    return o;
                  },
                  DICT_ERR_FILE, 0xBEEF, std::nullopt});
  rows.push_back({n + "dictionary in a missing directory",
                  [=](const TempDir& dir) {
                    writeFile(dir.path("src.txt"), SOURCE);
                    const std::string path = missingUnder(dir);
                    Observed o = build(dir.path("src.txt"), path);
                    o.expectedDiagnostic = lineFor("Creat file %s error", path, ENOENT);
                    return o;
                  },
                  DICT_ERR_CREATE, 2, std::nullopt});
  rows.push_back({n + "dictionary is a directory",
                  [=](const TempDir& dir) {
                    ::mkdir(dir.path("p").c_str(), 0700);
                    writeFile(dir.path("src.txt"), SOURCE);
                    const std::string path = makeDir(under(dir, true));
                    Observed o = build(dir.path("src.txt"), path);
                    o.expectedDiagnostic = lineFor("Open %s for write error", path, EISDIR);
                    return o;
                  },
                  DICT_ERR_FILE, 2, std::nullopt});
  rows.push_back({n + "dictionary write fails",
                  [=](const TempDir& dir) {
                    ::mkdir(dir.path("p").c_str(), 0700);
                    writeFile(dir.path("src.txt"), SOURCE);
                    const std::string path = under(dir, true);
                    Observed o = buildPastFileSizeLimit(dir.path("src.txt"), path);
                    o.expectedDiagnostic = lineFor("Write %s error", path, EFBIG);
                    if (test::readFile(path) != "") o.status = 0xFFFF;
                    return o;
                  },
                  DICT_ERR_WRITE, 2, std::nullopt});
  rows.push_back({n + "lookup in a directory",
                  [=](const TempDir& dir) {
                    ::mkdir(dir.path("p").c_str(), 0700);
                    const std::string path = makeDir(under(dir, true));
                    Observed o = find(path, "a");
                    o.expectedDiagnostic = lineFor("Open %s for read error", path, EISDIR);
                    return o;
                  },
                  DICT_ERR_FILE, 0xBEEF, std::nullopt});
  return rows;
}

TEST(HostileInput, Table) {
  std::vector<Row> rows;
  for (std::size_t length : {477u, 478u, 479u, 4000u}) {
    for (Row& row : longPathRows(length)) rows.push_back(std::move(row));
  }
  rows.push_back({"source is a FIFO with a writer",
                  [](const TempDir& dir) { return buildFromFifo(dir, SOURCE); }, DICT_OK, 2,
                  std::nullopt});
  rows.push_back({"FIFO source longer than a pipe holds",
                  [](const TempDir& dir) { return buildFromFifo(dir, manyLines(20000)); }, DICT_OK,
                  20000, std::nullopt});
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
          std::string("\x01\0"
                      "ab\x08\0\0",
                      7)
              .substr(0, size)}) {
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
  const std::string longWord(40000, 'a');
  rows.push_back({"word longer than the result buffer, missing dictionary",
                  [&](const TempDir& dir) { return find(dir.path("absent"), longWord); }, DICT_OK,
                  0, longWord});
  rows.push_back({"word longer than the result buffer, its prefix in the dictionary",
                  [&](const TempDir& dir) {
                    test::buildFrom(dir, "aa/ab\n");
                    return find(dir.path("dict"), longWord);
                  },
                  DICT_OK, 1, longWord});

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

// A lookup opened its dictionary blocking, so a FIFO at the path held the
// calling thread until some writer came, which might be never.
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
