// source_bench.cc: what converting a source costs. The same groups as a
// Latin-1 text built with sourceEncoding "ISO-8859-1" (and, through iconv,
// as CP1252, which reads these bytes alike) against the same text already
// in UTF-8, all through buildSynoDictAPI in place into the same dictionary
// bytes.
//
// Wall-clock time, as in synodict_bench.cc, whose main() runs these too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <string>

#include "corpus.h"
#include "io/fdio.h"
#include "synodict_ext.h"

namespace {

constexpr std::size_t LINES = 65535;

// Latin-1 letters beyond ASCII that French, German and Spanish words hold.
constexpr unsigned char ACCENTED[] = {0xE0, 0xE2, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB,
                                      0xEE, 0xEF, 0xF1, 0xF4, 0xF6, 0xFB, 0xFC};

struct Texts {
  synodict::bench::ScratchDirectory scratch{"synodict-source-bench"};
  std::string latin1Path, utf8Path, dictPath;
  std::size_t bytes = 0;

  Texts() {
    std::mt19937 random(7);
    std::string latin1, utf8;
    for (std::size_t line = 0; line < LINES; ++line) {
      const std::size_t words = 2 + random() % 6;
      for (std::size_t w = 0; w < words; ++w) {
        if (w > 0) {
          latin1 += '/';
          utf8 += '/';
        }
        const std::size_t letters = 3 + random() % 8;
        for (std::size_t i = 0; i < letters; ++i) {
          // About one letter in six beyond ASCII, as in a French thesaurus.
          if (random() % 6 == 0) {
            const unsigned char c = ACCENTED[random() % sizeof ACCENTED];
            latin1 += static_cast<char>(c);
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
          } else {
            const char c = static_cast<char>('a' + random() % 26);
            latin1 += c;
            utf8 += c;
          }
        }
      }
      latin1 += '\n';
      utf8 += '\n';
    }
    latin1Path = scratch.path() + "/latin1.txt";
    utf8Path = scratch.path() + "/utf8.txt";
    dictPath = scratch.path() + "/d.dict";
    write(latin1Path, latin1);
    write(utf8Path, utf8);
    bytes = latin1.size();
  }

  static void write(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !synodict::writeAll(fd, bytes.data(), bytes.size(), 0)) {
      throw std::runtime_error("cannot write " + path);
    }
    ::close(fd);
  }
};

Texts& texts() {
  static Texts instance;
  return instance;
}

// range(0): 0 the UTF-8 text as it is, 1 the Latin-1 text converted, 2
// the same bytes read as CP1252, which only iconv converts.
void BM_SourceBuild(benchmark::State& state) {
  const Texts& t = texts();
  const bool convert = state.range(0) != 0;
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  options.flags = SYNODICT_BUILD_IN_PLACE | SYNODICT_BUILD_EXTENDED_LIMITS;
  options.encoding = SYNODICT_UTF8;
  options.encodingName = "UTF-8";
  if (convert) options.sourceEncoding = state.range(0) == 1 ? "ISO-8859-1" : "CP1252";
  const std::string& source = convert ? t.latin1Path : t.utf8Path;
  for (auto _ : state) {
    if (buildSynoDictAPI(source.c_str(), t.dictPath.c_str(), &options, nullptr) != DICT_OK) {
      state.SkipWithError("build failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(t.bytes));
}
BENCHMARK(BM_SourceBuild)->ArgName("latin1")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
