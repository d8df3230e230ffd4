// reader_alloc_test.cc: a lookup through a reader handle allocates nothing,
// counted at malloc, calloc, realloc and operator new of this process; and
// an open whose Nth allocation fails returns DICT_ERR_NO_MEMORY and leaves
// nothing behind, for every N.
//
// This executable replaces the allocation functions. Under a sanitizer,
// whose runtime owns malloc, the sanitizer's allocation hook counts instead.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "synodict.h"
#include "synodict_ext.h"
#include "test_util.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SYNODICT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SYNODICT_SANITIZED 1
#endif

namespace {

// Allocations counted while `counting` is set (the test runs one thread).
std::atomic<bool> counting{false};
std::atomic<long> counted{0};
// operator new calls still allowed before one fails; negative: none fails.
std::atomic<long> allowed{-1};
std::atomic<long> live{0};
// The bytes asked for in the live blocks of operator new.
std::atomic<long> liveBytes{0};

void noteAllocation() {
  if (counting.load(std::memory_order_relaxed)) counted.fetch_add(1, std::memory_order_relaxed);
}

// Each block of operator new carries, in the 16 bytes before it, where its
// allocation starts and the bytes asked for.
constexpr std::size_t BLOCK_HEADER = 16;

void* track(void* start, std::size_t offset, std::size_t n) noexcept {
  char* const p = static_cast<char*>(start) + offset;
  std::memcpy(p - BLOCK_HEADER, &start, sizeof start);
  std::memcpy(p - sizeof n, &n, sizeof n);
  ++live;
  liveBytes += static_cast<long>(n);
  return p;
}

void* allocate(std::size_t n) noexcept {
  if (allowed.load() >= 0 && allowed.fetch_sub(1) == 0) return nullptr;
  // Counted where malloc is: operator new reaches it here.
  void* start = std::malloc(n + BLOCK_HEADER);
  return start == nullptr ? nullptr : track(start, BLOCK_HEADER, n);
}

void* allocateAligned(std::size_t n, std::size_t alignment) noexcept {
  if (allowed.load() >= 0 && allowed.fetch_sub(1) == 0) return nullptr;
  noteAllocation();
  const std::size_t offset = alignment < BLOCK_HEADER ? BLOCK_HEADER : alignment;
  void* start = nullptr;
  if (::posix_memalign(&start, offset, n + offset) != 0) return nullptr;
  return track(start, offset, n);
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  void* start = nullptr;
  std::size_t n = 0;
  std::memcpy(&start, static_cast<char*>(p) - BLOCK_HEADER, sizeof start);
  std::memcpy(&n, static_cast<char*>(p) - sizeof n, sizeof n);
  --live;
  liveBytes -= static_cast<long>(n);
  std::free(start);
}

}  // namespace

#ifdef SYNODICT_SANITIZED
// From the sanitizer runtime (sanitizer/allocator_interface.h, which not
// every compiler installs).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

extern "C" void countHook(const volatile void*, std::size_t) { noteAllocation(); }
extern "C" void ignoreFree(const volatile void*) {}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(countHook, ignoreFree);
#else
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  noteAllocation();
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  noteAllocation();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  noteAllocation();
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}
#endif

#include "replaced_new.h"

namespace synodict {
namespace {

using test::TempDir;

// In every answer mode: a handle that holds its answers copies one out.
TEST(ReaderAllocation, LookupsThroughAHandleAllocateNothing) {
  TempDir dir;
  std::string source = "big/large/huge\nlarge/wide\n\xB0\xA1/\xB0\xA1\xB0\xA2\n";
  for (int i = 0; i < 200; ++i)
    source += "w" + std::to_string(i % 7) + "/x" + std::to_string(i) + "\n";
  ASSERT_EQ(test::buildFrom(dir, source).status, DICT_OK);
  for (const std::uint32_t modes : test::answerModes()) {
    SCOPED_TRACE("modes " + std::to_string(modes));
    SynoDict* dict = test::openInModes(dir.path("dict"), modes);
    ASSERT_NE(dict, nullptr);
    const std::string longWord(300, 'a');
    const char* const words[] = {"large", "w3", "\xB0\xA1", "lar", "zz", "", longWord.c_str()};
    const std::string batch = "large\nw3\r\nzz\n\nbig";
    std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
    std::vector<char> out(SYNODICT_BATCH_LINE_BYTES * 4);

    // The probe itself: one allocation while counting must count.
    counting = true;
    counted = 0;
    void* volatile probe = std::malloc(16);  // volatile: the pair must not be optimized out
    std::free(probe);
    counting = false;
    ASSERT_EQ(counted, 1) << "the allocation hook is not in place";

    counting = true;
    counted = 0;
    std::uint16_t status = DICT_OK;
    for (int round = 0; round < 100; ++round) {
      for (const char* word : words) {
        std::uint16_t count = 0;
        status |= lookupOpenSynoDictAPI(dict, word, &count, result.data());
        std::uint32_t entries = 0;
        std::size_t needed = 0;
        int found = 0;
        status |= lookupIntoSynoDictAPI(dict, word, result.data(), result.size(), &entries, &needed,
                                        &found);
      }
      std::size_t consumed = 0;
      std::size_t written = 0;
      std::size_t answered = 0;
      status |= lookupBatchSynoDictAPI(dict, batch.data(), batch.size(), out.data(), out.size(),
                                       &consumed, &written, &answered);
    }
    counting = false;
    EXPECT_EQ(status, DICT_OK);
    EXPECT_EQ(counted, 0);
    closeSynoDictAPI(dict);
  }
}

TEST(ReaderAllocation, EveryAllocationOfAnOpen) {
  TempDir dir;
  ASSERT_EQ(test::buildFrom(dir, "big/large/huge\nlarge/wide\n").status, DICT_OK);
  const std::string path = dir.path("dict");
  long points = 0;
  for (long n = 0;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const int descriptors = test::openDescriptorCount();
    const long before = live.load();
    SynoDict* dict = reinterpret_cast<SynoDict*>(&dir);
    allowed = n;
    const std::uint16_t status = openSynoDictAPI(path.c_str(), &dict);
    const bool failed = allowed.load() < 0;
    allowed = -1;
    // A refused allocation the library can do without (shrinking a
    // buffer) leaves a handle that must answer as any other.
    if (status == DICT_OK) {
      char result[SYNODICT_RESULT_BUFFER_BYTES];
      std::uint16_t count = 0;
      lookupOpenSynoDictAPI(dict, "large", &count, result);
      EXPECT_STREQ(result, "big/large/huge/wide");
      closeSynoDictAPI(dict);
      EXPECT_EQ(live.load(), before);
      if (!failed) break;
      continue;
    }
    ++points;
    EXPECT_EQ(status, DICT_ERR_NO_MEMORY);
    EXPECT_EQ(dict, nullptr);
    EXPECT_EQ(live.load(), before);
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
  }
  EXPECT_GT(points, 0);
}

// The bytes a handle holds once open, against the bound the README states:
// three times the file and 4 MiB, and for a small dictionary some tens of
// KiB (a host such as the SQLite module opens a handle for every
// tokenizer). Groups on long CR LF lines, whose answers come near the
// bound, from the side of the table and from that of the searched copy.
TEST(ReaderAllocation, HandleHoldsWithinItsBound) {
  TempDir dir;
  const auto groups = [](int count, int words, int lines) {
    std::string source;
    for (int g = 0; g < count; ++g) {
      std::string line;
      for (int w = 0; w < words; ++w) {
        line +=
            (w == 0 ? "" : "/") + std::string("g") + std::to_string(g) + "w" + std::to_string(w);
      }
      for (int k = 0; k < lines; ++k) source += line + "\r\n";
    }
    return source;
  };
  struct Case {
    std::string name;
    std::string source;
    std::size_t bound;  // 0: three times the file and 4 MiB
  };
  std::vector<Case> cases{{"small", groups(20, 5, 1), 64 * 1024}};
  for (int count = 40; count <= 70; count += 2) {
    cases.push_back(
        Case{"long CR LF lines, " + std::to_string(count) + " groups", groups(count, 100, 2), 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::BuildOutcome built = test::buildFrom(dir, c.source);
    ASSERT_EQ(built.status, DICT_OK);
    const std::size_t bound =
        c.bound != 0 ? c.bound : 3 * built.file.size() + (std::size_t{4} << 20);
    // In every answer mode.
    for (const std::uint32_t modes : test::answerModes()) {
      SCOPED_TRACE("modes " + std::to_string(modes));
      const long before = liveBytes.load();
      SynoDict* dict = test::openInModes(dir.path("dict"), modes);
      ASSERT_NE(dict, nullptr);
      const long held = liveBytes.load() - before;
      closeSynoDictAPI(dict);
      EXPECT_LE(static_cast<std::size_t>(held), bound) << built.file.size() << " bytes of file";
    }
  }
}

}  // namespace
}  // namespace synodict
