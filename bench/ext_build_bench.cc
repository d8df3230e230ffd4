// ext_build_bench.cc: the companion's builds on the 65,535-line source,
// against createSynoDictAPI on the same text: prepareDictionary and
// writeDictionary in place with the trailer (the work of buildSynoDictAPI
// in place), the same content as UTF-8, the build call itself in place and
// atomic (its fsync and rename), and what a per-call lookup costs in the
// UTF-8 dictionary's fewer, longer sections.
//
// Wall-clock time throughout, as in synodict_bench.cc, whose main() runs
// these too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.h"
#include "dict/builder.h"
#include "ext/fold.h"
#include "io/fd_sink.h"
#include "io/fdio.h"
#include "synodict.h"
#include "synodict_ext.h"

namespace {

constexpr std::size_t LINES = 65535;

void writeFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || !synodict::writeAll(fd, bytes.data(), bytes.size(), 0)) {
    throw std::runtime_error("cannot write " + path);
  }
  ::close(fd);
}

struct Source {
  std::string path;                  // the source text
  std::string dictPath;              // where each run builds
  std::vector<std::string> present;  // words of the source, for lookups
  std::size_t sourceBytes = 0;
};

// The text of synodict_bench.cc's 65,535-line sources, double-byte and as
// UTF-8, written once into a private directory.
class Sources {
 public:
  Sources() : scratch("synodict-ext-bench"), root(scratch.path()) {}

  const Source& get(std::size_t prefixes, bool utf8) {
    Source& s = sources[{prefixes, utf8}];
    if (!s.path.empty()) return s;
    // The same text as synodict_bench.cc's source of this size.
    synodict::bench::Corpus corpus =
        synodict::bench::makeCorpus(synodict::bench::benchmarkOptions(LINES, prefixes));
    if (utf8) corpus = synodict::bench::toUtf8(corpus);
    const std::string name =
        root + "/" + std::to_string(prefixes) + (utf8 ? "-utf8" : "-double-byte");
    s.path = name + ".txt";
    s.dictPath = name + ".dict";
    s.sourceBytes = corpus.source.size();
    s.present = std::move(corpus.present);
    writeFile(s.path, corpus.source);
    return s;
  }

 private:
  synodict::bench::ScratchDirectory scratch;
  const std::string root;
  std::map<std::pair<std::size_t, bool>, Source> sources;
};

Sources& sources() {
  static Sources instance;
  return instance;
}

void report(benchmark::State& state, const Source& s) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(s.sourceBytes));
  state.counters["source_bytes"] = static_cast<double>(s.sourceBytes);
}

// The baseline: createSynoDictAPI on the double-byte text.
void BM_ExtCreate(benchmark::State& state) {
  const Source& s = sources().get(static_cast<std::size_t>(state.range(0)), false);
  for (auto _ : state) {
    std::uint16_t lines = 0;
    if (createSynoDictAPI(s.path.c_str(), s.dictPath.c_str(), &lines) != DICT_OK) {
      state.SkipWithError("build failed");
      break;
    }
  }
  report(state, s);
}

// Read the source whole, prepare, replace the file by a fresh one and write
// it with the trailer: what buildSynoDictAPI does in place, without the
// call's option checks. range(1): 0 double-byte, 1 the same text as UTF-8,
// 2 that UTF-8 text under the phrase rules, 3 phrases folded.
void BM_ExtPrepareWrite(benchmark::State& state) {
  const std::int64_t variant = state.range(1);
  const bool utf8 = variant >= 1;
  const Source& s = sources().get(static_cast<std::size_t>(state.range(0)), utf8);
  synodict::BuildRules rules;
  rules.bytes = variant >= 2   ? synodict::ByteRules::UTF8_PHRASES
                : variant == 1 ? synodict::ByteRules::UTF8
                               : synodict::ByteRules::DOUBLE_BYTE;
  rules.trailer = true;
  rules.encodingName = utf8 ? "UTF-8" : "GBK";
  const synodict::Utf8procFolder folder;
  if (variant == 3) {
    rules.folded = true;
    rules.folder = &folder;
    synodict::foldingUnicodeVersion(rules.unicodeVersion);
  }
  std::uint32_t prefixes = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const int in = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0) {
      state.SkipWithError("cannot open the source");
      break;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    std::vector<unsigned char> text(size + 1);
    const std::size_t got = synodict::readAt(in, text.data(), size, 0);
    ::close(in);
    text[size] = '\0';
    synodict::DictionaryPlan plan;
    std::uint32_t lines = 0;
    if (got != size ||
        synodict::prepareDictionary(text.data(), size, rules, plan, nullptr, &lines) != DICT_OK) {
      state.SkipWithError("prepare failed");
      break;
    }
    ::unlink(s.dictPath.c_str());
    const int out = ::open(s.dictPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0 || synodict::writeDictionary(plan, out) != DICT_OK) {
      state.SkipWithError("write failed");
      if (out >= 0) ::close(out);
      break;
    }
    ::close(out);
    prefixes = plan.stats.prefixes;
    bytes = plan.stats.bytes;
  }
  report(state, s);
  state.counters["prefixes"] = prefixes;
  state.counters["dict_bytes"] = static_cast<double>(bytes);
}

// buildSynoDictAPI itself. range(1): 0 in place, 1 atomic (an unnamed
// file, fsync, rename), 2 in place as UTF-8.
void BM_ExtBuildCall(benchmark::State& state) {
  const std::int64_t mode = state.range(1);
  const Source& s = sources().get(static_cast<std::size_t>(state.range(0)), mode == 2);
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  options.encoding = mode == 2 ? SYNODICT_UTF8 : SYNODICT_DOUBLE_BYTE;
  options.flags = mode == 1 ? 0 : SYNODICT_BUILD_IN_PLACE;
  for (auto _ : state) {
    if (buildSynoDictAPI(s.path.c_str(), s.dictPath.c_str(), &options, nullptr) != DICT_OK) {
      state.SkipWithError("build failed");
      break;
    }
  }
  report(state, s);
}

// A per-call lookup of words that are there, in the double-byte dictionary
// (range(1) 0) and in the UTF-8 one (1).
void BM_ExtLookup(benchmark::State& state) {
  const bool utf8 = state.range(1) == 1;
  const Source& s = sources().get(static_cast<std::size_t>(state.range(0)), utf8);
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  options.encoding = utf8 ? SYNODICT_UTF8 : SYNODICT_DOUBLE_BYTE;
  options.flags = SYNODICT_BUILD_IN_PLACE;
  SynoDictBuildReport built{};
  built.size = sizeof built;
  const std::string dictPath = s.dictPath + ".lookup";
  if (buildSynoDictAPI(s.path.c_str(), dictPath.c_str(), &options, &built) != DICT_OK) {
    state.SkipWithError("build failed");
    return;
  }
  std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
  std::size_t i = 0;
  for (auto _ : state) {
    std::uint16_t count = 0;
    lookupSynoDictAPI(dictPath.c_str(), s.present[i].c_str(), &count, result.data());
    benchmark::DoNotOptimize(count);
    if (++i == s.present.size()) i = 0;
  }
  state.counters["prefixes"] = built.prefixes;
  state.counters["postings_per_prefix"] =
      static_cast<double>(built.postings) / static_cast<double>(built.prefixes);
}

void sizes(benchmark::internal::Benchmark* b, std::initializer_list<std::int64_t> variants) {
  b->ArgNames({"prefixes", "variant"});
  for (std::int64_t prefixes : {60, 600, 6000}) {
    for (std::int64_t variant : variants) b->Args({prefixes, variant});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ExtCreate)
    ->ArgName("prefixes")
    ->Arg(60)
    ->Arg(600)
    ->Arg(6000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ExtPrepareWrite)->Apply([](auto* b) { sizes(b, {0, 1, 2, 3}); });

// A handle's lookup of ASCII words that are there, in a phrase-rule
// dictionary of ASCII lines built without folding (range(0) 0) and with it
// (1): the folding of an ASCII query is a pass over its bytes. range(1):
// the words asked in turn, all 60,000 (the table's reads miss the cache)
// or 64 of them (the table's lines stay in it, and the cost of the
// folding itself shows).
void BM_HandleLookupFolding(benchmark::State& state) {
  const bool fold = state.range(0) == 1;
  const auto asked = static_cast<std::size_t>(state.range(1));
  static synodict::bench::ScratchDirectory scratch("synodict-fold-bench");
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    for (std::size_t i = 0; i < 60000; ++i) w.push_back("word" + std::to_string(i * 7919 % 99991));
    return w;
  }();
  const std::string source = scratch.path() + "/ascii.txt";
  const std::string dictPath = scratch.path() + (fold ? "/folded.dict" : "/plain.dict");
  std::string text;
  for (std::size_t i = 0; i + 2 < words.size(); i += 3) {
    text += words[i] + "/" + words[i + 1] + " phrase/" + words[i + 2] + "\n";
  }
  writeFile(source, text);
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  options.encoding = SYNODICT_UTF8_PHRASES;
  options.flags = SYNODICT_BUILD_EXTENDED_LIMITS | (fold ? SYNODICT_BUILD_FOLD : 0);
  SynoDict* dict = nullptr;
  if (buildSynoDictAPI(source.c_str(), dictPath.c_str(), &options, nullptr) != DICT_OK ||
      openSynoDictAPI(dictPath.c_str(), &dict) != DICT_OK) {
    state.SkipWithError("build or open failed");
    return;
  }
  std::vector<char> result(SYNODICT_RESULT_BUFFER_BYTES);
  std::size_t i = 0;
  std::uint64_t entries = 0;
  for (auto _ : state) {
    std::uint16_t count = 0;
    lookupOpenSynoDictAPI(dict, words[i].c_str(), &count, result.data());
    benchmark::DoNotOptimize(result.data());
    entries += count;
    if (++i == asked) i = 0;
  }
  closeSynoDictAPI(dict);
  if (entries < static_cast<std::uint64_t>(state.iterations()) * 2) {
    state.SkipWithError("a word was not found");
  }
}
BENCHMARK(BM_HandleLookupFolding)
    ->ArgNames({"fold", "words"})
    ->Args({0, 60000})
    ->Args({1, 60000})
    ->Args({0, 64})
    ->Args({1, 64})
    ->Unit(benchmark::kNanosecond)
    ->UseRealTime();
BENCHMARK(BM_ExtBuildCall)->Apply([](auto* b) { sizes(b, {0, 1, 2}); });
BENCHMARK(BM_ExtLookup)->Apply([](auto* b) {
  sizes(b, {0, 1});
  b->Unit(benchmark::kMicrosecond);
});

}  // namespace
