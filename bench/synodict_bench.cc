// synodict_bench.cc: the two entry points against their I/O floors, the
// peak heap of a build, and the reader handle against a constant database
// (libcdb) that holds the same answers.
//
// Every figure here is wall-clock time: both calls spend much of their time
// in the kernel, which CPU time of the process would hide or double count.
// The corpora are generated into a fresh temporary directory on first use,
// from fixed seeds, and removed at exit.
#include <benchmark/benchmark.h>
#include <cdb.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "corpus.h"
#include "io/fdio.h"
#include "lookup/lookup.h"
#include "synodict.h"
#include "synodict_ext.h"

// ---------------------------------------------------------------------------
// Heap accounting: every operator new of the process goes through here, the
// library's vectors among them. A 16-byte header keeps the size for delete
// and the alignment of max_align_t.

namespace {

std::atomic<std::size_t> heapInUse{0};
std::atomic<std::size_t> heapPeak{0};
constexpr std::size_t HEAP_HEADER = 16;

void* countedAlloc(std::size_t n) noexcept {
  auto* block = static_cast<unsigned char*>(std::malloc(n + HEAP_HEADER));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &n, sizeof n);
  const std::size_t now = heapInUse.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t peak = heapPeak.load(std::memory_order_relaxed);
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return block + HEAP_HEADER;
}

void countedFree(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - HEAP_HEADER;
  std::size_t n;
  std::memcpy(&n, block, sizeof n);
  heapInUse.fetch_sub(n, std::memory_order_relaxed);
  std::free(block);
}

void* throwingAlloc(std::size_t n) {
  void* p = countedAlloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return throwingAlloc(n); }
void* operator new[](std::size_t n) { return throwingAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return countedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return countedAlloc(n); }
// Aligned blocks (the reader's tables, a few at a time) are counted too;
// their sizes are kept aside, since their alignment leaves no room for a
// header.
namespace {
struct AlignedBlock {
  void* p;
  std::size_t n;
};
std::mutex alignedLock;
AlignedBlock alignedBlocks[64];
}  // namespace

void* operator new(std::size_t n, std::align_val_t align) {
  void* p = std::aligned_alloc(static_cast<std::size_t>(align), n);
  if (p == nullptr) throw std::bad_alloc();
  {
    const std::lock_guard<std::mutex> hold(alignedLock);
    for (AlignedBlock& b : alignedBlocks) {
      if (b.p == nullptr) {
        b = AlignedBlock{p, n};
        break;
      }
    }
  }
  const std::size_t now = heapInUse.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t peak = heapPeak.load(std::memory_order_relaxed);
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}
void operator delete(void* p, std::align_val_t) noexcept {
  if (p == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(alignedLock);
    for (AlignedBlock& b : alignedBlocks) {
      if (b.p == p) {
        heapInUse.fetch_sub(b.n, std::memory_order_relaxed);
        b = AlignedBlock{nullptr, 0};
        break;
      }
    }
  }
  std::free(p);
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedFree(p); }

namespace {

using synodict::bench::Corpus;
using synodict::bench::CorpusOptions;

constexpr std::size_t LINE_COUNTS[] = {1000, 8000, 65535};
constexpr std::size_t PREFIX_COUNTS[] = {60, 600, 6000};
constexpr std::size_t LOOKUP_LINES = 65535;
constexpr std::size_t LOOKUP_PREFIXES = 6000;

// The lookup floor's reads: the whole index, a section block, a line.
constexpr std::size_t FLOOR_SECTION_BYTES = 4096;
constexpr std::size_t FLOOR_LINE_BYTES = 256;

enum QueryKind { PRESENT = 0, ABSENT_WORD = 1, ABSENT_PREFIX = 2 };

struct Source {
  std::string path;
  std::string dictPath;
  std::string floorPath;
  std::size_t sourceBytes = 0;
  std::size_t postingBytes = 0;
  std::vector<unsigned char> dictBytes;  // what the floor writes
};

struct LookupSet {
  std::string dictPath;
  std::size_t indexBytes = 0;
  std::vector<std::string> queries[3];
  // For each present word, its section and its first line, where the floor
  // reads; an absent word takes the same offsets in turn.
  std::vector<std::uint32_t> sectionOffsets;
  std::vector<std::uint32_t> lineOffsets;
  // Every distinct word of the source, for the constant database.
  std::vector<std::string> allWords;
  std::string cdbPath;
};

constexpr int GBK_SET = 0;
constexpr int UTF8_SET = 1;

std::string readAll(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

class Corpora {
 public:
  Corpora() : scratch("synodict-bench"), root(scratch.path()) {}

  // Generated, written and built once, on first use.
  const Source& source(std::size_t lines, std::size_t prefixes) {
    Source& s = sources[{lines, prefixes}];
    if (!s.path.empty()) return s;
    const std::string name = root + "/" + std::to_string(lines) + "-" + std::to_string(prefixes);
    const Corpus corpus =
        synodict::bench::makeCorpus(synodict::bench::benchmarkOptions(lines, prefixes));
    s.path = name + ".txt";
    s.dictPath = name + ".dict";
    s.floorPath = name + ".floor";
    s.sourceBytes = corpus.source.size();
    s.postingBytes = corpus.postingBytes();
    writeAll(s.path, corpus.source);
    std::uint16_t lineCount = 0;
    if (createSynoDictAPI(s.path.c_str(), s.dictPath.c_str(), &lineCount) != DICT_OK ||
        lineCount != lines) {
      throw std::runtime_error("build of " + s.path + " failed");
    }
    const std::string dict = readAll(s.dictPath);
    s.dictBytes.assign(dict.begin(), dict.end());
    if (lines == LOOKUP_LINES && prefixes == LOOKUP_PREFIXES) lookupQueries = corpus;
    return s;
  }

  // A lookup dictionary as a constant database: key = word, value = its
  // answer from lookupSynoDictAPI. Built once.
  const std::string& cdbPath(int twin) {
    LookupSet& set = lookupSet(twin);
    if (!set.cdbPath.empty()) return set.cdbPath;
    const std::string path = set.dictPath + ".cdb";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    struct cdb_make maker;
    if (fd < 0 || cdb_make_start(&maker, fd) != 0) throw std::runtime_error("cdb_make_start");
    std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
    for (const std::string& word : set.allWords) {
      std::uint16_t count = 0;
      lookupSynoDictAPI(set.dictPath.c_str(), word.c_str(), &count, result.data());
      if (cdb_make_add(&maker, word.data(), static_cast<unsigned>(word.size()), result.data(),
                       static_cast<unsigned>(std::strlen(result.data()))) != 0) {
        throw std::runtime_error("cdb_make_add");
      }
    }
    if (cdb_make_finish(&maker) != 0) throw std::runtime_error("cdb_make_finish");
    ::close(fd);
    set.cdbPath = path;
    return set.cdbPath;
  }

  // The 65,535-line, 6,000-prefix dictionary (twin 0), or its UTF-8 twin
  // (1), built with the companion's build call.
  LookupSet& lookupSet(int twin = GBK_SET) {
    LookupSet& set = lookups[twin];
    if (!set.dictPath.empty()) return set;
    const Source& s = source(LOOKUP_LINES, LOOKUP_PREFIXES);
    const Corpus corpus = twin == GBK_SET ? lookupQueries : synodict::bench::toUtf8(lookupQueries);
    set.dictPath = root + (twin == GBK_SET ? "/lookup.dict" : "/lookup-utf8.dict");
    if (twin == GBK_SET) {
      std::uint16_t lineCount = 0;
      if (createSynoDictAPI(s.path.c_str(), set.dictPath.c_str(), &lineCount) != DICT_OK) {
        throw std::runtime_error("build of the lookup dictionary failed");
      }
    } else {
      const std::string sourcePath = root + "/lookup-utf8.txt";
      writeAll(sourcePath, corpus.source);
      SynoDictBuildOptions options{};
      options.size = sizeof options;
      options.encoding = SYNODICT_UTF8;
      options.encodingName = "UTF-8";
      if (buildSynoDictAPI(sourcePath.c_str(), set.dictPath.c_str(), &options, nullptr) !=
          DICT_OK) {
        throw std::runtime_error("build of the UTF-8 lookup dictionary failed");
      }
    }
    set.queries[PRESENT] = corpus.present;
    set.queries[ABSENT_WORD] = corpus.absentWord;
    set.queries[ABSENT_PREFIX] = corpus.absentPrefix;
    const std::string dict = readAll(set.dictPath);
    set.indexBytes = synodict::indexEnd(static_cast<unsigned char>(dict[0]) |
                                        (static_cast<unsigned char>(dict[1]) << 8));
    {
      std::unordered_set<std::string> seen;
      std::string word;
      for (const char c : corpus.source) {
        if (c == '/' || c == '\n' || c == '\r') {
          if (!word.empty() && seen.insert(word).second) set.allWords.push_back(word);
          word.clear();
        } else {
          word += c;
        }
      }
      if (!word.empty() && seen.insert(word).second) set.allWords.push_back(word);
    }

    // Where the library itself would read, found with its own search.
    const int fd = ::open(set.dictPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the lookup dictionary");
    std::vector<unsigned char> window(64 * 1024);
    for (const std::string& word : set.queries[PRESENT]) {
      synodict::BlockReader reader(fd, window.data(), window.size());
      const std::uint32_t section = synodict::findPrefixSection(reader, word.c_str());
      std::uint32_t matches[synodict::MAX_LINE_MATCHES];
      const std::size_t found =
          synodict::collectLineOffsets(reader, section, word.c_str(), word.size(), matches);
      if (section == 0 || found == 0) {
        ::close(fd);
        throw std::runtime_error("a present query is not in the dictionary");
      }
      set.sectionOffsets.push_back(section);
      set.lineOffsets.push_back(matches[0]);
    }
    ::close(fd);
    return set;
  }

  // A dictionary of the longest lines (corpus.h), `scale` times the size
  // of the first: built from 20 x `scale` runs, or written by hand with
  // 10,000 x `scale` words at one line. Made once.
  const std::string& longLineDict(bool handMade, std::size_t scale) {
    std::string& path = longLines[{handMade, scale}];
    if (!path.empty()) return path;
    const std::string name =
        root + (handMade ? "/words-at-one-line-" : "/long-runs-") + std::to_string(scale);
    if (handMade) {
      writeAll(name + ".dict", synodict::bench::wordsAtOneLineFile(10000 * scale));
    } else {
      writeAll(name + ".txt", synodict::bench::longRunSource(20 * scale, scale));
      std::uint16_t lineCount = 0;
      if (createSynoDictAPI((name + ".txt").c_str(), (name + ".dict").c_str(), &lineCount) !=
          DICT_OK) {
        throw std::runtime_error("build of " + name + ".txt failed");
      }
    }
    path = name + ".dict";
    return path;
  }

 private:
  synodict::bench::ScratchDirectory scratch;
  const std::string root;
  std::map<std::pair<std::size_t, std::size_t>, Source> sources;
  std::map<std::pair<bool, std::size_t>, std::string> longLines;
  Corpus lookupQueries;
  LookupSet lookups[2];
};

Corpora& corpora() {
  static Corpora instance;
  return instance;
}

void reportSource(benchmark::State& state, const Source& s) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(s.sourceBytes));
  state.counters["source_bytes"] = static_cast<double>(s.sourceBytes);
  state.counters["dict_bytes"] = static_cast<double>(s.dictBytes.size());
}

// ---------------------------------------------------------------------------
// Builds.

void BM_Build(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const auto prefixes = static_cast<std::size_t>(state.range(1));
  const Source& s = corpora().source(lines, prefixes);
  for (auto _ : state) {
    std::uint16_t lineCount = 0;
    if (createSynoDictAPI(s.path.c_str(), s.dictPath.c_str(), &lineCount) != DICT_OK) {
      state.SkipWithError("build failed");
      break;
    }
    benchmark::DoNotOptimize(lineCount);
  }
  reportSource(state, s);
}

// What no build can beat: read the source whole into a fresh buffer, then
// replace the old file by a new one of the dictionary's size. No scanning.
void BM_BuildFloor(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const auto prefixes = static_cast<std::size_t>(state.range(1));
  const Source& s = corpora().source(lines, prefixes);
  for (auto _ : state) {
    const int in = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0) {
      state.SkipWithError("cannot open the source");
      break;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    std::unique_ptr<unsigned char[]> text(new unsigned char[size + 1]);
    const std::size_t got = synodict::readAt(in, text.get(), size, 0);
    ::close(in);
    benchmark::DoNotOptimize(text.get());
    // A fresh file, as a build makes: truncating one in place would also
    // start ext4's early writeback of the replaced data, which no build pays.
    ::unlink(s.floorPath.c_str());
    const int out = ::open(s.floorPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (got != size || out < 0 ||
        !synodict::writeAll(out, s.dictBytes.data(), s.dictBytes.size(), 0)) {
      state.SkipWithError("floor I/O failed");
      if (out >= 0) ::close(out);
      break;
    }
    ::close(out);
  }
  reportSource(state, s);
}

void buildArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"lines", "prefixes"});
  for (std::size_t lines : LINE_COUNTS) {
    for (std::size_t prefixes : PREFIX_COUNTS) {
      b->Args({static_cast<std::int64_t>(lines), static_cast<std::int64_t>(prefixes)});
    }
  }
  // More sizes at 600 prefixes, for the chart of time against size.
  for (std::int64_t lines : {2000, 4000, 16000, 32000}) b->Args({lines, 600});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Build)->Apply(buildArguments);
BENCHMARK(BM_BuildFloor)->Apply(buildArguments);

// The heap high-water mark of one build of the largest source, against the
// text, one postings buffer and 1 MiB for the tables.
void BM_BuildPeakHeap(benchmark::State& state) {
  const Source& s = corpora().source(LOOKUP_LINES, LOOKUP_PREFIXES);
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse.load();
    heapPeak.store(before);
    std::uint16_t lineCount = 0;
    if (createSynoDictAPI(s.path.c_str(), s.dictPath.c_str(), &lineCount) != DICT_OK) {
      state.SkipWithError("build failed");
      break;
    }
    peak = std::max(peak, heapPeak.load() - before);
  }
  const std::size_t bound = s.sourceBytes + s.postingBytes + (1u << 20);
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.counters["heap_bound_bytes"] = static_cast<double>(bound);
  state.counters["source_bytes"] = static_cast<double>(s.sourceBytes);
  state.counters["posting_bytes"] = static_cast<double>(s.postingBytes);
}
BENCHMARK(BM_BuildPeakHeap)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void checkEntries(benchmark::State& state, QueryKind kind, std::size_t entries);

// ---------------------------------------------------------------------------
// Lookups, on the 65,535-line, 6,000-prefix dictionary, cycling through a
// thousand words of each kind.

void lookupOf(benchmark::State& state, int twin) {
  const LookupSet& set = corpora().lookupSet(twin);
  const auto kind = static_cast<QueryKind>(state.range(0));
  const std::vector<std::string>& words = set.queries[kind];
  std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
  std::size_t i = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    std::uint16_t count = 0;
    lookupSynoDictAPI(set.dictPath.c_str(), words[i].c_str(), &count, result.data());
    entries += count;
    if (++i == words.size()) i = 0;
  }
  state.counters["entries"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kAvgIterations);
  if ((kind == PRESENT) != (entries > static_cast<std::size_t>(state.iterations()))) {
    state.SkipWithError("answers do not match the kind of query");
  }
}
// The three kinds of query every lookup benchmark runs.
void queryKinds(benchmark::internal::Benchmark* b) {
  b->ArgName("kind")->Arg(PRESENT)->Arg(ABSENT_WORD)->Arg(ABSENT_PREFIX);
}
void BM_Lookup(benchmark::State& state) { lookupOf(state, GBK_SET); }
void BM_LookupUtf8(benchmark::State& state) { lookupOf(state, UTF8_SET); }
BENCHMARK(BM_Lookup)->Apply(queryKinds)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LookupUtf8)->Apply(queryKinds)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same lookup as lookupSynoDictAPI (open, fstat, search, close) with the
// window a frame without the 16 KiB bound had: the whole 6,000-entry index
// and 4 KiB in one buffer of its own. What the bounded frame is held to.
void BM_LookupWideFrame(benchmark::State& state) {
  const LookupSet& set = corpora().lookupSet();
  const auto kind = static_cast<QueryKind>(state.range(0));
  const std::vector<std::string>& words = set.queries[kind];
  std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
  std::vector<unsigned char> window(synodict::MAX_INDEX_BYTES + 4096);
  std::size_t i = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    std::uint16_t count = 0;
    const int fd = ::open(set.dictPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      state.SkipWithError("cannot open the lookup dictionary");
      break;
    }
    synodict::BlockReader reader(fd, window.data(), window.size());
    synodict::lookupIn(reader, words[i].c_str(), words[i].size(), &count, result.data());
    ::close(fd);
    entries += count;
    if (++i == words.size()) i = 0;
  }
  checkEntries(state, kind, entries);
}
BENCHMARK(BM_LookupWideFrame)->Apply(queryKinds)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What no lookup can beat: test the path, open, read the whole index, one
// section block and one line, close.
void BM_LookupFloor(benchmark::State& state) {
  const LookupSet& set = corpora().lookupSet();
  std::vector<unsigned char> buffer(set.indexBytes + FLOOR_SECTION_BYTES);
  std::size_t i = 0;
  for (auto _ : state) {
    if (::access(set.dictPath.c_str(), F_OK) != 0) {
      state.SkipWithError("no dictionary");
      break;
    }
    const int fd = ::open(set.dictPath.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t got =
        ::pread(fd, buffer.data(), set.indexBytes, 0) == static_cast<ssize_t>(set.indexBytes);
    got += ::pread(fd, buffer.data(), FLOOR_SECTION_BYTES, set.sectionOffsets[i]) > 0;
    got += ::pread(fd, buffer.data(), FLOOR_LINE_BYTES, set.lineOffsets[i]) > 0;
    ::close(fd);
    if (got != 3) {
      state.SkipWithError("floor read failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
    if (++i == set.sectionOffsets.size()) i = 0;
  }
}
BENCHMARK(BM_LookupFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---------------------------------------------------------------------------
// The reader handle on the same dictionary, and a constant database of the
// same answers kept open.

class OpenDictionary {
 public:
  explicit OpenDictionary(const std::string& path) {
    if (openSynoDictAPI(path.c_str(), &dict) != DICT_OK) throw std::runtime_error("open failed");
  }
  ~OpenDictionary() { closeSynoDictAPI(dict); }
  OpenDictionary(const OpenDictionary&) = delete;
  OpenDictionary& operator=(const OpenDictionary&) = delete;
  const SynoDict* get() const { return dict; }

 private:
  SynoDict* dict = nullptr;
};

void checkEntries(benchmark::State& state, QueryKind kind, std::size_t entries) {
  state.counters["entries"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kAvgIterations);
  if ((kind == PRESENT) != (entries > static_cast<std::size_t>(state.iterations()))) {
    state.SkipWithError("answers do not match the kind of query");
  }
}

void lookupKinds(benchmark::internal::Benchmark* b) {
  queryKinds(b);
  b->Unit(benchmark::kNanosecond)->UseRealTime();
}

void handlelookupOf(benchmark::State& state, int twin) {
  const LookupSet& set = corpora().lookupSet(twin);
  const OpenDictionary dict(set.dictPath);
  const auto kind = static_cast<QueryKind>(state.range(0));
  const std::vector<std::string>& words = set.queries[kind];
  std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
  std::size_t i = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    std::uint16_t count = 0;
    lookupOpenSynoDictAPI(dict.get(), words[i].c_str(), &count, result.data());
    benchmark::DoNotOptimize(result.data());
    entries += count;
    if (++i == words.size()) i = 0;
  }
  checkEntries(state, kind, entries);
}
// The same words through lookupIntoSynoDictAPI on handles opened in answer
// modes: 0 (the default answers), unique, and unique from every line.
void BM_HandleLookupModes(benchmark::State& state) {
  const LookupSet& set = corpora().lookupSet(GBK_SET);
  const auto modes = static_cast<std::uint32_t>(state.range(0));
  SynoDictOpenOptions options{};
  options.size = sizeof options;
  options.flags = modes;
  SynoDict* dict = nullptr;
  if (openWithOptionsSynoDictAPI(set.dictPath.c_str(), &options, &dict) != DICT_OK) {
    state.SkipWithError("open failed");
    return;
  }
  const std::vector<std::string>& words = set.queries[PRESENT];
  std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
  std::size_t i = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    std::uint32_t count = 0;
    std::size_t needed = 0;
    int found = 0;
    lookupIntoSynoDictAPI(dict, words[i].c_str(), result.data(), result.size(), &count, &needed,
                          &found);
    benchmark::DoNotOptimize(result.data());
    entries += count;
    if (++i == words.size()) i = 0;
  }
  closeSynoDictAPI(dict);
  checkEntries(state, PRESENT, entries);
}
BENCHMARK(BM_HandleLookupModes)
    ->ArgName("modes")
    ->Arg(0)
    ->Arg(SYNODICT_OPEN_UNIQUE)
    ->Arg(SYNODICT_OPEN_UNIQUE | SYNODICT_OPEN_EVERY_LINE)
    ->Unit(benchmark::kNanosecond)
    ->UseRealTime();

void BM_HandleLookup(benchmark::State& state) { handlelookupOf(state, GBK_SET); }
void BM_HandleLookupUtf8(benchmark::State& state) { handlelookupOf(state, UTF8_SET); }
BENCHMARK(BM_HandleLookup)->Apply(lookupKinds);
BENCHMARK(BM_HandleLookupUtf8)->Apply(lookupKinds);

// cdb_find + cdb_read of the stored answer, per query.
void cdblookupOf(benchmark::State& state, int twin) {
  const LookupSet& set = corpora().lookupSet(twin);
  const int fd = ::open(corpora().cdbPath(twin).c_str(), O_RDONLY | O_CLOEXEC);
  struct cdb db;
  if (fd < 0 || cdb_init(&db, fd) != 0) {
    state.SkipWithError("cannot open the constant database");
    return;
  }
  const auto kind = static_cast<QueryKind>(state.range(0));
  const std::vector<std::string>& words = set.queries[kind];
  std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
  std::size_t i = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    const std::string& word = words[i];
    std::size_t count = 1;
    if (cdb_find(&db, word.data(), static_cast<unsigned>(word.size())) > 0) {
      cdb_read(&db, result.data(), cdb_datalen(&db), cdb_datapos(&db));
      benchmark::DoNotOptimize(result.data());
      count = 2;  // present: what the kind check wants to see
    }
    entries += count;
    if (++i == words.size()) i = 0;
  }
  cdb_free(&db);
  ::close(fd);
  checkEntries(state, kind, entries);
}
void BM_CdbLookup(benchmark::State& state) { cdblookupOf(state, GBK_SET); }
void BM_CdbLookupUtf8(benchmark::State& state) { cdblookupOf(state, UTF8_SET); }
BENCHMARK(BM_CdbLookup)->Apply(lookupKinds);
BENCHMARK(BM_CdbLookupUtf8)->Apply(lookupKinds);

// The batch call over the present and absent words, half and half, as the
// tool and the bindings use it: time per word.
void BM_HandleBatch(benchmark::State& state) {
  const LookupSet& set = corpora().lookupSet();
  const OpenDictionary dict(set.dictPath);
  std::string input;
  for (std::size_t i = 0; i < set.queries[PRESENT].size(); ++i) {
    input += set.queries[PRESENT][i] + "\n";
    input += set.queries[i % 2 == 0 ? ABSENT_WORD : ABSENT_PREFIX][i] + "\n";
  }
  const std::size_t wordsPerCall = 2 * set.queries[PRESENT].size();
  std::vector<char> out(1 << 20);
  for (auto _ : state) {
    std::size_t at = 0;
    while (at < input.size()) {
      std::size_t consumed = 0;
      std::size_t written = 0;
      std::size_t answered = 0;
      if (lookupBatchSynoDictAPI(dict.get(), input.data() + at, input.size() - at, out.data(),
                                 out.size(), &consumed, &written, &answered) != DICT_OK) {
        state.SkipWithError("batch failed");
        return;
      }
      benchmark::DoNotOptimize(out.data());
      at += consumed;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * wordsPerCall));
  state.counters["words"] = static_cast<double>(wordsPerCall);
}
BENCHMARK(BM_HandleBatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Opening the lookup dictionary; the heap the open handle holds, and the
// most the open had at once, against the file's size.
void BM_HandleOpen(benchmark::State& state) {
  const LookupSet& set = corpora().lookupSet();
  std::size_t held = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse.load();
    heapPeak.store(before);
    SynoDict* dict = nullptr;
    if (openSynoDictAPI(set.dictPath.c_str(), &dict) != DICT_OK) {
      state.SkipWithError("open failed");
      break;
    }
    held = std::max(held, heapInUse.load() - before);
    peak = std::max(peak, heapPeak.load() - before);
    closeSynoDictAPI(dict);
  }
  struct stat st;
  ::stat(set.dictPath.c_str(), &st);
  state.counters["dict_bytes"] = static_cast<double>(st.st_size);
  state.counters["held_bytes"] = static_cast<double>(held);
  state.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_HandleOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening dictionaries of the longest lines, at one and four times the
// size: the time must grow as the file does, not as the words of a line
// times its length.
void BM_HandleOpenLongLines(benchmark::State& state) {
  const std::string& path =
      corpora().longLineDict(state.range(0) == 1, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    SynoDict* dict = nullptr;
    if (openSynoDictAPI(path.c_str(), &dict) != DICT_OK) {
      state.SkipWithError("open failed");
      break;
    }
    closeSynoDictAPI(dict);
  }
  struct stat st;
  ::stat(path.c_str(), &st);
  state.counters["dict_bytes"] = static_cast<double>(st.st_size);
}
BENCHMARK(BM_HandleOpenLongLines)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->ArgNames({"hand_made", "scale"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// The open of a dictionary without a stored answer index, from the lookup
// benchmark's source and from one 8 times its size (65,535 x 8 lines, the
// same 6,000 prefixes, built with the extended limits): every answer is
// worked out at open, and that must take time in proportion to the file.
// Default answers (modes 0) and unique ones, which a table of their own
// holds. bench/ratios.py gives the ratio of the two sizes' medians.

class ScaledDictionaries {
 public:
  ScaledDictionaries() : scratch("synodict-bench-scaled") {}

  // Generated and built once, on first use.
  const std::string& path(std::size_t scale) {
    std::string& dict = dicts[scale];
    if (!dict.empty()) return dict;
    const std::size_t lines = LOOKUP_LINES * scale;
    const std::string name = scratch.path() + "/scaled-" + std::to_string(scale);
    writeAll(name + ".txt",
             synodict::bench::makeCorpus(synodict::bench::benchmarkOptions(lines, LOOKUP_PREFIXES))
                 .source);
    SynoDictBuildOptions options{};
    options.size = sizeof options;
    options.flags = SYNODICT_BUILD_EXTENDED_LIMITS | SYNODICT_BUILD_NO_INDEX;
    std::uint16_t status =
        buildSynoDictAPI((name + ".txt").c_str(), (name + ".dict").c_str(), &options, nullptr);
    if (status == DICT_ERR_INVALID_ARGUMENT) {
      // A build that refuses the flag writes no stored index anyway.
      options.flags &= ~SYNODICT_BUILD_NO_INDEX;
      status =
          buildSynoDictAPI((name + ".txt").c_str(), (name + ".dict").c_str(), &options, nullptr);
    }
    if (status != DICT_OK) throw std::runtime_error("build of " + name + ".txt failed");
    dict = name + ".dict";
    return dict;
  }

 private:
  synodict::bench::ScratchDirectory scratch;
  std::map<std::size_t, std::string> dicts;
};

void BM_HandleOpenScaled(benchmark::State& state) {
  static ScaledDictionaries scaled;
  const std::string& path = scaled.path(static_cast<std::size_t>(state.range(0)));
  SynoDictOpenOptions options{};
  options.size = sizeof options;
  options.flags = static_cast<std::uint32_t>(state.range(1));
  for (auto _ : state) {
    SynoDict* dict = nullptr;
    if (openWithOptionsSynoDictAPI(path.c_str(), &options, &dict) != DICT_OK) {
      state.SkipWithError("open failed");
      break;
    }
    closeSynoDictAPI(dict);
  }
  struct stat st;
  ::stat(path.c_str(), &st);
  state.counters["dict_bytes"] = static_cast<double>(st.st_size);
}
BENCHMARK(BM_HandleOpenScaled)
    ->ArgsProduct({{1, 8}, {0, SYNODICT_OPEN_UNIQUE}})
    ->ArgNames({"scale", "modes"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
