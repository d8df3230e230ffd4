// alloc_fault_test.cc: the Nth allocation of a build or a lookup fails, for
// every N until a run needs no more. This executable replaces the global
// operator new and delete; the library allocates through nothing else
// (malloc cannot be replaced under AddressSanitizer, and needs no hook).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "dict/walk.h"
#include "support/dict_writer.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

namespace {

// Allocations still allowed before one fails; negative when none is to fail.
std::atomic<long> allowed{-1};
// Blocks from operator new not yet given back, whoever asked for them.
std::atomic<long> live{0};

// Their bytes, and the most there have been at once.
std::atomic<long> liveBytes{0};
std::atomic<long> peakBytes{0};

void noteBlock(void* p) noexcept {
  ++live;
  const long now = liveBytes += static_cast<long>(::malloc_usable_size(p));
  long peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

void* allocate(std::size_t n) noexcept {
  if (allowed.load() >= 0 && allowed.fetch_sub(1) == 0) return nullptr;
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p != nullptr) noteBlock(p);
  return p;
}

void* allocateAligned(std::size_t n, std::size_t alignment) noexcept {
  if (allowed.load() >= 0 && allowed.fetch_sub(1) == 0) return nullptr;
  void* p = nullptr;
  if (::posix_memalign(&p, alignment, n == 0 ? 1 : n) != 0) return nullptr;
  noteBlock(p);
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  --live;
  liveBytes -= static_cast<long>(::malloc_usable_size(p));
  std::free(p);
}

}  // namespace

#include "replaced_new.h"

namespace synodict {
namespace {

using test::TempDir;

// The fault in one run, and what that run left behind.
struct FaultRun {
  bool failed;      // the Nth allocation was reached and refused
  long leaked;      // blocks allocated in the call and never freed
  int descriptors;  // descriptors opened in the call and left open
};

template <typename Call>
FaultRun failAllocation(long n, Call call) {
  const int descriptors = test::openDescriptorCount();
  const long before = live.load();
  allowed = n;
  call();
  const bool failed = allowed.load() < 0;
  allowed = -1;
  return FaultRun{failed, live.load() - before, test::openDescriptorCount() - descriptors};
}

// Every build call, in each of its modes: createSynoDictAPI in place, and
// buildSynoDictAPI atomic and in place.
TEST(AllocationFailure, EveryAllocationOfABuild) {
  struct Call {
    const char* name;
    std::function<std::uint16_t(const char*, const char*, std::uint16_t*)> run;
    bool countsLines;
  };
  const auto build = [](std::uint32_t flags) {
    return [flags](const char* source, const char* dict, std::uint16_t*) {
      SynoDictBuildOptions options{};
      options.size = sizeof options;
      options.flags = flags;
      return buildSynoDictAPI(source, dict, &options, nullptr);
    };
  };
  const Call calls[] = {
      {"createSynoDictAPI", createSynoDictAPI, true},
      {"atomic build", build(0), false},
      {"in-place build", build(SYNODICT_BUILD_IN_PLACE), false},
  };
  const std::string text = "big/large/huge\r\nlarge/wide/broad\nhuge/vast\n\xB0\xA1/\xB0\xA1\n";
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    TempDir dir;
    test::writeFile(dir.path("source.txt"), text);
    const std::string source = dir.path("source.txt");
    const std::string dict = dir.path("dict");
    std::uint16_t ignored = 0;
    ASSERT_EQ(call.run(source.c_str(), dict.c_str(), &ignored), DICT_OK);
    const std::string reference = test::readFile(dict);
    const std::string old = "an old dictionary";
    long points = 0;
    for (long n = 0;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      test::writeFile(dict, old);
      std::uint16_t status = 0;
      std::uint16_t lineCount = 0xBEEF;
      const FaultRun run =
          failAllocation(n, [&] { status = call.run(source.c_str(), dict.c_str(), &lineCount); });
      EXPECT_EQ(run.leaked, 0);
      EXPECT_EQ(run.descriptors, 0);
      // No temporary stays behind.
      EXPECT_EQ(test::entriesOf(dir.path(".")).size(), 2u);
      const std::string left = test::readFile(dict);
      if (!run.failed) {
        ASSERT_EQ(status, DICT_OK);
        EXPECT_EQ(left, reference);
        if (call.countsLines) {
          EXPECT_EQ(lineCount, 4);
        }
        break;
      }
      ++points;
      ASSERT_EQ(status, DICT_ERR_NO_MEMORY);
      // Every allocation comes before the dictionary path is touched, so
      // a build that runs out of memory loses nothing.
      EXPECT_EQ(left, old) << test::hex(left);
      // Before the source is held whole no line count exists to report.
      if (n == 0) {
        EXPECT_EQ(lineCount, 0xBEEF);
      }
      EXPECT_TRUE(lineCount == 0xBEEF || lineCount <= 4) << lineCount;
    }
    EXPECT_GT(points, 0);
    RecordProperty(std::string(call.name) + " allocation failure points", static_cast<int>(points));
  }
}

TEST(AllocationFailure, EveryAllocationOfALookup) {
  TempDir dir;
  ASSERT_EQ(test::buildFrom(dir, "big/large/huge\nlarge/wide\n").status, DICT_OK);
  // A section of 65,535 postings in a file of 10 bytes.
  test::writeFile(dir.path("damaged"),
                  test::header(1) + test::indexEntry("ab", 8) + test::sectionHeader(0xFFFF));
  struct Case {
    const char* name;
    std::string dict, word, result;
    std::uint16_t count;
  };
  const Case cases[] = {
      {"found", "dict", "large", "big/large/huge/wide", 4},
      {"not found", "dict", "lar", "lar", 1},
      {"missing", "absent", "large", "large", 0},
      {"damaged", "damaged", "ab", "ab", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path(c.dict);
    std::string buffer(SYNODICT_RESULT_BUFFER_BYTES, '\x55');
    for (long n = 0;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      std::uint16_t status = 0;
      std::uint16_t count = 0xBEEF;
      const FaultRun run = failAllocation(n, [&] {
        status = lookupSynoDictAPI(path.c_str(), c.word.c_str(), &count, buffer.data());
      });
      EXPECT_EQ(run.leaked, 0);
      EXPECT_EQ(run.descriptors, 0);
      if (!run.failed) {
        EXPECT_EQ(status, DICT_OK);
        EXPECT_STREQ(buffer.c_str(), c.result.c_str());
        EXPECT_EQ(count, c.count);
        break;
      }
      ASSERT_EQ(status, DICT_ERR_NO_MEMORY);
    }
  }
}

// A lenient build keeps no record per bad line it leaves out: a source of
// 200,000 bad lines costs little more than the source held whole.
TEST(BuildMemory, BadLinesLeftOutCostNothingEach) {
  TempDir dir;
  std::string text = "ok/x\n";
  for (int i = 0; i < 200000; ++i) text += "\x01\n";
  text += "end/y\n";
  test::writeFile(dir.path("source.txt"), text);
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  options.flags = SYNODICT_BUILD_SKIP_BAD_LINES | SYNODICT_BUILD_IN_PLACE;
  const long before = liveBytes.load();
  peakBytes = before;
  ASSERT_EQ(
      buildSynoDictAPI(dir.path("source.txt").c_str(), dir.path("dict").c_str(), &options, nullptr),
      DICT_OK);
  // The source, and the build's fixed tables (the prefix slots, the
  // entries, the write buffer) well within a MiB.
  EXPECT_LT(peakBytes.load() - before, static_cast<long>(text.size()) + (1L << 20));
}

}  // namespace
}  // namespace synodict
