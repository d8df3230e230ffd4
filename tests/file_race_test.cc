// file_race_test.cc: builds and lookups while someone else changes the
// directory under them: a hostile user planting symlinks at every name a
// build uses or swapping its directory for a symlink, other builders of the
// same path, a build killed half-way. No build may write to a file it did
// not create, report success for a file it did not write whole, or leave
// anything behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build/build_file.h"
#include "lookup/answer_index.h"
#include "support/generators.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::groups;

using test::readFile;
using test::TempDir;
using test::writeFile;

enum class Mode { CREATE, IN_PLACE, ATOMIC, ATOMIC_NAMED };

const char* modeName(Mode mode) {
  switch (mode) {
    case Mode::CREATE:
      return "createSynoDictAPI";
    case Mode::IN_PLACE:
      return "in-place build";
    case Mode::ATOMIC:
      return "atomic build";
    case Mode::ATOMIC_NAMED:
      return "atomic build through a named temporary";
  }
  return "";
}

// One build; the named temporary, which only a file system without unnamed
// files would use, is reached through the file module itself. The
// companion's diagnostic line goes to `message`; createSynoDictAPI's goes
// to stderr.
std::uint16_t buildIn(Mode mode, const std::string& source, const std::string& dict,
                      std::string* message = nullptr) {
  if (mode == Mode::CREATE) {
    std::uint16_t lines = 0;
    return createSynoDictAPI(source.c_str(), dict.c_str(), &lines);
  }
  char line[SYNODICT_MESSAGE_BYTES];
  std::uint16_t status;
  if (mode == Mode::ATOMIC_NAMED) {
    FileBuildRequest request;
    request.sourcePath = source.c_str();
    request.dictPath = dict.c_str();
    request.rules.trailer = true;
    const AnswerIndexWriter indexer;
    request.rules.indexer = &indexer;
    request.mode = WriteMode::ATOMIC_NAMED;
    request.diagnostics = Diagnostics(line, sizeof line);
    status = buildDictionaryFile(request).status;
  } else {
    SynoDictBuildOptions options{};
    options.size = sizeof options;
    options.flags = mode == Mode::IN_PLACE ? SYNODICT_BUILD_IN_PLACE : 0;
    SynoDictBuildReport report{};
    report.size = sizeof report;
    status = buildSynoDictAPI(source.c_str(), dict.c_str(), &options, &report);
    std::memcpy(line, report.message, sizeof line);
  }
  if (message != nullptr) *message = line;
  return status;
}

// The bytes an atomic build of `source` writes in a directory of its own,
// "" when it fails.
std::string referenceBuild(const std::string& source) {
  TempDir fresh;
  if (buildIn(Mode::ATOMIC, source, fresh.path("dict")) != DICT_OK) return "";
  return readFile(fresh.path("dict"));
}

struct Mark {
  std::string bytes;
  mode_t mode;
  bool operator==(const Mark&) const = default;
};

Mark markOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return Mark{readFile(path), st.st_mode};
}

// Runs `attack` in a loop on its own thread while `builds` runs.
template <typename Attack, typename Builds>
void underAttack(Attack attack, Builds builds) {
  std::atomic<bool> stop{false};
  std::thread attacker([&] {
    while (!stop.load(std::memory_order_relaxed)) attack();
  });
  builds();
  stop = true;
  attacker.join();
}

constexpr Mode ALL_MODES[] = {Mode::CREATE, Mode::IN_PLACE, Mode::ATOMIC, Mode::ATOMIC_NAMED};

TEST(FileRace, SymlinksPlantedAtEveryNameTheBuildUses) {
  TempDir dir;
  ::mkdir(dir.path("shared").c_str(), 0777);
  const std::string target = dir.path("target");
  writeFile(target, "a file the builds must never touch");
  ::chmod(target.c_str(), 0640);
  const Mark before = markOf(target);
  const std::string source = dir.path("src.txt");
  writeFile(source, groups("ab", 200));
  const std::string shared = dir.path("shared");
  const std::string dict = shared + "/dict";
  for (const Mode mode : ALL_MODES) {
    SCOPED_TRACE(modeName(mode));
    // The dictionary's name, whenever it is free, and every other name that
    // appears beside it (a temporary), replaced by a symlink to the target;
    // a dictionary that stands is swapped for one too, now and then.
    unsigned round = 0;
    // A symlink at a free DICT is what an in-place build must not follow;
    // an atomic build refuses one at once, so there the attack goes for
    // the temporaries and for DICT once it stands.
    const bool plantAtFreeName = mode == Mode::CREATE || mode == Mode::IN_PLACE;
    const auto attack = [&] {
      if (plantAtFreeName) ::symlink(target.c_str(), dict.c_str());
      for (const std::string& name : test::entriesOf(shared)) {
        const std::string path = shared + "/" + name;
        if (name == "dict") {
          if (++round % 8 == 0) {
            const std::string plant = shared + "/plant";
            ::symlink(target.c_str(), plant.c_str());
            ::rename(plant.c_str(), dict.c_str());
          }
        } else if (name != "plant") {
          ::unlink(path.c_str());
          ::symlink(target.c_str(), path.c_str());
        }
      }
    };
    std::size_t built = 0;
    std::set<std::uint16_t> failures;
    testing::internal::CaptureStderr();
    underAttack(attack, [&] {
      for (int i = 0; i < 400; ++i) {
        const std::uint16_t status = buildIn(mode, source, dict);
        if (status == DICT_OK) {
          ++built;
        } else {
          failures.insert(status);
        }
        // An atomic build refuses a symlink at DICT before it makes a
        // temporary; taking the one swapped in away lets the next build
        // reach the names the attacker goes for while it writes.
        struct stat st;
        if (!plantAtFreeName && ::lstat(dict.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
          ::unlink(dict.c_str());
        }
      }
    });
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(markOf(target) == before) << test::hex(readFile(target).substr(0, 16));
    // The attack may make builds fail, and only as a lost race does: a
    // build that nothing ever lets through shows nothing.
    EXPECT_GT(built, 0u);
    for (const std::uint16_t status : failures) {
      EXPECT_TRUE(status == DICT_ERR_FILE || status == DICT_ERR_CREATE ||
                  status == DICT_ERR_NOT_REGULAR_FILE)
          << status;
    }
    RecordProperty(std::string(modeName(mode)) + " builds that succeeded under attack",
                   static_cast<int>(built));
    for (const std::string& name : test::entriesOf(shared)) ::unlink((shared + "/" + name).c_str());
  }
}

TEST(FileRace, DirectorySwappedForASymlink) {
  TempDir dir;
  // "shared" is the dictionary's directory; the attacker keeps swapping it
  // for a symlink to "decoy", where the dictionary's name is a hard link
  // of the target.
  const std::string shared = dir.path("shared");
  const std::string away = dir.path("away");
  const std::string decoy = dir.path("decoy");
  ::mkdir(shared.c_str(), 0777);
  ::mkdir(decoy.c_str(), 0777);
  const std::string target = dir.path("target");
  writeFile(target, "a file the builds must never touch");
  ::chmod(target.c_str(), 0640);
  const Mark before = markOf(target);
  const std::string source = dir.path("src.txt");
  writeFile(source, groups("ab", 200));
  const std::string dict = shared + "/dict";
  const std::string decoyDict = decoy + "/dict";
  for (const Mode mode : ALL_MODES) {
    SCOPED_TRACE(modeName(mode));
    const auto attack = [&] {
      ::link(target.c_str(), decoyDict.c_str());
      if (::rename(shared.c_str(), away.c_str()) != 0) return;
      ::symlink(decoy.c_str(), shared.c_str());
      std::this_thread::yield();
      ::unlink(shared.c_str());
      ::rename(away.c_str(), shared.c_str());
    };
    std::size_t built = 0;
    std::set<std::uint16_t> failures;
    testing::internal::CaptureStderr();
    underAttack(attack, [&] {
      for (int i = 0; i < 400; ++i) {
        const std::uint16_t status = buildIn(mode, source, dict);
        if (status == DICT_OK) {
          ++built;
        } else {
          failures.insert(status);
        }
      }
    });
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(markOf(target) == before) << test::hex(readFile(target).substr(0, 16));
    // A swap met mid-build fails it as a lost race (the directory opened is
    // gone from under its name, or DICT there is the target's link); the
    // builds between swaps go through.
    EXPECT_GT(built, 0u);
    for (const std::uint16_t status : failures) {
      EXPECT_TRUE(status == DICT_ERR_FILE || status == DICT_ERR_CREATE ||
                  status == DICT_ERR_NOT_REGULAR_FILE)
          << status;
    }
  }
}

// 16 threads build different sources onto one path, round after round.
// A builder that loses fails with DICT_ERR_FILE or DICT_ERR_CREATE and one
// diagnostic line (on stderr from createSynoDictAPI, in the report from the
// companion); the file left is the whole dictionary of a winner.
TEST(FileRace, SixteenBuildersOfOnePath) {
  constexpr int BUILDERS = 16;
  TempDir dir;
  for (const Mode mode : {Mode::CREATE, Mode::IN_PLACE, Mode::ATOMIC}) {
    SCOPED_TRACE(modeName(mode));
    std::vector<std::string> sources;
    std::vector<std::string> expected;
    for (int b = 0; b < BUILDERS; ++b) {
      sources.push_back(dir.path("src" + std::to_string(b)));
      // Sizes differ, so that a file with one builder's head and another's
      // tail cannot pass for either.
      writeFile(sources.back(), groups(std::string(1, static_cast<char>('a' + b)), 50 + 40 * b));
      const std::string alone = dir.path("alone" + std::to_string(b));
      ASSERT_EQ(buildIn(mode, sources.back(), alone), DICT_OK);
      expected.push_back(readFile(alone));
    }
    const std::string dict = dir.path("dict");
    const int rounds = mode == Mode::ATOMIC ? 10 : 40;
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::vector<std::uint16_t> status(BUILDERS);
      std::vector<std::string> messages(BUILDERS);
      std::barrier start(BUILDERS);
      testing::internal::CaptureStderr();
      std::vector<std::thread> threads;
      for (int b = 0; b < BUILDERS; ++b) {
        threads.emplace_back([&, b] {
          start.arrive_and_wait();
          status[b] = buildIn(mode, sources[b], dict, &messages[b]);
        });
      }
      for (std::thread& t : threads) t.join();
      const std::string diagnostics = testing::internal::GetCapturedStderr();
      const std::string file = readFile(dict);
      bool matched = false;
      int failures = 0;
      for (int b = 0; b < BUILDERS; ++b) {
        if (status[b] == DICT_OK) {
          matched = matched || file == expected[b];
          EXPECT_EQ(messages[b], "");
        } else {
          ++failures;
          EXPECT_TRUE(status[b] == DICT_ERR_FILE || status[b] == DICT_ERR_CREATE) << status[b];
          if (mode != Mode::CREATE) {
            EXPECT_NE(messages[b], "");
          }
        }
      }
      EXPECT_TRUE(matched) << "the file is no winner's dictionary";
      const long expectedLines = mode == Mode::CREATE ? failures : 0;
      EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), expectedLines)
          << diagnostics;
    }
  }
}

// The dictionary is missing for a moment in every in-place rebuild; a
// lookup that meets that moment answers "missing", never DICT_ERR_FILE.
TEST(FileRace, LookupsWhileRebuiltInPlace) {
  TempDir dir;
  const std::string dict = dir.path("dict");
  const std::string sources[2] = {dir.path("a.txt"), dir.path("b.txt")};
  writeFile(sources[0], "big/large/huge\nlarge/wide\n");
  writeFile(sources[1], "big/great\n");
  ASSERT_EQ(buildIn(Mode::CREATE, sources[0], dict), DICT_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> fileErrors{0};
  std::atomic<long> lookups{0};
  std::vector<std::thread> readers;
  testing::internal::CaptureStderr();
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
      while (!stop.load(std::memory_order_relaxed)) {
        std::uint16_t count = 0;
        if (lookupSynoDictAPI(dict.c_str(), "big", &count, result.data()) == DICT_ERR_FILE) {
          ++fileErrors;
        }
        ++lookups;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) buildIn(Mode::CREATE, sources[i % 2], dict);
  stop = true;
  for (std::thread& t : readers) t.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fileErrors.load(), 0) << "of " << lookups.load() << " lookups";
}

// An atomic build killed at any moment leaves DICT as it was or whole. The
// only thing it can leave beside DICT is the new file itself, whole and
// flushed, when the kill lands between the link that names it and the
// rename over DICT; never a part of one.
TEST(FileRace, KilledAtomicBuildLeavesNothingPartial) {
  TempDir dir;
  const std::string shared = dir.path("shared");
  ::mkdir(shared.c_str(), 0700);
  const std::string source = dir.path("src.txt");
  writeFile(source, groups("ab", 30000));
  const std::string dict = shared + "/dict";
  const std::string old = "the old dictionary";
  writeFile(dict, old);
  const std::string reference = referenceBuild(source);
  ASSERT_FALSE(reference.empty());
  std::mt19937 random(12345);
  int named = 0;
  for (int kill = 0; kill < 20; ++kill) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) buildIn(Mode::ATOMIC, source, dict);
    }
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (const std::string& name : test::entriesOf(shared)) {
      const std::string left = readFile(shared + "/" + name);
      if (name == "dict") {
        EXPECT_TRUE(left == old || left == reference) << left.size();
      } else {
        EXPECT_EQ(name.rfind(".synodict-", 0), 0u) << name;
        EXPECT_TRUE(left == reference) << name << " holds " << left.size() << " bytes";
        ::unlink((shared + "/" + name).c_str());
        ++named;
      }
    }
  }
  RecordProperty("kills between naming and renaming", named);
  ASSERT_EQ(buildIn(Mode::ATOMIC, source, dict), DICT_OK);
  EXPECT_EQ(readFile(dict), reference);
}

// Someone who may write to the directory replaces the named temporary with
// a symlink while the build writes it (the build is stopped meanwhile, so
// the swap lands before its rename). The build must fail with
// DICT_ERR_CREATE and leave DICT as it was: renaming what now bears the
// name would put the other user's file at DICT and report it built. A
// build stopped before it had made the name its own (locked it and looked
// at it again) takes another name instead, and succeeds.
TEST(FileRace, TemporarySwappedBeforeItsRenameFailsTheBuild) {
  TempDir dir;
  const std::string shared = dir.path("shared");
  ::mkdir(shared.c_str(), 0777);
  const std::string decoy = dir.path("decoy");
  writeFile(decoy, "a file the build must never touch or install");
  const std::string source = dir.path("src.txt");
  writeFile(source, groups("ab", 30000));
  const std::string dict = shared + "/dict";
  const std::string reference = referenceBuild(source);
  ASSERT_FALSE(reference.empty());
  const std::string old = "the old dictionary";
  // A round in which the build was not caught holding its temporary
  // locked shows nothing; rounds go on until three have failed the build.
  int refused = 0;
  for (int round = 0; round < 40 && refused < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ::unlink(dict.c_str());  // whatever a failed round left there
    writeFile(dict, old);
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      ::dup2(null, 2);
      const std::uint16_t status = buildIn(Mode::ATOMIC_NAMED, source, dict);
      ::_exit(status == DICT_OK ? 0 : status == DICT_ERR_CREATE ? 1 : 2);
    }
    ASSERT_GT(child, 0);
    std::string temporary;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporary.empty() && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : test::entriesOf(shared)) {
        if (name.rfind(".synodict-", 0) == 0) temporary = shared + "/" + name;
      }
    }
    ::kill(child, SIGSTOP);
    bool locked = false;
    if (!temporary.empty()) {
      const int fd = ::open(temporary.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      locked = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) != 0;
      if (fd >= 0) ::close(fd);
    }
    const bool swapped = locked && ::unlink(temporary.c_str()) == 0 &&
                         ::symlink(decoy.c_str(), temporary.c_str()) == 0;
    ::kill(child, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(readFile(decoy), "a file the build must never touch or install");
    struct stat st;
    ASSERT_EQ(::lstat(dict.c_str(), &st), 0);
    if (!swapped) {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << std::oct << st.st_mode;
      continue;
    }
    ASSERT_NE(WEXITSTATUS(status), 2);
    if (WEXITSTATUS(status) == 1) {
      ++refused;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << std::oct << st.st_mode;
      EXPECT_EQ(readFile(dict), old);
    } else if (S_ISLNK(st.st_mode)) {
      // Stopped between its last look at the name and the rename: the
      // window the build cannot close, open only to someone who could
      // rename over DICT anyway. What it installed is the swapped link.
      char target[PATH_MAX] = {};
      ASSERT_GT(::readlink(dict.c_str(), target, sizeof target - 1), 0);
      EXPECT_EQ(std::string(target), decoy);
    } else {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << std::oct << st.st_mode;
      EXPECT_TRUE(readFile(dict) == reference) << readFile(dict).substr(0, 64);
    }
    ::unlink(temporary.c_str());
  }
  EXPECT_GT(refused, 0);
}

// A build through a named temporary killed before its rename leaves that
// temporary, whole or partial: SIGKILL cannot be held. Its lock goes with
// the process, and the next atomic build in the directory removes it. The
// child is killed the moment a temporary appears.
TEST(FileRace, KilledNamedBuildIsCleanedUpByTheNext) {
  TempDir dir;
  const std::string shared = dir.path("shared");
  ::mkdir(shared.c_str(), 0700);
  const std::string source = dir.path("src.txt");
  writeFile(source, groups("ab", 30000));
  const std::string dict = shared + "/dict";
  const std::string reference = referenceBuild(source);
  ASSERT_FALSE(reference.empty());
  const auto temporaries = [&] {
    std::vector<std::string> names;
    for (const std::string& name : test::entriesOf(shared)) {
      if (name != "dict") names.push_back(name);
    }
    return names;
  };
  int leftBehind = 0;
  int partial = 0;
  for (int kill = 0; kill < 8; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) buildIn(Mode::ATOMIC_NAMED, source, dict);
    }
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries().empty() && std::chrono::steady_clock::now() < deadline) {
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::vector<std::string> left = temporaries();
    ASSERT_LE(left.size(), 1u);
    for (const std::string& name : left) {
      EXPECT_EQ(name.rfind(".synodict-", 0), 0u) << name;
      ++leftBehind;
      if (readFile(shared + "/" + name) != reference) ++partial;
    }
    ASSERT_EQ(buildIn(Mode::ATOMIC_NAMED, source, dict), DICT_OK);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_EQ(readFile(dict), reference);
  }
  // Killed as its temporary appeared, a build has not renamed it yet.
  EXPECT_GT(leftBehind, 0);
  RecordProperty("temporaries left partial", partial);
}

// What an atomic build's clean-up removes beside DICT: a temporary's name
// on a regular file of the caller's that no live build holds locked, and
// nothing else. The in-place builds, createSynoDictAPI's among them, leave
// the directory as it is.
TEST(FileRace, CleanUpRemovesOnlyDeadTemporaries) {
  enum class Kind { FILE, LOCKED, OTHER_USERS, SYMLINK, DIRECTORY, FIFO };
  struct Row {
    const char* name;
    Kind kind;
    bool removed;  // by an atomic build
  };
  const Row rows[] = {
      {".synodict-0123456789abcdef", Kind::FILE, true},
      {".synodict-00000000000000ff", Kind::LOCKED, false},
      {".synodict-1111111111111111", Kind::OTHER_USERS, false},
      {".synodict-2222222222222222", Kind::SYMLINK, false},
      {".synodict-3333333333333333", Kind::DIRECTORY, false},
      {".synodict-4444444444444444", Kind::FIFO, false},
      {".synodict-0123456789ABCDEF", Kind::FILE, false},
      {".synodict-0123456789abcde", Kind::FILE, false},
      {".synodict-0123456789abcdef0", Kind::FILE, false},
      {"synodict-0123456789abcdef", Kind::FILE, false},
  };
  const bool root = ::geteuid() == 0;
  TempDir dir;
  const std::string target = dir.path("target");
  writeFile(target, "a file the clean-up must never touch");
  const std::string source = dir.path("src.txt");
  writeFile(source, groups("ab", 20));
  for (const Mode mode : ALL_MODES) {
    SCOPED_TRACE(modeName(mode));
    const bool atomic = mode == Mode::ATOMIC || mode == Mode::ATOMIC_NAMED;
    const std::string shared = dir.path(std::string("shared-") + std::to_string(int(mode)));
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    std::vector<int> held;
    for (const Row& row : rows) {
      const std::string path = shared + "/" + row.name;
      switch (row.kind) {
        case Kind::FILE:
        case Kind::LOCKED:
        case Kind::OTHER_USERS: {
          writeFile(path, "a partial dictionary");
          if (row.kind == Kind::OTHER_USERS && root) {
            ASSERT_EQ(::chown(path.c_str(), test::NOBODY, test::NOBODY), 0);
          }
          if (row.kind == Kind::LOCKED) {
            // As a live build holds its temporary: a lock of an open file
            // description, which meets any other description's, this
            // process's included.
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
            held.push_back(fd);
          }
          break;
        }
        case Kind::SYMLINK:
          ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
          break;
        case Kind::DIRECTORY:
          ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
          break;
        case Kind::FIFO:
          ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
          break;
      }
    }
    const std::string dict = shared + "/dict";
    ASSERT_EQ(buildIn(mode, source, dict), DICT_OK);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      if (row.kind == Kind::OTHER_USERS && !root) continue;  // no other user's file to make
      struct stat st;
      EXPECT_EQ(::lstat((shared + "/" + row.name).c_str(), &st) != 0, atomic && row.removed);
    }
    for (const int fd : held) ::close(fd);
    EXPECT_EQ(readFile(target), "a file the clean-up must never touch");
    // DICT itself may bear a temporary's name, and is never taken for one:
    // an atomic build that fails (here at its first write past a file size
    // limit) after its clean-up leaves it as it was.
    const std::string named = shared + "/.synodict-5555555555555555";
    ASSERT_EQ(buildIn(mode, source, named), DICT_OK);
    const std::string built = readFile(named);
    if (atomic) {
      test::ChildLimits limited;
      limited.fileSizeLimit = 20;
      const test::ChildRun run =
          test::runInChild([&] { return std::to_string(buildIn(mode, source, named)); }, limited);
      ASSERT_TRUE(run.ran);
      EXPECT_EQ(run.output, std::to_string(DICT_ERR_WRITE)) << run.diagnostic;
      EXPECT_EQ(readFile(named), built);
    }
  }
}

}  // namespace
}  // namespace synodict
