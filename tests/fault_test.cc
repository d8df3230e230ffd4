// fault_test.cc: a write failure at every point of a build. The lookup's
// statuses and their descriptors are LookupStatus.Table's (lookup_test.cc).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "synodict.h"
#include "test_util.h"

namespace synodict {
namespace {

using test::buildFrom;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::string linesOfWords(std::size_t lines) {
  std::string s;
  for (std::size_t i = 0; i < lines; ++i) {
    s += "w" + std::to_string(i % 977) + "/common/x" + std::to_string(i) + "\n";
  }
  return s;
}

// Every size limit below the file's own fails the build with an empty
// file left behind; the file's own size and more build it exactly. The
// large source crosses the writer's buffer several times, so it is tried at
// a stride and at every byte of its last stretch.
TEST(WriteFailure, EveryFileSizeLimit) {
  struct Case {
    const char* name;
    std::string source;
    std::uint16_t lines;
    std::size_t stride;
  };
  const Case cases[] = {
      {"few hundred bytes",
       "big/large/huge\r\nlarge/wide/broad\nhuge/vast\n\xB0\xA1/\xB0\xA1\xB0\xA2\nbig/b\n", 5, 1},
      {"several buffers", linesOfWords(12000), 12000, 4099},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string reference = buildFrom(dir, c.source, "reference").file;
    ASSERT_FALSE(reference.empty());
    const std::string source = dir.path("src.txt");
    const std::string dict = dir.path("dict");
    writeFile(source, c.source);
    std::vector<std::size_t> limits;
    for (std::size_t limit = 0; limit < reference.size(); limit += c.stride)
      limits.push_back(limit);
    for (std::size_t limit = reference.size() - std::min<std::size_t>(reference.size(), 8);
         limit <= reference.size() + 1; ++limit) {
      limits.push_back(limit);
    }
    std::size_t failures = 0;
    for (const std::size_t limit : limits) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      // An old, longer file must not survive in part.
      writeFile(dict, std::string(reference.size() + 100, 'z'));
      const test::LimitedBuild run = test::buildUnderFileSizeLimit(source, dict, limit);
      ASSERT_TRUE(run.ran);
      ASSERT_FALSE(run.descriptorsLeaked);
      ASSERT_EQ(run.lineCount, c.lines);
      if (limit < reference.size()) {
        ASSERT_EQ(run.status, DICT_ERR_WRITE);
        ASSERT_EQ(readFile(dict), "");
        ++failures;
      } else {
        ASSERT_EQ(run.status, DICT_OK);
        ASSERT_EQ(readFile(dict), reference);
      }
    }
    RecordProperty(std::string(c.name) + " write failure points", static_cast<int>(failures));
  }
}

}  // namespace
}  // namespace synodict
