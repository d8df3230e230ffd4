// corpus.h: synthetic synonym sources and query lists for the benchmarks.
//
// Everything follows from the options and the seed, through a generator of
// our own, so a corpus is the same bytes on every machine and compiler.
#ifndef SYNODICT_BENCH_CORPUS_H_
#define SYNODICT_BENCH_CORPUS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace synodict::bench {

enum class Charset { Ascii, Gbk, Mixed };

struct CorpusOptions {
  std::uint64_t seed = 1;
  std::size_t lines = 1000;  // past 65,535, built with extended limits
  std::size_t minWordsPerLine = 4;
  std::size_t maxWordsPerLine = 10;
  // In characters, a double-byte character counting as one. The prefix is
  // one double-byte character or two ASCII ones, so an ASCII word has at
  // least two.
  std::size_t minWordChars = 2;
  std::size_t maxWordChars = 4;
  // Distinct two-byte prefixes, at most 6,000 (3,844 for ASCII: that is
  // every pair of letters and digits).
  std::size_t prefixes = 600;
  // Occurrences per distinct word on average: each word stands in about
  // this many lines, which is what a lookup of a present word reads.
  std::size_t reuse = 2;
  Charset charset = Charset::Gbk;
  bool crlf = false;
  std::size_t queriesPerKind = 1000;
};

struct Corpus {
  std::string source;
  std::size_t wordCount = 0;  // occurrences, i.e. postings
  std::size_t wordBytes = 0;  // their bytes
  std::size_t prefixCount = 0;
  std::vector<std::string> present;       // words in the source
  std::vector<std::string> absentWord;    // not in it, prefix present
  std::vector<std::string> absentPrefix;  // prefix not in it

  // Bytes of every posting of the built dictionary (length, line offset and
  // word), without the section counts.
  std::size_t postingBytes() const { return 5 * wordCount + wordBytes; }
};

// The options of the benchmarks' GBK corpus of `lines` lines and
// `prefixes` prefixes: every benchmark file that needs that size makes the
// same text from them.
CorpusOptions benchmarkOptions(std::size_t lines, std::size_t prefixes);

// A private directory under TMPDIR, removed with what it holds.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& name);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return root; }

 private:
  std::string root;
};

// Builds the corpus. Throws std::invalid_argument for options that cannot
// be met (more prefixes than the charset has, or than the source has words).
Corpus makeCorpus(const CorpusOptions& options);

Charset parseCharset(const std::string& name);  // ascii, gbk or mixed

// The same corpus in UTF-8: each double-byte character becomes one
// three-byte character of its own (code point 0x4E00 plus its index), so
// words, lines and answers correspond one to one. Two-byte prefixes are
// far fewer in UTF-8; the absent-prefix queries begin with a character no
// word of the source starts with.
Corpus toUtf8(const Corpus& corpus);

// Dictionaries of the longest lines, which the open must take in time
// proportional to their size. A source of `lines` lines, each one run of
// 32,767 letters, which a build cuts into distinct words:
std::string longRunSource(std::size_t lines, std::uint64_t seed);
// and a file no build writes, which the open's walk lets through: `words`
// distinct 100-byte words, "aa...a" and a number, every posting pointing
// at the file's one line, 32,767 "a"s.
std::string wordsAtOneLineFile(std::size_t words);

}  // namespace synodict::bench

#endif  // SYNODICT_BENCH_CORPUS_H_
