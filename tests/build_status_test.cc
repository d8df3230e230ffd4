// build_status_test.cc: what every build call returns and leaves behind when
// the files around it are not what a build hopes for. One table: each row
// sets its files up, and for each call it applies to (createSynoDictAPI,
// buildSynoDictAPI atomic, buildSynoDictAPI in place) says the status, the
// line count, the diagnostic line and what stands at the dictionary path
// afterwards. Every call runs in a forked child, which checks that it
// closes every descriptor it opened; some rows run the child as an
// unprivileged user or under a file size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/descriptors.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::TempDir;
using test::writeFile;

const std::string SOURCE = "a/b\nc/d\n";
constexpr std::uint16_t UNWRITTEN = 0xBEEF;
constexpr const char* NOT_REGULAR = "Not a regular file";

enum Call : unsigned { CREATE = 1, ATOMIC = 2, IN_PLACE = 4, BOTH_IN_PLACE = CREATE | IN_PLACE };

const char* callName(unsigned call) {
  return call == CREATE ? "createSynoDictAPI" : call == ATOMIC ? "atomic build" : "in-place build";
}

// The companion's calls put their line in `message` (the report's), where
// createSynoDictAPI writes it to stderr.
std::uint16_t callBuild(unsigned call, const std::string& source, const std::string& dict,
                        std::uint16_t* lineCount, std::string* message = nullptr) {
  if (call == CREATE) return createSynoDictAPI(source.c_str(), dict.c_str(), lineCount);
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  options.flags = call == IN_PLACE ? SYNODICT_BUILD_IN_PLACE : 0;
  SynoDictBuildReport report{};
  report.size = sizeof report;
  std::memset(report.message, 'x', sizeof report.message);
  const std::uint16_t status = buildSynoDictAPI(source.c_str(), dict.c_str(), &options, &report);
  if (message != nullptr) {
    const void* nul = std::memchr(report.message, '\0', sizeof report.message);
    *message = nul == nullptr ? "(no NUL)" : report.message;
  }
  return status;
}

// What stands at a path, without following a symlink there.
std::string snapshot(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    const std::string to(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    // What it leads to must not change either.
    return "a symlink to " + to +
           (test::exists(path) ? " holding " + test::hex(test::readFile(path)) : "");
  }
  if (S_ISREG(st.st_mode)) return "a file of " + test::hex(test::readFile(path));
  return "something else";
}

struct Files {
  std::string source;
  std::string dict;
  std::vector<UniqueFd> held;        // open while the call runs
  std::shared_ptr<SynoDict> handle;  // likewise
};

enum class Culprit { NONE, SOURCE, DICT };
enum class Left { AS_BEFORE, NEW, EMPTY, NOTHING };

struct Row {
  std::string name;
  unsigned calls;
  std::function<Files(const TempDir&)> setup;
  std::uint16_t status;
  std::uint16_t lineCount;  // of createSynoDictAPI
  Culprit culprit;
  const char* format;  // of the diagnostic line
  int error;
  const char* reason;  // in place of the error's text
  Left left;
  test::ChildLimits limits;
};

// The common setups: a source, and an old dictionary that must survive
// every failure that leaves the path alone.
Files plain(const TempDir& dir, const std::string& dict = "dict") {
  writeFile(dir.path("src.txt"), SOURCE);
  if (dict == "dict") writeFile(dir.path("dict"), "an old dictionary, longer than the new one");
  return Files{dir.path("src.txt"), dir.path(dict), {}, nullptr};
}

// A directory that the unprivileged user may search but not write, with
// the old dictionary in it made by `make`: removing it is denied.
Files removalDenied(const TempDir& dir, const std::function<void(const std::string&)>& make) {
  ::chmod(dir.path(".").c_str(), 0755);
  writeFile(dir.path("src.txt"), SOURCE);
  ::mkdir(dir.path("kept").c_str(), 0755);
  const std::string dict = dir.path("kept/dict");
  make(dict);
  return Files{dir.path("src.txt"), dict, {}, nullptr};
}

void oldFileOfNobody(const std::string& path) {
  writeFile(path, std::string(3000, 'z'));
  ::chown(path.c_str(), test::NOBODY, test::NOBODY);
  ::chmod(path.c_str(), 0600);
}

std::vector<Row> rows() {
  const test::ChildLimits plainRun;
  test::ChildLimits asNobody;
  asNobody.uid = test::NOBODY;
  test::ChildLimits limited;
  limited.fileSizeLimit = 20;  // room for the index only

  std::vector<Row> r = {
      {"built afresh", CREATE | ATOMIC | IN_PLACE, [](const TempDir& d) { return plain(d, "new"); },
       DICT_OK, 2, Culprit::NONE, nullptr, 0, nullptr, Left::NEW, plainRun},
      {"rebuilt over a longer old file", CREATE | ATOMIC | IN_PLACE,
       [](const TempDir& d) { return plain(d); }, DICT_OK, 2, Culprit::NONE, nullptr, 0, nullptr,
       Left::NEW, plainRun},
      {"missing source", CREATE | ATOMIC | IN_PLACE,
       [](const TempDir& d) {
         Files s = plain(d);
         s.source = d.path("missing.txt");
         return s;
       },
       DICT_ERR_FILE, UNWRITTEN, Culprit::SOURCE, "Open %s for read error", ENOENT, nullptr,
       Left::AS_BEFORE, plainRun},
      {"source is a directory", CREATE | ATOMIC | IN_PLACE,
       [](const TempDir& d) {
         Files s = plain(d);
         s.source = d.path("sub");
         ::mkdir(s.source.c_str(), 0700);
         return s;
       },
       DICT_ERR_FILE, UNWRITTEN, Culprit::SOURCE, "Open %s for read error", EISDIR, nullptr,
       Left::AS_BEFORE, plainRun},
      {"bad source", CREATE | ATOMIC | IN_PLACE,
       [](const TempDir& d) {
         Files s = plain(d);
         writeFile(s.source, "a b\n");
         return s;
       },
       DICT_ERR_BAD_SOURCE, 0, Culprit::NONE, nullptr, 0, nullptr, Left::AS_BEFORE, plainRun},
      {"dictionary in a missing directory", CREATE | ATOMIC | IN_PLACE,
       [](const TempDir& d) { return plain(d, "none/dict"); }, DICT_ERR_CREATE, 2, Culprit::DICT,
       "Creat file %s error", ENOENT, nullptr, Left::NOTHING, plainRun},
      {"dictionary under a file", CREATE | ATOMIC | IN_PLACE,
       [](const TempDir& d) { return plain(d, "src.txt/dict"); }, DICT_ERR_CREATE, 2, Culprit::DICT,
       "Creat file %s error", ENOTDIR, nullptr, Left::NOTHING, plainRun},
      {"dictionary path ends in a slash, nothing there", CREATE | ATOMIC | IN_PLACE,
       [](const TempDir& d) { return plain(d, "none/"); }, DICT_ERR_CREATE, 2, Culprit::DICT,
       "Creat file %s error", ENOENT, nullptr, Left::NOTHING, plainRun},
  };
  // A directory, a symlink (to a file, or dangling) or a FIFO at the path:
  // in place the entry is replaced by a new file, if it can be removed; an
  // atomic build refuses it before anything is written.
  struct Node {
    const char* name;
    std::string dict;
    std::function<void(const std::string&, const TempDir&)> make;
  };
  const Node nodes[] = {
      {"a directory", "sub",
       [](const std::string& p, const TempDir&) { ::mkdir(p.c_str(), 0700); }},
      {"a directory named with a slash", "sub/",
       [](const std::string& p, const TempDir&) { ::mkdir(p.c_str(), 0700); }},
      {"a symlink to a file", "link",
       [](const std::string& p, const TempDir& d) {
         writeFile(d.path("target"), "target");
         ::symlink(d.path("target").c_str(), p.c_str());
       }},
      {"a dangling symlink", "link",
       [](const std::string& p, const TempDir& d) {
         ::symlink(d.path("nowhere").c_str(), p.c_str());
       }},
      {"a FIFO", "fifo", [](const std::string& p, const TempDir&) { ::mkfifo(p.c_str(), 0600); }},
  };
  for (const Node& node : nodes) {
    const bool directory = std::string(node.name).find("directory") != std::string::npos;
    const auto setup = [node](const TempDir& d) {
      Files s = plain(d, node.dict);
      node.make(s.dict, d);
      return s;
    };
    const std::string name = std::string("dictionary is ") + node.name;
    if (directory) {
      r.push_back({name, BOTH_IN_PLACE, setup, DICT_ERR_FILE, 2, Culprit::DICT,
                   "Open %s for write error", EISDIR, nullptr, Left::AS_BEFORE, plainRun});
    } else {
      r.push_back({name, BOTH_IN_PLACE, setup, DICT_OK, 2, Culprit::NONE, nullptr, 0, nullptr,
                   Left::NEW, plainRun});
    }
    r.push_back({name, ATOMIC, setup, DICT_ERR_NOT_REGULAR_FILE, 0, Culprit::DICT,
                 "Replace %s error", 0, NOT_REGULAR, Left::AS_BEFORE, plainRun});
  }
  r.push_back({"write fails", BOTH_IN_PLACE, [](const TempDir& d) { return plain(d); },
               DICT_ERR_WRITE, 2, Culprit::DICT, "Write %s error", EFBIG, nullptr, Left::EMPTY,
               limited});
  r.push_back({"write fails", ATOMIC, [](const TempDir& d) { return plain(d); }, DICT_ERR_WRITE, 0,
               Culprit::DICT, "Write %s error", EFBIG, nullptr, Left::AS_BEFORE, limited});

  // Removal denied: only a regular file is overwritten in place, emptied
  // first, and only when its lock is free.
  if (::geteuid() == 0) {
    const auto nobodysFile = [](const TempDir& d) { return removalDenied(d, oldFileOfNobody); };
    r.push_back({"removal denied: overwritten in place", BOTH_IN_PLACE, nobodysFile, DICT_OK, 2,
                 Culprit::NONE, nullptr, 0, nullptr, Left::NEW, asNobody});
    r.push_back({"removal denied: no temporary either", ATOMIC, nobodysFile, DICT_ERR_CREATE, 0,
                 Culprit::DICT, "Creat file %s error", EACCES, nullptr, Left::AS_BEFORE, asNobody});
    r.push_back({"removal denied, the lock held elsewhere", BOTH_IN_PLACE,
                 [](const TempDir& d) {
                   Files s = removalDenied(d, oldFileOfNobody);
                   UniqueFd holder(::open(s.dict.c_str(), O_RDWR | O_CLOEXEC));
                   struct flock lock {};
                   lock.l_type = F_WRLCK;
                   lock.l_whence = SEEK_SET;
                   ::fcntl(holder.get(), F_OFD_SETLK, &lock);
                   s.held.push_back(std::move(holder));
                   return s;
                 },
                 DICT_ERR_FILE, 2, Culprit::DICT, "lock %s for write error", EAGAIN, nullptr,
                 Left::AS_BEFORE, asNobody});
    // A handle that maps the file holds a read lock on it, which keeps an
    // in-place rewrite from cutting it under the mapping.
    r.push_back({"removal denied, a handle maps it", BOTH_IN_PLACE,
                 [](const TempDir& d) {
                   Files s = removalDenied(d, [&d](const std::string& p) {
                     ASSERT_EQ(
                         buildSynoDictAPI(d.path("src.txt").c_str(), p.c_str(), nullptr, nullptr),
                         DICT_OK);
                     ::chown(p.c_str(), test::NOBODY, test::NOBODY);
                     ::chmod(p.c_str(), 0600);
                   });
                   SynoDict* handle = nullptr;
                   EXPECT_EQ(openSynoDictAPI(s.dict.c_str(), &handle), DICT_OK);
                   s.handle.reset(handle, closeSynoDictAPI);
                   return s;
                 },
                 DICT_ERR_FILE, 2, Culprit::DICT, "lock %s for write error", EAGAIN, nullptr,
                 Left::AS_BEFORE, asNobody});
    r.push_back({"removal denied, a symlink stands", BOTH_IN_PLACE,
                 [](const TempDir& d) {
                   return removalDenied(d, [&d](const std::string& p) {
                     oldFileOfNobody(d.path("target"));
                     ::symlink(d.path("target").c_str(), p.c_str());
                   });
                 },
                 DICT_ERR_FILE, 2, Culprit::DICT, "Open %s for write error", 0, NOT_REGULAR,
                 Left::AS_BEFORE, asNobody});
    r.push_back({"removal denied, the file is not writable", BOTH_IN_PLACE,
                 [](const TempDir& d) {
                   return removalDenied(d, [](const std::string& p) { writeFile(p, "root's"); });
                 },
                 DICT_ERR_FILE, 2, Culprit::DICT, "Open %s for write error", EACCES, nullptr,
                 Left::AS_BEFORE, asNobody});
  }

  // Paths around the diagnostic buffer's size: every line is cut the same
  // way, whichever call writes it.
  for (const std::size_t length : {477u, 478u, 479u, 4000u}) {
    const std::string n = std::to_string(length) + "-byte path: ";
    const auto longPath = [length](const TempDir& d, const char* top, bool make) {
      if (make) ::mkdir(d.path(top).c_str(), 0700);
      return test::pathOfLength(d.path(top), length, make);
    };
    r.push_back({n + "missing source", CREATE | ATOMIC | IN_PLACE,
                 [=](const TempDir& d) {
                   Files s = plain(d);
                   s.source = longPath(d, "missing", false);
                   return s;
                 },
                 DICT_ERR_FILE, UNWRITTEN, Culprit::SOURCE, "Open %s for read error", ENOENT,
                 nullptr, Left::AS_BEFORE, plainRun});
    r.push_back({n + "source is a directory", CREATE | ATOMIC | IN_PLACE,
                 [=](const TempDir& d) {
                   Files s = plain(d);
                   s.source = longPath(d, "p", true);
                   ::mkdir(s.source.c_str(), 0700);
                   return s;
                 },
                 DICT_ERR_FILE, UNWRITTEN, Culprit::SOURCE, "Open %s for read error", EISDIR,
                 nullptr, Left::AS_BEFORE, plainRun});
    r.push_back({n + "source cannot be read", CREATE | ATOMIC | IN_PLACE,
                 [=](const TempDir& d) {
                   Files s = plain(d);
                   // Reading /proc/self/mem at offset 0 fails with EIO.
                   s.source = longPath(d, "p", true);
                   ::symlink("/proc/self/mem", s.source.c_str());
                   return s;
                 },
                 DICT_ERR_FILE, UNWRITTEN, Culprit::SOURCE, "Read %s error", EIO, nullptr,
                 Left::AS_BEFORE, plainRun});
    r.push_back({n + "dictionary in a missing directory", CREATE | ATOMIC | IN_PLACE,
                 [=](const TempDir& d) {
                   Files s = plain(d);
                   s.dict = longPath(d, "missing", false);
                   return s;
                 },
                 DICT_ERR_CREATE, 2, Culprit::DICT, "Creat file %s error", ENOENT, nullptr,
                 Left::NOTHING, plainRun});
    const auto directory = [=](const TempDir& d) {
      Files s = plain(d);
      s.dict = longPath(d, "p", true);
      ::mkdir(s.dict.c_str(), 0700);
      return s;
    };
    r.push_back({n + "dictionary is a directory", BOTH_IN_PLACE, directory, DICT_ERR_FILE, 2,
                 Culprit::DICT, "Open %s for write error", EISDIR, nullptr, Left::AS_BEFORE,
                 plainRun});
    r.push_back({n + "dictionary is a directory", ATOMIC, directory, DICT_ERR_NOT_REGULAR_FILE, 0,
                 Culprit::DICT, "Replace %s error", 0, NOT_REGULAR, Left::AS_BEFORE, plainRun});
    const auto writeFails = [=](const TempDir& d) {
      Files s = plain(d);
      s.dict = longPath(d, "p", true);
      writeFile(s.dict, "an old dictionary");
      return s;
    };
    r.push_back({n + "write fails", BOTH_IN_PLACE, writeFails, DICT_ERR_WRITE, 2, Culprit::DICT,
                 "Write %s error", EFBIG, nullptr, Left::EMPTY, limited});
    r.push_back({n + "write fails", ATOMIC, writeFails, DICT_ERR_WRITE, 0, Culprit::DICT,
                 "Write %s error", EFBIG, nullptr, Left::AS_BEFORE, limited});
  }
  return r;
}

TEST(BuildStatus, Table) {
  std::string reference[5];
  for (const unsigned call : {CREATE, ATOMIC, IN_PLACE}) {
    TempDir dir;
    const Files s = plain(dir, "fresh");
    std::uint16_t lines = 0;
    ASSERT_EQ(callBuild(call, s.source, s.dict, &lines), DICT_OK);
    reference[call] = test::readFile(s.dict);
  }
  for (const Row& row : rows()) {
    for (const unsigned call : {CREATE, ATOMIC, IN_PLACE}) {
      if ((row.calls & call) == 0) continue;
      SCOPED_TRACE(row.name + ", " + callName(call));
      TempDir dir;
      const Files s = row.setup(dir);
      const std::string before = snapshot(s.dict);
      const test::ChildRun run = test::runInChild(
          [&] {
            std::uint16_t lineCount = UNWRITTEN;
            std::string message;
            const std::uint16_t status = callBuild(call, s.source, s.dict, &lineCount, &message);
            return std::to_string(status) + " " + std::to_string(lineCount) + " " + message;
          },
          row.limits);
      ASSERT_TRUE(run.ran);
      unsigned status = 0;
      unsigned lineCount = 0;
      int messageAt = 0;
      ASSERT_EQ(std::sscanf(run.output.c_str(), "%u %u %n", &status, &lineCount, &messageAt), 2);
      const std::string message = run.output.substr(static_cast<std::size_t>(messageAt));
      EXPECT_EQ(status, row.status);
      if (call == CREATE) {
        EXPECT_EQ(lineCount, row.lineCount);
      }
      std::string expected;
      if (row.culprit != Culprit::NONE) {
        expected = test::diagnosticLine(
            row.format, row.culprit == Culprit::SOURCE ? s.source : s.dict, row.error, row.reason);
      }
      if (call == CREATE) {
        EXPECT_EQ(run.diagnostic, expected);
        EXPECT_EQ(message, "");
      } else {
        // The companion's line is the first library's, in the report only.
        EXPECT_EQ(run.diagnostic, "");
        EXPECT_EQ(message + (message.empty() ? "" : "\n"), expected);
      }
      EXPECT_FALSE(run.descriptorsLeaked);
      const std::string after = snapshot(s.dict);
      switch (row.left) {
        case Left::AS_BEFORE:
          EXPECT_EQ(after, before);
          break;
        case Left::NEW:
          EXPECT_EQ(after, "a file of " + test::hex(reference[call]));
          break;
        case Left::EMPTY:
          EXPECT_EQ(after, "a file of ");
          break;
        case Left::NOTHING:
          EXPECT_EQ(after, "nothing");
          break;
      }
    }
  }
}

#if defined(__x86_64__)
constexpr std::uint32_t THIS_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t THIS_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t THIS_ARCH = 0;
#endif

// Makes every later linkat() with AT_EMPTY_PATH in this process fail with
// ENOENT, as it does for a caller without CAP_DAC_READ_SEARCH whom the
// kernel does not let link a file it opened itself. The reason when it
// cannot.
std::string refuseLinksByDescriptor() {
  if (THIS_ARCH == 0) return "no seccomp filter written for this architecture";
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOENT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    return std::string("no seccomp filter: ") + std::strerror(errno);
  }
  return "";
}

// Naming the unnamed file with AT_EMPTY_PATH takes a privilege an ordinary
// user may lack; the link through /proc/self/fd then names it. Run as an
// unprivileged user (dropped to when the tests run as root), in a
// directory of that user's, with links by descriptor refused: the atomic
// build succeeds, leaves no temporary name behind, and its file is the one
// a privileged build writes.
TEST(BuildStatus, UnprivilegedAtomicBuildLinksThroughProc) {
  TempDir dir;
  std::string reference;
  {
    const Files s = plain(dir, "reference");
    std::uint16_t lines = 0;
    ASSERT_EQ(callBuild(ATOMIC, s.source, s.dict, &lines), DICT_OK);
    reference = test::readFile(s.dict);
  }
  const std::string home = dir.path("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  test::ChildLimits limits;
  ASSERT_TRUE(test::homeForNobody(dir, home, limits));
  const std::string dict = home + "/dict";
  const test::ChildRun run = test::runInChild(
      [&]() -> std::string {
        {
          UniqueFd probe(::open(home.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
          if (!probe) return std::string("skip: no unnamed files here: ") + std::strerror(errno);
        }
        const std::string refused = refuseLinksByDescriptor();
        if (!refused.empty()) return "skip: " + refused;
        std::uint16_t lines = 0;
        return std::to_string(callBuild(ATOMIC, dir.path("src.txt"), dict, &lines));
      },
      limits);
  ASSERT_TRUE(run.ran);
  if (run.output.rfind("skip: ", 0) == 0) GTEST_SKIP() << run.output.substr(6);
  EXPECT_EQ(run.output, std::to_string(DICT_OK));
  EXPECT_EQ(run.diagnostic, "");
  EXPECT_FALSE(run.descriptorsLeaked);
  EXPECT_EQ(snapshot(dict), "a file of " + test::hex(reference));
  EXPECT_EQ(test::entriesOf(home), std::vector<std::string>{"dict"});
}

}  // namespace
}  // namespace synodict
