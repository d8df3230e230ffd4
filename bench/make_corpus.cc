// make_corpus.cc: writes a synthetic source and its query list to files, for
// runs outside the benchmark binary (the tool, strace, callgrind).
//
//   synodict_make_corpus [options] SOURCE [QUERIES]
//     --seed N  --lines N  --prefixes N  --words MIN-MAX  --chars MIN-MAX
//     --reuse N  --charset ascii|gbk|mixed  --crlf  --queries N
//
// QUERIES gets one query a line: "present", "absent-word" or
// "absent-prefix", a tab, the word.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "corpus.h"

namespace {

using synodict::bench::Corpus;
using synodict::bench::CorpusOptions;

// std::stoull stops at the first character it can't use and reports how many it consumed, so
// comparing that with the length rejects "12x" (2 of 3 consumed). Empty or out-of-range text makes
// std::stoull throw by itself.
std::size_t number(const std::string& text) {
  std::size_t used = 0;
  const unsigned long long value = std::stoull(text, &used);
  if (used != text.size()) throw std::invalid_argument("not a number: " + text);
  return static_cast<std::size_t>(value);
}

// "3-8" sets low to 3 and high to 8. Without a dash, substr takes the whole text, so "5" sets both
// to 5. "3-" throws, because the part after the dash is empty.
void range(const std::string& text, std::size_t& low, std::size_t& high) {
  const std::size_t dash = text.find('-');
  low = number(text.substr(0, dash));
  high = dash == std::string::npos ? low : number(text.substr(dash + 1));
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Writes are buffered, so a full disk may show only at the flush. A failed open is caught here
  // too, since the stream stays in its failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

int run(int argc, char** argv) {
  CorpusOptions options;
  std::string paths[2];
  int pathCount = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the option and moves i, captured by reference, onto it, so the
    // loop's own ++i then steps past the value. Call it once per option.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--seed") {
      options.seed = number(value());
    } else if (arg == "--lines") {
      options.lines = number(value());
    } else if (arg == "--prefixes") {
      options.prefixes = number(value());
    } else if (arg == "--words") {
      range(value(), options.minWordsPerLine, options.maxWordsPerLine);
    } else if (arg == "--chars") {
      range(value(), options.minWordChars, options.maxWordChars);
    } else if (arg == "--reuse") {
      options.reuse = number(value());
    } else if (arg == "--charset") {
      options.charset = synodict::bench::parseCharset(value());
    } else if (arg == "--crlf") {
      options.crlf = true;
    } else if (arg == "--queries") {
      // Anything starting with '-' that matched no option above falls through to the error, as
      // does a third path.
      options.queriesPerKind = number(value());
    } else if (!arg.empty() && arg[0] != '-' && pathCount < 2) {
      paths[pathCount++] = arg;
    } else {
      throw std::invalid_argument("unknown argument " + arg);
    }
  }
  if (pathCount == 0)
    throw std::invalid_argument("usage: synodict_make_corpus [options] SOURCE [QUERIES]");

  const Corpus corpus = synodict::bench::makeCorpus(options);
  writeFile(paths[0], corpus.source);
  if (pathCount == 2) {
    std::string queries;
    const auto add = [&](const char* kind, const std::vector<std::string>& words) {
      // The std::string around kind makes each + a concatenation; a bare const char* plus '\t'
      // would be pointer arithmetic.
      for (const std::string& word : words) queries += std::string(kind) + '\t' + word + '\n';
    };
    add("present", corpus.present);
    add("absent-word", corpus.absentWord);
    add("absent-prefix", corpus.absentPrefix);
    writeFile(paths[1], queries);
  }
  // The line count is the one requested; the other figures come from the generated corpus.
  std::printf("%zu bytes, %zu lines, %zu words, %zu prefixes\n", corpus.source.size(),
              options.lines, corpus.wordCount, corpus.prefixCount);
  return 0;
}

}  // namespace

// Bad arguments and failed writes arrive here as exceptions and end in status 2.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "synodict_make_corpus: %s\n", e.what());
    return 2;
  }
}
