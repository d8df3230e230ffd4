// index_bench.cc: the stored answer index. Opening a handle against the
// floor of reading its file whole, at one and eight times the source, with
// the index and without; lookups in a handle against a constant database
// and a hash map of the same answers; builds with the index and without;
// and the memory of eight processes that hold one dictionary open at once.
//
// The dictionaries: the 65,535-line, 6,000-prefix benchmark source
// (corpus.h) and eight times as many lines of the same generator, their
// UTF-8 twins, and the English MyThes thesaurus (th_en_US_v2.dat;
// SYNODICT_MYTHES_FILE names another; where it is missing, as on CI, a
// generated one of its shape) with its eight-fold scaled copy, built as
// `synodict build --format mythes` builds it. Every one is built
// with the index and without (SYNODICT_BUILD_NO_INDEX), on first use, into
// a temporary directory removed at exit. Wall-clock time throughout.
#include <benchmark/benchmark.h>
#include <cdb.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corpus.h"
#include "process_memory.h"
#include "synodict_ext.h"

namespace {

using synodict::bench::Corpus;

constexpr std::size_t BENCH_LINES = 65535;
constexpr std::size_t BENCH_PREFIXES = 6000;
constexpr std::size_t QUERIES_PER_KIND = 1000;
constexpr int MEMORY_PROCESSES = 8;

enum Set { GBK_SET = 0, UTF8_SET = 1, MYTHES_SET = 2 };
enum QueryKind { PRESENT = 0, ABSENT_WORD = 1, ABSENT_PREFIX = 2 };

struct Source {
  std::string path;
  std::vector<std::string> queries[3];
  // Every distinct word, for the constant database and the hash map
  // (generated sources only).
  std::vector<std::string> words;
};

struct Dictionary {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t indexBytes = 0;
};

void writeFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd < 0 || ::close(fd) != 0 || done != bytes.size()) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot read " + path);
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != bytes.size()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

// The larger of the two scales: 8, or SYNODICT_INDEX_BENCH_SCALE (2 to 8),
// which the CI's smoke run sets lower to stay short.
int largeScale() {
  const char* given = std::getenv("SYNODICT_INDEX_BENCH_SCALE");
  const int scale = given != nullptr ? std::atoi(given) : 8;
  return scale >= 2 && scale <= 8 ? scale : 8;
}

std::vector<std::string> distinctWords(const std::string& source) {
  std::vector<std::string> words;
  std::unordered_set<std::string> seen;
  std::string word;
  for (const char c : source) {
    if (c == '/' || c == '\n' || c == '\r') {
      if (!word.empty() && seen.insert(word).second) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty() && seen.insert(word).second) words.push_back(word);
  return words;
}

// Entry words of a MyThes text ("word|n" lines after the first), evenly
// spread over it: present queries; each with "qzq" appended, absent ones
// on a present prefix.
void thesaurusQueries(const std::string& text, Source& source) {
  std::vector<std::string> entries;
  std::size_t at = text.find('\n');
  while (at != std::string::npos && at + 1 < text.size()) {
    const std::size_t begin = at + 1;
    at = text.find('\n', begin);
    const std::string line = text.substr(begin, at == std::string::npos ? at : at - begin);
    const std::size_t bar = line.rfind('|');
    if (bar == std::string::npos || bar == 0 || line[0] == '(' || line[0] == '-') continue;
    if (line.find_first_not_of("0123456789", bar + 1) != std::string::npos) continue;
    entries.push_back(line.substr(0, bar));
  }
  if (entries.empty()) throw std::runtime_error("no entries in the thesaurus");
  for (std::size_t i = 0; i < QUERIES_PER_KIND; ++i) {
    const std::string& word = entries[i * entries.size() / QUERIES_PER_KIND];
    source.queries[PRESENT].push_back(word);
    source.queries[ABSENT_WORD].push_back(word + "qzq");
    source.queries[ABSENT_PREFIX].push_back("\xe2\x82\xac" + word);  // a euro sign first
  }
}

SynoDictBuildOptions buildOptions(int set, bool indexed) {
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  options.flags = SYNODICT_BUILD_EXTENDED_LIMITS | (indexed ? 0u : SYNODICT_BUILD_NO_INDEX);
  if (set == UTF8_SET) {
    options.encoding = SYNODICT_UTF8;
    options.encodingName = "UTF-8";
  } else if (set == MYTHES_SET) {
    // What the tool asks for with --format mythes: phrase rules, the
    // thesaurus's own first line naming its encoding, folded.
    options.encoding = SYNODICT_UTF8_PHRASES;
    options.sourceEncoding = "auto";
    options.format = SYNODICT_FORMAT_MYTHES;
  }
  return options;
}

class IndexCorpora {
 public:
  IndexCorpora() : scratch("synodict-index-bench"), root(scratch.path()) {}

  const Source& source(int set, std::size_t scale) {
    Source& s = sources[{set, scale}];
    if (!s.path.empty()) return s;
    const std::string name = root + "/set" + std::to_string(set) + "-x" + std::to_string(scale);
    if (set == MYTHES_SET) {
      const char* file = std::getenv("SYNODICT_MYTHES_FILE");
      const std::string original = file != nullptr ? file : "/usr/share/mythes/th_en_US_v2.dat";
      const bool installed = ::access(original.c_str(), R_OK) == 0;
      // Where it is missing, one of its shape, as formats_bench.cc takes.
      const std::string text =
          installed ? readFile(original) : synodict::bench::generatedThesaurus(20000);
      if (scale == 1 && installed) {
        s.path = original;
        thesaurusQueries(text, s);
      } else {
        const std::string scaled = synodict::bench::scaledThesaurus(text, scale);
        s.path = name + ".dat";
        writeFile(s.path, scaled);
        thesaurusQueries(scaled, s);
      }
      return s;
    }
    Corpus corpus = synodict::bench::makeCorpus(
        synodict::bench::benchmarkOptions(BENCH_LINES * scale, BENCH_PREFIXES));
    if (set == UTF8_SET) corpus = synodict::bench::toUtf8(corpus);
    s.path = name + ".txt";
    writeFile(s.path, corpus.source);
    s.queries[PRESENT] = corpus.present;
    s.queries[ABSENT_WORD] = corpus.absentWord;
    s.queries[ABSENT_PREFIX] = corpus.absentPrefix;
    s.words = distinctWords(corpus.source);
    return s;
  }

  const Dictionary& dictionary(int set, std::size_t scale, bool indexed) {
    Dictionary& d = dictionaries[{set, scale, indexed}];
    if (!d.path.empty()) return d;
    const Source& s = source(set, scale);
    const std::string path = root + "/set" + std::to_string(set) + "-x" + std::to_string(scale) +
                             (indexed ? "-index.dict" : "-plain.dict");
    const SynoDictBuildOptions options = buildOptions(set, indexed);
    SynoDictBuildReport report{};
    report.size = sizeof report;
    const std::uint16_t status = buildSynoDictAPI(s.path.c_str(), path.c_str(), &options, &report);
    if (status != DICT_OK) {
      throw std::runtime_error("build of " + path + ": " + statusTextSynoDictAPI(status) + " " +
                               report.message);
    }
    d.path = path;
    d.bytes = report.bytes;
    d.indexBytes = report.counts[SYNODICT_COUNT_INDEX_BYTES];
    return d;
  }

  // word -> the answer the handle gives (lookupSynoDictAPI's, byte for
  // byte), for every word of a generated source.
  const std::unordered_map<std::string, std::string>& answers(int set, std::size_t scale) {
    auto& map = answerMaps[{set, scale}];
    if (!map.empty()) return map;
    const Source& s = source(set, scale);
    SynoDict* dict = nullptr;
    if (openSynoDictAPI(dictionary(set, scale, false).path.c_str(), &dict) != DICT_OK) {
      throw std::runtime_error("open for the answers failed");
    }
    std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
    map.reserve(s.words.size());
    for (const std::string& word : s.words) {
      std::uint16_t count = 0;
      lookupOpenSynoDictAPI(dict, word.c_str(), &count, result.data());
      map.emplace(word, result.data());
    }
    closeSynoDictAPI(dict);
    return map;
  }

  // The same answers as a constant database.
  const std::string& cdbPath(int set, std::size_t scale) {
    std::string& path = cdbPaths[{set, scale}];
    if (!path.empty()) return path;
    const auto& map = answers(set, scale);
    const std::string name =
        root + "/set" + std::to_string(set) + "-x" + std::to_string(scale) + ".cdb";
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    struct cdb_make maker;
    if (fd < 0 || cdb_make_start(&maker, fd) != 0) throw std::runtime_error("cdb_make_start");
    for (const auto& [word, answer] : map) {
      if (cdb_make_add(&maker, word.data(), static_cast<unsigned>(word.size()), answer.data(),
                       static_cast<unsigned>(answer.size())) != 0) {
        throw std::runtime_error("cdb_make_add");
      }
    }
    if (cdb_make_finish(&maker) != 0) throw std::runtime_error("cdb_make_finish");
    ::close(fd);
    path = name;
    return path;
  }

  const std::string& directory() const { return root; }

 private:
  synodict::bench::ScratchDirectory scratch;
  const std::string root;
  std::map<std::pair<int, std::size_t>, Source> sources;
  std::map<std::tuple<int, std::size_t, bool>, Dictionary> dictionaries;
  std::map<std::pair<int, std::size_t>, std::unordered_map<std::string, std::string>> answerMaps;
  std::map<std::pair<int, std::size_t>, std::string> cdbPaths;
};

IndexCorpora& corpora() {
  static IndexCorpora instance;
  return instance;
}

// Runs `make`, turning what it throws (a thesaurus that is not installed,
// a failed build) into the benchmark's error; false then.
template <typename Make>
bool prepared(benchmark::State& state, Make&& make) {
  try {
    make();
    return true;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return false;
  }
}

void reportDictionary(benchmark::State& state, const Dictionary& d) {
  state.counters["dict_bytes"] = static_cast<double>(d.bytes);
  state.counters["index_bytes"] = static_cast<double>(d.indexBytes);
}

// ---------------------------------------------------------------------------
// Opening: a handle, and the floor of reading the file whole into memory
// of the process's own (open, fstat, an allocation of its size, pread,
// close), which is what a copy of the file costs at the least.

void BM_IndexOpen(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const auto scale = static_cast<std::size_t>(state.range(1));
  const bool indexed = state.range(2) != 0;
  const Dictionary* d = nullptr;
  if (!prepared(state, [&] { d = &corpora().dictionary(set, scale, indexed); })) return;
  SynoDictOpenOptions options{};
  options.size = sizeof options;
  options.flags = state.range(3) != 0 ? SYNODICT_OPEN_COPY : 0u;
  for (auto _ : state) {
    SynoDict* dict = nullptr;
    if (openWithOptionsSynoDictAPI(d->path.c_str(), &options, &dict) != DICT_OK) {
      state.SkipWithError("open failed");
      break;
    }
    closeSynoDictAPI(dict);
  }
  reportDictionary(state, *d);
}

void BM_IndexOpenFloor(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const auto scale = static_cast<std::size_t>(state.range(1));
  const bool indexed = state.range(2) != 0;
  const Dictionary* d = nullptr;
  if (!prepared(state, [&] { d = &corpora().dictionary(set, scale, indexed); })) return;
  for (auto _ : state) {
    const int fd = ::open(d->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      state.SkipWithError("cannot open the dictionary");
      break;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd, bytes.get() + got, size - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(bytes.get());
    if (got != size) {
      state.SkipWithError("short read");
      break;
    }
  }
  reportDictionary(state, *d);
}

// Every set at both scales, with the index and without; a copying open
// (SYNODICT_OPEN_COPY) only where there is an index to copy.
void openArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"set", "scale", "index", "copy"});
  for (const int set : {GBK_SET, UTF8_SET, MYTHES_SET}) {
    for (const int scale : {1, largeScale()}) {
      b->Args({set, scale, 0, 0});
      b->Args({set, scale, 1, 0});
      b->Args({set, scale, 1, 1});
    }
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
void floorArguments(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{GBK_SET, UTF8_SET, MYTHES_SET}, {1, largeScale()}, {0, 1}})
      ->ArgNames({"set", "scale", "index"})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}
BENCHMARK(BM_IndexOpen)->Apply(openArguments);
BENCHMARK(BM_IndexOpenFloor)->Apply(floorArguments);

// ---------------------------------------------------------------------------
// Lookups of 1,000 words of a kind, in turn: a handle (answered from the
// mapped index, or without one from the answers worked out at open), the
// constant database kept open (cdb_find, then cdb_read of the answer), and
// std::unordered_map (find, then a copy of the answer with its NUL, as the
// handle writes it).

void checkEntries(benchmark::State& state, int kind, std::size_t entries) {
  state.counters["entries"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kAvgIterations);
  if ((kind == PRESENT) != (entries > static_cast<std::size_t>(state.iterations()))) {
    state.SkipWithError("answers do not match the kind of query");
  }
}

void BM_IndexLookup(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const auto scale = static_cast<std::size_t>(state.range(1));
  const bool indexed = state.range(2) != 0;
  const int kind = static_cast<int>(state.range(3));
  const Dictionary* d = nullptr;
  const Source* s = nullptr;
  if (!prepared(state, [&] {
        d = &corpora().dictionary(set, scale, indexed);
        s = &corpora().source(set, scale);
      })) {
    return;
  }
  SynoDict* dict = nullptr;
  if (openSynoDictAPI(d->path.c_str(), &dict) != DICT_OK) {
    state.SkipWithError("open failed");
    return;
  }
  const std::vector<std::string>& words = s->queries[kind];
  std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
  std::size_t i = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    std::uint16_t count = 0;
    lookupOpenSynoDictAPI(dict, words[i].c_str(), &count, result.data());
    benchmark::DoNotOptimize(result.data());
    entries += count;
    if (++i == words.size()) i = 0;
  }
  closeSynoDictAPI(dict);
  checkEntries(state, kind, entries);
}

void BM_IndexCdbLookup(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const auto scale = static_cast<std::size_t>(state.range(1));
  const int kind = static_cast<int>(state.range(2));
  const std::string* path = nullptr;
  const Source* s = nullptr;
  if (!prepared(state, [&] {
        path = &corpora().cdbPath(set, scale);
        s = &corpora().source(set, scale);
      })) {
    return;
  }
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  struct cdb db;
  if (fd < 0 || cdb_init(&db, fd) != 0) {
    state.SkipWithError("cannot open the constant database");
    if (fd >= 0) ::close(fd);
    return;
  }
  const std::vector<std::string>& words = s->queries[kind];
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

void BM_IndexMapLookup(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const auto scale = static_cast<std::size_t>(state.range(1));
  const int kind = static_cast<int>(state.range(2));
  const std::unordered_map<std::string, std::string>* map = nullptr;
  const Source* s = nullptr;
  if (!prepared(state, [&] {
        map = &corpora().answers(set, scale);
        s = &corpora().source(set, scale);
      })) {
    return;
  }
  const std::vector<std::string>& words = s->queries[kind];
  std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
  std::size_t i = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    std::size_t count = 1;
    const auto found = map->find(words[i]);
    if (found != map->end()) {
      std::memcpy(result.data(), found->second.c_str(), found->second.size() + 1);
      benchmark::DoNotOptimize(result.data());
      count = 2;
    }
    entries += count;
    if (++i == words.size()) i = 0;
  }
  checkEntries(state, kind, entries);
}

void handleLookupArguments(benchmark::internal::Benchmark* b) {
  b->ArgsProduct(
       {{GBK_SET, UTF8_SET}, {1, largeScale()}, {0, 1}, {PRESENT, ABSENT_WORD, ABSENT_PREFIX}})
      ->ArgNames({"set", "scale", "index", "kind"})
      ->Unit(benchmark::kNanosecond)
      ->UseRealTime();
}
void peerLookupArguments(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{GBK_SET, UTF8_SET}, {1, largeScale()}, {PRESENT, ABSENT_WORD, ABSENT_PREFIX}})
      ->ArgNames({"set", "scale", "kind"})
      ->Unit(benchmark::kNanosecond)
      ->UseRealTime();
}
BENCHMARK(BM_IndexLookup)->Apply(handleLookupArguments);
BENCHMARK(BM_IndexCdbLookup)->Apply(peerLookupArguments);
BENCHMARK(BM_IndexMapLookup)->Apply(peerLookupArguments);

// ---------------------------------------------------------------------------
// Builds with the index and without, of the sources at one scale, into a
// memory file (buildIntoSynoDictAPI): the work and the writing, without
// the flush and rename an atomic build adds to both alike.

void BM_IndexBuild(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const bool indexed = state.range(1) != 0;
  const Source* s = nullptr;
  if (!prepared(state, [&] { s = &corpora().source(set, 1); })) return;
  const int fd = ::memfd_create("synodict-index-bench", MFD_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("memfd_create failed");
    return;
  }
  const SynoDictBuildOptions options = buildOptions(set, indexed);
  SynoDictBuildReport report{};
  for (auto _ : state) {
    report = SynoDictBuildReport{};
    report.size = sizeof report;
    if (buildIntoSynoDictAPI(s->path.c_str(), fd, &options, &report) != DICT_OK) {
      state.SkipWithError("build failed");
      break;
    }
  }
  ::close(fd);
  state.counters["dict_bytes"] = static_cast<double>(report.bytes);
  state.counters["index_bytes"] = static_cast<double>(report.counts[SYNODICT_COUNT_INDEX_BYTES]);
}
BENCHMARK(BM_IndexBuild)
    ->ArgsProduct({{GBK_SET, UTF8_SET, MYTHES_SET}, {0, 1}})
    ->ArgNames({"set", "index"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// Eight processes hold one dictionary open at once (process_memory.h,
// synodict_hold): each opens it and looks up its 3,000 queries. The counters are KiB a
// process added: `own` (Anonymous + VmPTE; the largest and the mean), and
// the Rss, Pss and shared pages of its mappings of the file (means). mode 0: the default open of a
// file with the index; 1: the same file opened with SYNODICT_OPEN_COPY; 2: the file without the
// index.

void BM_IndexSharedMemory(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  const auto scale = static_cast<std::size_t>(state.range(2));
  const Dictionary* d = nullptr;
  const Source* s = nullptr;
  if (!prepared(state, [&] {
        d = &corpora().dictionary(set, scale, mode != 2);
        s = &corpora().source(set, scale);
      })) {
    return;
  }
  std::vector<std::string> argv = {SYNODICT_HOLD_PROGRAM, d->path,
                                   std::to_string(mode == 1 ? SYNODICT_OPEN_COPY : 0u)};
  for (const auto& kind : s->queries) argv.insert(argv.end(), kind.begin(), kind.end());
  std::vector<synodict::bench::MemoryGrowth> growths;
  for (auto _ : state) growths = synodict::bench::holdAtOnce(MEMORY_PROCESSES, argv);
  const bool ok = growths.size() == MEMORY_PROCESSES &&
                  std::all_of(growths.begin(), growths.end(), [](const auto& g) { return g.ok; });
  if (!ok) {
    state.SkipWithError("a process failed to open, look up or measure");
    return;
  }
  double own = 0, ownMax = 0, rss = 0, pss = 0, shared = 0;
  for (const auto& g : growths) {
    own += static_cast<double>(g.own()) / MEMORY_PROCESSES;
    ownMax = std::max(ownMax, static_cast<double>(g.own()));
    rss += static_cast<double>(g.after.fileRss) / MEMORY_PROCESSES;
    pss += static_cast<double>(g.after.filePss) / MEMORY_PROCESSES;
    shared += static_cast<double>(g.after.fileShared) / MEMORY_PROCESSES;
  }
  state.counters["own_kib_max"] = ownMax;
  state.counters["own_kib"] = own;
  state.counters["file_rss_kib"] = rss;
  state.counters["file_pss_kib"] = pss;
  state.counters["file_shared_kib"] = shared;
  state.counters["processes"] = MEMORY_PROCESSES;
  reportDictionary(state, *d);
}
BENCHMARK(BM_IndexSharedMemory)
    ->ArgsProduct({{GBK_SET, UTF8_SET, MYTHES_SET}, {0, 1, 2}, {1, largeScale()}})
    ->ArgNames({"set", "mode", "scale"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
