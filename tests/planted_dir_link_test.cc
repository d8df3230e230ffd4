// planted_dir_link_test.cc: symlinks at the directories on the way to DICT.
// A link another user planted in a sticky, world-writable directory must
// not choose where a build writes, whatever fs.protected_symlinks says on
// the machine; every link the kernel's own rule for that sysctl follows is
// followed as the kernel follows it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/generators.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// One build through each library; the diagnostic line goes to `message`
// (the first library's with the newline stderr gets).
std::uint16_t buildThrough(bool first, const std::string& source, const std::string& dict,
                           std::string* message) {
  // The first library has no report struct, so its line can be had only by capturing stderr around
  // the call. The capture is taken back before returning, as gtest allows one stderr capture at a
  // time.
  if (first) {
    std::uint16_t lines = 0;
    testing::internal::CaptureStderr();
    const std::uint16_t status = createSynoDictAPI(source.c_str(), dict.c_str(), &lines);
    *message = testing::internal::GetCapturedStderr();
    return status;
  }
  // Both structs start zeroed and carry their own size. A message the call leaves untouched
  // therefore reads as an empty string.
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  SynoDictBuildReport report{};
  report.size = sizeof report;
  const std::uint16_t status = buildSynoDictAPI(source.c_str(), dict.c_str(), &options, &report);
  *message = report.message;
  return status;
}

// lstat looks at the name itself, so a dangling symlink counts as existing. Any failure of lstat
// reads as absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// An ASSERT in this void helper leaves only the helper. The calling test records the failure and
// goes on with its next statement.
void plantLink(const std::string& target, const std::string& at, uid_t owner) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  // lchown changes the link and not its target. Giving a link away takes root, so the call is left
  // out for the caller's own links, and those rows run for any user.
  if (owner != ::geteuid()) {
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
  }
}

// Each row runs once per library in a fresh tree: "mine" is private to the caller and "shared"
// gets the row's mode, owner and links. The build is given a path through "shared", and the test
// then looks in "mine" to see where the file landed.
TEST(PlantedDirectoryLink, FollowedOnlyUnderTheKernelsRule) {
  const uid_t me = ::geteuid();
  const uid_t other = test::NOBODY;
  struct Link {
    const char* at;      // in the row's directory "shared"
    const char* target;  // "@" stands for the row's directory of the caller's
    bool planted;        // owned by another user
  };
  struct Row {
    const char* name;
    mode_t sharedMode;
    bool sharedOthers;  // "shared" owned by the other user
    std::vector<Link> links;
    const char* dict;     // under "shared"
    const char* written;  // where the file lands, under "@"; null: refused
    int error;            // of a refused build
  };
  // In a sticky, world-writable directory a link is followed if the caller owns it or if its owner
  // also owns the directory. Without the sticky bit its owner does not matter. ".." is taken from
  // the link's target: with "sub" pointing to "@/inner", "sub/../config" lands at "@/config", not
  // at "shared/config".
  const Row rows[] = {
      {"planted in a sticky world-writable directory",
       01777,
       false,
       {{"sub", "@", true}},
       "sub/config",
       nullptr,
       EACCES},
      {"the caller's own link there",
       01777,
       false,
       {{"sub", "@", false}},
       "sub/config",
       "config",
       0},
      {"planted in a directory without the sticky bit",
       0777,
       false,
       {{"sub", "@", true}},
       "sub/config",
       "config",
       0},
      {"owned by the sticky directory's owner",
       01777,
       true,
       {{"sub", "@", true}},
       "sub/config",
       "config",
       0},
      {"a chain of the caller's links, one relative",
       01777,
       false,
       {{"one", "two", false}, {"two", "@/inner", false}},
       "one/config",
       "inner/config",
       0},
      {"a planted link at the end of a chain",
       01777,
       false,
       {{"one", "two", false}, {"two", "@/inner", true}},
       "one/config",
       nullptr,
       EACCES},
      {"a loop",
       01777,
       false,
       {{"one", "two", false}, {"two", "one", false}},
       "one/config",
       nullptr,
       ELOOP},
      {"\"..\" after a link: the target's parent",
       01777,
       false,
       {{"sub", "@/inner", false}},
       "sub/../config",
       "config",
       0},
      {"\"..\" after a planted link",
       01777,
       false,
       {{"sub", "@/inner", true}},
       "sub/../config",
       nullptr,
       EACCES},
      {"\"..\" back into the shared directory",
       01777,
       false,
       {{"sub", "@", true}},
       "../shared/./sub/config",
       nullptr,
       EACCES},
  };
  const bool root = me == 0;
  int skipped = 0;
  TempDir dir;
  const std::string source = dir.path("src.txt");
  writeFile(source, test::groups("ab", 5));
  ASSERT_EQ(::chmod(dir.path("").c_str(), 0755), 0);
  // Counts runs, not rows, so the second library never meets files or links left by the first.
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool needsOther = row.sharedOthers;
    for (const Link& link : row.links) needsOther = needsOther || link.planted;
    if (needsOther && !root) {
      ++skipped;
      continue;
    }
    for (const bool first : {true, false}) {
      SCOPED_TRACE(first ? "createSynoDictAPI" : "buildSynoDictAPI");
      const std::string base = dir.path("row" + std::to_string(n++));
      const std::string mine = base + "/mine";
      const std::string shared = base + "/shared";
      ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
      ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
      ASSERT_EQ(::mkdir((mine + "/inner").c_str(), 0700), 0);
      ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
      // mkdir's mode is cut by the umask and chmod's is not: under umask 022, asking mkdir for
      // 01777 would give 01755, and the rows would no longer test a world-writable directory.
      ASSERT_EQ(::chmod(shared.c_str(), row.sharedMode), 0);
      if (row.sharedOthers) {
        ASSERT_EQ(::chown(shared.c_str(), other, other), 0);
      }
      for (const Link& link : row.links) {
        std::string target = link.target;
        // "@/inner" becomes the absolute path of "mine/inner". A target such as "two" stays
        // relative and resolves from "shared", where the link stands.
        if (target[0] == '@') target = mine + target.substr(1);
        plantLink(target, shared + "/" + link.at, link.planted ? other : me);
      }
      const std::string dict = shared + "/" + row.dict;
      std::string message;
      const std::uint16_t status = buildThrough(first, source, dict, &message);
      if (row.written != nullptr) {
        EXPECT_EQ(status, DICT_OK) << message;
        EXPECT_FALSE(readFile(mine + "/" + row.written).empty());
      } else {
        EXPECT_EQ(status, DICT_ERR_CREATE);
        // The message must name the path as the caller gave it, not the place a link leads to.
        EXPECT_EQ(message, "Creat file " + dict + " error: " + std::strerror(row.error) +
                               (first ? "\n" : ""));
        // The links lead to "mine" or "mine/inner", so a refused build must have left no file in
        // either.
        EXPECT_FALSE(exists(mine + "/config"));
        EXPECT_FALSE(exists(mine + "/inner/config"));
      }
    }
  }
  // The skip comes after the loop, so the rows that need no second user have already run. A
  // failure among them still fails the test.
  if (skipped > 0) GTEST_SKIP() << "rows with another user's links need root (lchown)";
}

}  // namespace
}  // namespace synodict
