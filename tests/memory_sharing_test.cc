// memory_sharing_test.cc: processes that hold one dictionary open at once
// share it. Eight forked processes each open a dictionary built with the
// stored answer index and look words up in it; the pages of its mapping are
// the page cache's, so that each process adds little memory of its own
// (anonymous pages and page tables), however large the file. Each is this
// program started again, linked to the companion as a host links it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "process_memory.h"
#include "synodict_ext.h"

namespace {

constexpr int PROCESSES = 8;

// ThreadSanitizer keeps a shadow of every byte a process reads, in
// anonymous memory of its own: the open's hash check reads the whole file.
#if defined(__SANITIZE_THREAD__)
constexpr bool SHADOWS_READS = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool SHADOWS_READS = true;
#else
constexpr bool SHADOWS_READS = false;
#endif
#else
constexpr bool SHADOWS_READS = false;
#endif
// What one process may add for a mapped dictionary: the handle, the page
// tables of the pages its lookups touch, and the heap's growth.
constexpr long OWN_LIMIT_KIB = 256;

class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/synodict-memory-sharing-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Lines of four to eight words of four to eight letters, from a fixed
// generator, each word in about two lines: 40,000 lines make a file of
// some 2 MB before its index, far above what a process may add.
std::string source(std::vector<std::string>& words) {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state](std::uint64_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % n;
  };
  for (int i = 0; i < 120000; ++i) {
    std::string word;
    for (std::uint64_t letters = 4 + next(5); letters > 0; --letters) {
      word += static_cast<char>('a' + next(26));
    }
    words.push_back(word);
  }
  std::string text;
  for (int line = 0; line < 40000; ++line) {
    for (std::uint64_t n = 4 + next(5), i = 0; i < n; ++i) {
      text += (i == 0 ? "" : "/") + words[next(words.size())];
    }
    text += '\n';
  }
  return text;
}

class MemorySharing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    ASSERT_FALSE(dir->path().empty());
    std::vector<std::string> words;
    const std::string text = source(words);
    const std::string sourcePath = dir->path() + "/words.txt";
    std::FILE* f = std::fopen(sourcePath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
    dictPath = new std::string(dir->path() + "/words.dict");
    SynoDictBuildOptions options{};
    options.size = sizeof options;
    options.encoding = SYNODICT_UTF8;
    options.encodingName = "UTF-8";
    options.flags = SYNODICT_BUILD_EXTENDED_LIMITS;
    SynoDictBuildReport report{};
    report.size = sizeof report;
    ASSERT_EQ(buildSynoDictAPI(sourcePath.c_str(), dictPath->c_str(), &options, &report), DICT_OK)
        << report.message;
    dictBytes = static_cast<long>(report.bytes);
    indexBytes = static_cast<long>(report.counts[SYNODICT_COUNT_INDEX_BYTES]);
    queries = new std::vector<std::string>(words.begin(), words.begin() + 2000);
  }
  static void TearDownTestSuite() {
    delete queries;
    delete dictPath;
    delete dir;
  }

  // Each process's growth, the file opened with `flags` in all of them:
  // this program started again as the holder (main, below).
  static std::vector<synodict::bench::MemoryGrowth> heldAtOnce(std::uint32_t flags) {
    std::vector<std::string> argv = {"/proc/self/exe", "--hold", *dictPath, std::to_string(flags)};
    argv.insert(argv.end(), queries->begin(), queries->end());
    return synodict::bench::holdAtOnce(PROCESSES, argv);
  }

  static TempDir* dir;
  static std::string* dictPath;
  static std::vector<std::string>* queries;
  static long dictBytes;
  static long indexBytes;
};

TempDir* MemorySharing::dir = nullptr;
std::string* MemorySharing::dictPath = nullptr;
std::vector<std::string>* MemorySharing::queries = nullptr;
long MemorySharing::dictBytes = 0;
long MemorySharing::indexBytes = 0;

TEST_F(MemorySharing, EachProcessAddsLittleOfItsOwnForAMappedDictionary) {
  ASSERT_GT(indexBytes, 0) << "the build wrote no stored answer index";
  const auto growths = heldAtOnce(0);
  ASSERT_EQ(growths.size(), static_cast<std::size_t>(PROCESSES));
  for (const auto& growth : growths) {
    ASSERT_TRUE(growth.ok) << "a process failed to open, look up or measure";
    EXPECT_GT(growth.after.fileShared, 0) << "no page of the file is shared";
    if (SHADOWS_READS) continue;
    EXPECT_LE(growth.own(), OWN_LIMIT_KIB)
        << "KiB of anonymous memory and page tables one process added, for a " << dictBytes / 1024
        << " KiB dictionary; its mapping: " << growth.after.fileRss << " KiB resident, "
        << growth.after.filePss << " KiB proportional";
  }
  if (SHADOWS_READS) GTEST_SKIP() << "the sanitizer's shadow of the mapping is anonymous memory";
}

// The measure sees a copy: a handle that reads the file into memory of
// its own adds at least the file to every process.
TEST_F(MemorySharing, EachProcessAddsTheFileWhenItCopiesIt) {
  const auto growths = heldAtOnce(SYNODICT_OPEN_COPY);
  ASSERT_EQ(growths.size(), static_cast<std::size_t>(PROCESSES));
  for (const auto& growth : growths) {
    ASSERT_TRUE(growth.ok) << "a process failed to open, look up or measure";
    EXPECT_GE(growth.own(), dictBytes / 1024);
    EXPECT_EQ(growth.after.fileRss, 0) << "a copying handle maps the file";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--hold") {
    return synodict::bench::holdMain(argc - 1, argv + 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
