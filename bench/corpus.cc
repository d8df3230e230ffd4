// corpus.cc: makeCorpus and parseCharset.
#include "corpus.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace synodict::bench {
namespace {

// splitmix64: tiny, fast, and fixed by its definition, unlike the standard
// distributions, whose output differs between library implementations.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform enough in [0, n) for n far below 2^64.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }

 private:
  std::uint64_t state;
};

constexpr char ASCII_CHARS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t ASCII_COUNT = sizeof ASCII_CHARS - 1;

// Trail bytes as GBK itself uses them: 0x40-0xFE without 0x7F.
unsigned char gbkTrail(std::size_t i) {
  return static_cast<unsigned char>(i < 0x3F ? 0x40 + i : 0x80 + (i - 0x3F));
}
constexpr std::size_t GBK_LEADS = 0xFE - 0x81 + 1;
constexpr std::size_t GBK_TRAILS = 0x3F + 0x7F;

void appendGbkChar(Random& random, std::string& out) {
  out += static_cast<char>(0x81 + random.below(GBK_LEADS));
  out += static_cast<char>(gbkTrail(random.below(GBK_TRAILS)));
}

void appendAsciiChar(Random& random, std::string& out) {
  out += ASCII_CHARS[random.below(ASCII_COUNT)];
}

std::vector<std::string> prefixPool(Charset charset) {
  std::vector<std::string> pool;
  if (charset != Charset::Gbk) {
    for (char a : std::string(ASCII_CHARS)) {
      for (char b : std::string(ASCII_CHARS)) pool.push_back({a, b});
    }
  }
  if (charset != Charset::Ascii) {
    for (std::size_t lead = 0; lead < GBK_LEADS; ++lead) {
      for (std::size_t trail = 0; trail < GBK_TRAILS; ++trail) {
        pool.push_back({static_cast<char>(0x81 + lead), static_cast<char>(gbkTrail(trail))});
      }
    }
  }
  return pool;
}

// The prefix, then characters up to a length drawn from the options'
// range; the prefix's own characters count towards it.
std::string makeWord(Random& random, const CorpusOptions& options, const std::string& prefix) {
  const std::size_t prefixChars = static_cast<unsigned char>(prefix[0]) >= 0x81 ? 1 : 2;
  const std::size_t chars = random.between(options.minWordChars, options.maxWordChars);
  std::string word = prefix;
  for (std::size_t i = prefixChars; i < chars; ++i) {
    const bool gbk = options.charset == Charset::Gbk ||
                     (options.charset == Charset::Mixed && random.below(2) == 1);
    if (gbk) {
      appendGbkChar(random, word);
    } else {
      appendAsciiChar(random, word);
    }
  }
  return word;
}

void check(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

}  // namespace

namespace {

void appendUtf8(std::uint32_t cp, std::string& out) {
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

std::string gbkToUtf8(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0x81 && i + 1 < text.size()) {
      const auto trail = static_cast<unsigned char>(text[++i]);
      appendUtf8(0x4E00 + (lead - 0x81) * 191u + (trail - 0x40), out);
    } else {
      out += static_cast<char>(lead);
    }
  }
  return out;
}

}  // namespace

Corpus toUtf8(const Corpus& corpus) {
  Corpus out = corpus;
  out.source = gbkToUtf8(corpus.source);
  for (auto* list : {&out.present, &out.absentWord, &out.absentPrefix}) list->clear();
  for (const auto& w : corpus.present) out.present.push_back(gbkToUtf8(w));
  for (const auto& w : corpus.absentWord) out.absentWord.push_back(gbkToUtf8(w));
  // Code points from 0xAC00 on lie past every mapped one (0x4E00 + 126 *
  // 191 at most), and begin with bytes no mapped one does.
  for (std::size_t i = 0; i < corpus.absentPrefix.size(); ++i) {
    std::string w;
    appendUtf8(0xAC00 + static_cast<std::uint32_t>(i % 1024), w);
    out.absentPrefix.push_back(w + gbkToUtf8(corpus.absentPrefix[i]).substr(3));
  }
  return out;
}

CorpusOptions benchmarkOptions(std::size_t lines, std::size_t prefixes) {
  CorpusOptions options;
  options.seed = 1000003 * lines + prefixes;
  options.lines = lines;
  options.prefixes = prefixes;
  options.charset = Charset::Gbk;
  return options;
}

ScratchDirectory::ScratchDirectory(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

Charset parseCharset(const std::string& name) {
  if (name == "ascii") return Charset::Ascii;
  if (name == "gbk") return Charset::Gbk;
  if (name == "mixed") return Charset::Mixed;
  throw std::invalid_argument("charset must be ascii, gbk or mixed");
}

namespace {

constexpr std::size_t LONGEST_LINE = 32767;

// Two letters only: a plain search for a word inside the run then matches
// its first bytes at every other place.
std::string letterRun(Random& random, std::size_t n) {
  std::string run(n, 'a');
  for (char& c : run) c = static_cast<char>('a' + random.below(2));
  return run;
}

void appendLe(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

}  // namespace

std::string longRunSource(std::size_t lines, std::uint64_t seed) {
  Random random(seed);
  std::string source;
  for (std::size_t i = 0; i < lines; ++i) source += letterRun(random, LONGEST_LINE) + "\n";
  return source;
}

std::string wordsAtOneLineFile(std::size_t words) {
  constexpr std::size_t WORD = 100;
  check(words <= 0xFFFF, "more words than one section holds");
  // Header, one index entry, one section of `words` postings, one line.
  const std::size_t section = 2 + 6;
  const std::size_t line = section + 2 + words * (5 + WORD);
  std::string file;
  appendLe(file, 1, 2);
  file += "aa";
  appendLe(file, section, 4);
  appendLe(file, static_cast<std::uint32_t>(words), 2);
  for (std::size_t i = 0; i < words; ++i) {
    const std::string number = std::to_string(i);
    const std::string word = std::string(WORD - number.size(), 'a') + number;
    appendLe(file, WORD, 1);
    appendLe(file, static_cast<std::uint32_t>(line), 4);
    file += word;
  }
  appendLe(file, LONGEST_LINE, 2);
  return file + std::string(LONGEST_LINE, 'a');
}

Corpus makeCorpus(const CorpusOptions& options) {
  // More than 65,535 lines build with SYNODICT_BUILD_EXTENDED_LIMITS: the
  // scaled sources of the open and lookup benchmarks.
  check(options.lines >= 1, "lines must be at least 1");
  check(options.minWordsPerLine >= 1 && options.minWordsPerLine <= options.maxWordsPerLine,
        "words per line: need 1 <= min <= max");
  check(options.minWordChars >= 1 && options.minWordChars <= options.maxWordChars,
        "word characters: need 1 <= min <= max");
  // A double-byte character is two bytes; a longer word would be cut.
  check(options.maxWordChars * 2 <= 100, "words of at most 50 characters");
  check(options.charset == Charset::Gbk || options.minWordChars >= 2,
        "ASCII prefixes are two characters: words need at least two");
  check(options.prefixes >= 1 && options.prefixes <= 6000, "prefixes must be 1 to 6,000");
  check(options.reuse >= 1, "reuse must be at least 1");

  Random random(options.seed);
  std::vector<std::string> pool = prefixPool(options.charset);
  // One prefix stays unused so that absent-prefix queries have one to take.
  check(options.prefixes < pool.size(), "more prefixes than the charset has");
  for (std::size_t i = 0; i < pool.size() - 1; ++i) {
    std::swap(pool[i], pool[i + random.below(pool.size() - i)]);
  }
  const std::size_t prefixCount = options.prefixes;

  std::vector<std::size_t> lineWords(options.lines);
  std::size_t slots = 0;
  for (std::size_t& n : lineWords) {
    n = random.between(options.minWordsPerLine, options.maxWordsPerLine);
    slots += n;
  }
  check(slots >= prefixCount, "fewer words than prefixes");

  // The vocabulary: the first words take every prefix once, the rest draw
  // theirs at random, and no word stands twice in it.
  const std::size_t vocabularySize = std::max(prefixCount, slots / options.reuse);
  std::vector<std::string> vocabulary;
  vocabulary.reserve(vocabularySize);
  std::unordered_set<std::string> known;
  known.reserve(vocabularySize * 2);
  while (vocabulary.size() < vocabularySize) {
    const std::size_t k = vocabulary.size();
    const std::string& prefix = pool[k < prefixCount ? k : random.below(prefixCount)];
    std::string word = makeWord(random, options, prefix);
    if (known.insert(word).second) vocabulary.push_back(std::move(word));
  }

  // Every word once, then draws to fill the slots, in shuffled order.
  std::vector<std::uint32_t> order(slots);
  for (std::size_t i = 0; i < slots; ++i) {
    order[i] = static_cast<std::uint32_t>(i < vocabularySize ? i : random.below(vocabularySize));
  }
  for (std::size_t i = 0; i + 1 < slots; ++i) {
    std::swap(order[i], order[i + random.below(slots - i)]);
  }

  Corpus corpus;
  corpus.prefixCount = prefixCount;
  corpus.wordCount = slots;
  std::size_t at = 0;
  const char* lineEnd = options.crlf ? "\r\n" : "\n";
  corpus.source.reserve(slots * (options.maxWordChars * 2 + 1) + options.lines * 2);
  for (std::size_t n : lineWords) {
    for (std::size_t i = 0; i < n; ++i, ++at) {
      if (i > 0) corpus.source += '/';
      const std::string& word = vocabulary[order[at]];
      corpus.source += word;
      corpus.wordBytes += word.size();
    }
    corpus.source += lineEnd;
  }

  for (std::size_t q = 0; q < options.queriesPerKind; ++q) {
    corpus.present.push_back(vocabulary[random.below(vocabularySize)]);
    for (;;) {
      std::string word = makeWord(random, options, pool[random.below(prefixCount)]);
      if (known.count(word) == 0) {
        corpus.absentWord.push_back(std::move(word));
        break;
      }
    }
    const std::string& unused = pool[prefixCount + random.below(pool.size() - prefixCount)];
    corpus.absentPrefix.push_back(makeWord(random, options, unused));
  }
  return corpus;
}

}  // namespace synodict::bench
