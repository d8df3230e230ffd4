// lookup_command.cc: synodict lookup, one answer line per word.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "status_text.h"
#include "synodict.h"
#include "text_codec.h"

namespace synodict {
namespace {

constexpr const char* LOOKUP_HELP =
    "Usage: synodict lookup [--count] [--strict] [--encoding ENC] DICT [WORD...]\n"
    "Look each WORD up in the dictionary DICT and print its synonyms, the\n"
    "word itself among them, as one \"/\"-separated line per word. With no\n"
    "WORD, read the words from standard input, one per line.\n"
    "\n"
    "  --count         put the number of entries and a tab before each answer\n"
    "  --strict        exit with status 1 if some word has no synonyms\n"
    "  --encoding ENC  the dictionary holds ENC (GBK, GB18030, BIG5, CP950,\n"
    "                  ... any name iconv knows): words are converted from the\n"
    "                  terminal's encoding to ENC, answers back again\n"
    "  --help          show this help\n";

struct Lookup {
  std::string dict;
  bool count = false;
  std::unique_ptr<TextCodec> toDict;  // null without --encoding
  std::unique_ptr<TextCodec> fromDict;
  std::string dictEncoding;
  std::string terminal;
  std::vector<char> result;
  bool missedSome = false;
};

// Answers one word; returns EXIT_OK to go on, or the status to stop with.
int answer(Lookup& lookup, const std::string& typed, const std::string& where) {
  std::string word = typed;
  if (lookup.toDict && !lookup.toDict->convert(typed, word)) {
    printError(where + ": \"" + escapeBytes(typed, true) + "\" cannot be converted from " +
               lookup.terminal + " to " + lookup.dictEncoding);
    return EXIT_USAGE;
  }
  if (word.find('\0') != std::string::npos) {
    printError(where + ": a word cannot hold a NUL byte");
    return EXIT_USAGE;
  }
  if (lookup.result.size() < word.size() + 1) lookup.result.resize(word.size() + 1);
  std::uint16_t count = 0;
  const std::uint16_t status =
      lookupSynoDictAPI(lookup.dict.c_str(), word.c_str(), &count, lookup.result.data());
  if (status != DICT_OK) {
    printError(lookup.dict + ": " + describeStatus(status));
    return EXIT_LIBRARY;
  }
  if (count == 0) {
    printError(lookup.dict + ": no such dictionary file");
    return EXIT_LIBRARY;
  }
  if (count == 1) lookup.missedSome = true;
  std::string shown = lookup.result.data();
  if (lookup.fromDict) {
    std::string converted;
    if (!lookup.fromDict->convert(shown, converted)) {
      printError(where + ": the answer \"" + escapeBytes(shown, true) +
                 "\" cannot be converted from " + lookup.dictEncoding + " to " + lookup.terminal);
      return EXIT_USAGE;
    }
    shown = std::move(converted);
  }
  if (lookup.count) std::printf("%u\t", static_cast<unsigned>(count));
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputc('\n', stdout);
  return EXIT_OK;
}

}  // namespace

int runLookup(std::span<char* const> args) {
  static constexpr KnownOption KNOWN_OPTIONS[] = {
      {"--count", false}, {"--strict", false}, {"--encoding", true}, {"--help", false}};
  CommandLine cl;
  const int started = startCommand(args, KNOWN_OPTIONS, "lookup", LOOKUP_HELP, cl);
  if (started != CONTINUE) return started;
  if (cl.operands.empty()) return usageError("lookup", "lookup needs DICT");

  Lookup lookup;
  lookup.dict = cl.operands[0];
  lookup.count = cl.has("--count");
  lookup.result.resize(SYNODICT_RESULT_BUFFER_BYTES);
  if (cl.has("--encoding")) {
    lookup.dictEncoding = cl.options["--encoding"];
    lookup.terminal = terminalEncoding();
    std::string error;
    lookup.toDict = TextCodec::open(lookup.dictEncoding, lookup.terminal, error);
    if (lookup.toDict) {
      lookup.fromDict = TextCodec::open(lookup.terminal, lookup.dictEncoding, error);
    }
    if (!lookup.fromDict) return usageError("lookup", error);
  }

  int status = EXIT_OK;
  if (cl.operands.size() > 1) {
    for (std::size_t i = 1; i < cl.operands.size() && status == EXIT_OK; ++i) {
      status = answer(lookup, cl.operands[i], "word " + std::to_string(i));
    }
  } else {
    // Scripts may hold a pipe open and wait for each answer: flush per line.
    std::string line;
    std::size_t lineNumber = 0;
    int c = 0;
    while (status == EXIT_OK && c != EOF) {
      line.clear();
      while ((c = std::getchar()) != EOF && c != '\n') line += static_cast<char>(c);
      if (c == EOF && line.empty()) break;
      ++lineNumber;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      status = answer(lookup, line, "line " + std::to_string(lineNumber));
      std::fflush(stdout);
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    printError("cannot write the answers");
    return EXIT_LIBRARY;
  }
  if (status != EXIT_OK) return status;
  return cl.has("--strict") && lookup.missedSome ? EXIT_NO_SYNONYMS : EXIT_OK;
}

}  // namespace synodict
