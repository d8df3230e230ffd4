// formats_bench.cc: a build from the MyThes format against a build of the
// same groups already in line format.
//
// The thesaurus is th_en_US_v2.dat (Debian's mythes-en-us; another file
// through SYNODICT_MYTHES_FILE), or where it is missing a generated one of
// the same shape. BM_FormatsConvertMythes is the conversion alone;
// BM_FormatsBuildConverted builds its output in memory (prepare and write,
// with the trailer and extended limits). The English thesaurus's phrases,
// hyphens and apostrophes are no word bytes under today's UTF-8 rules, so
// the build takes its output with each of those bytes replaced by a
// letter: the same groups, words and bytes. A build from MyThes costs the
// two together. BM_FormatsBuildCallConverted is the whole build call on
// that text as a file (read, build, write, flush, rename), the figure a
// user of the tool sees.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus.h"
#include "dict/builder.h"
#include "source/formats.h"
#include "synodict_ext.h"

namespace {

bool readFile(const char* path, std::string& bytes) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ok = got == bytes.size();
  }
  ::close(fd);
  return ok;
}

struct Thesaurus {
  std::string text;       // UTF-8
  std::string converted;  // its line format, every byte a word byte
  bool generated = false;
};

const Thesaurus& thesaurus() {
  static const Thesaurus t = [] {
    Thesaurus r;
    const char* path = std::getenv("SYNODICT_MYTHES_FILE");
    if (path == nullptr) path = "/usr/share/mythes/th_en_US_v2.dat";
    if (!readFile(path, r.text) || synodict::mythesDeclaredEncoding(r.text) != "UTF-8") {
      r.text = synodict::bench::generatedThesaurus(20000);
      r.generated = true;
    }
    synodict::FormatOutput out;
    synodict::convertMythes(r.text, out);
    r.converted = std::move(out.text);
    for (char& c : r.converted) {
      const auto b = static_cast<unsigned char>(c);
      const bool kept = b >= 0x80 || c == '/' || c == '\n' || (c >= '0' && c <= '9') ||
                        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!kept) c = 'x';
    }
    return r;
  }();
  return t;
}

void BM_FormatsConvertMythes(benchmark::State& state) {
  const Thesaurus& t = thesaurus();
  synodict::FormatOutput out;
  for (auto _ : state) {
    synodict::convertMythes(t.text, out);
    benchmark::DoNotOptimize(out.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(t.text.size()));
  state.counters["source_bytes"] = static_cast<double>(t.text.size());
  state.counters["groups"] = static_cast<double>(out.counts.groups);
  state.counters["generated"] = t.generated ? 1 : 0;
}

void BM_FormatsBuildConverted(benchmark::State& state) {
  const Thesaurus& t = thesaurus();
  synodict::BuildRules rules;
  rules.bytes = synodict::ByteRules::UTF8;
  rules.extendedLimits = true;
  rules.trailer = true;
  rules.encodingName = "UTF-8";
  std::vector<unsigned char> file;
  const auto* text = reinterpret_cast<const unsigned char*>(t.converted.c_str());
  for (auto _ : state) {
    synodict::DictionaryPlan plan;
    std::uint32_t lines = 0;
    if (synodict::prepareDictionary(text, t.converted.size(), rules, plan, nullptr, &lines) !=
        DICT_OK) {
      state.SkipWithError("the converted text does not build");
      break;
    }
    file.clear();
    file.reserve(plan.stats.bytes);
    synodict::VectorSink sink(file);
    if (synodict::writeDictionary(plan, sink) != DICT_OK) {
      state.SkipWithError("write failed");
      break;
    }
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(t.converted.size()));
  state.counters["line_bytes"] = static_cast<double>(t.converted.size());
  state.counters["dict_bytes"] = static_cast<double>(file.size());
}

void BM_FormatsBuildCallConverted(benchmark::State& state) {
  const Thesaurus& t = thesaurus();
  const synodict::bench::ScratchDirectory scratch("synodict-formats-bench");
  const std::string source = scratch.path() + "/converted.txt";
  const std::string dict = scratch.path() + "/converted.dict";
  const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && ::write(fd, t.converted.data(), t.converted.size()) ==
                                      static_cast<ssize_t>(t.converted.size());
  if (fd >= 0) ::close(fd);
  if (!written) {
    state.SkipWithError("cannot write the converted text");
    return;
  }
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  options.encoding = SYNODICT_UTF8;
  options.flags = SYNODICT_BUILD_EXTENDED_LIMITS;
  options.encodingName = "UTF-8";
  for (auto _ : state) {
    if (buildSynoDictAPI(source.c_str(), dict.c_str(), &options, nullptr) != DICT_OK) {
      state.SkipWithError("build failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(t.converted.size()));
}

BENCHMARK(BM_FormatsConvertMythes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatsBuildConverted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatsBuildCallConverted)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
