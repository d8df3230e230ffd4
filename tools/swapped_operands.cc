// swapped_operands.cc: what a dictionary is, to the tool, is what the
// companion opens; the hint repeats the command line as typed, options
// and all, with only the operands moved.
#include "swapped_operands.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "synodict.h"
#include "synodict_ext.h"

namespace synodict {
namespace {

// A file the companion's open takes, asked of the check call, which checks
// as much and writes nothing to stderr: a refusal is the answer a probe
// expects, not the command's failure. Only a regular file is read.
bool isDictionary(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  SynoDictCheckOptions options{};
  options.size = sizeof options;
  options.flags = SYNODICT_CHECK_AS_OPEN;
  return checkSynoDictAPI(path.c_str(), &options, nullptr) == DICT_OK;
}

bool namesNothing(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// `arg` as a POSIX shell reads it back: as it is when nothing in it is
// special to the shell, else in single quotes.
std::string shellWord(const std::string& arg) {
  bool plain = !arg.empty();
  for (const char c : arg) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      u >= 0x80 || std::string_view("_@%+=:,./-").find(c) != std::string::npos;
    plain = plain && safe;
  }
  if (plain) return arg;
  std::string quoted = "'";
  for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// "did you mean `synodict COMMAND ...`?" with the operands in `order`.
void printSuggestion(const char* command, std::span<char* const> args, const CommandLine& cl,
                     const std::vector<std::size_t>& order) {
  std::vector<std::string> words(args.begin(), args.end());
  for (std::size_t i = 0; i < order.size(); ++i) {
    words[cl.operandArgs[i]] = cl.operands[order[i]];
  }
  std::string line = std::string("synodict ") + command;
  for (const std::string& word : words) line += " " + shellWord(word);
  printError("hint: did you mean `" + line + "`?");
}

}  // namespace

void hintSwappedLookup(std::span<char* const> args, const CommandLine& cl) {
  for (std::size_t i = 1; i < cl.operands.size(); ++i) {
    if (!isDictionary(cl.operands[i])) continue;
    std::vector<std::size_t> order{i};
    for (std::size_t k = 0; k < cl.operands.size(); ++k) {
      if (k != i) order.push_back(k);
    }
    printSuggestion("lookup", args, cl, order);
    return;
  }
}

void hintSwappedBuild(std::span<char* const> args, const CommandLine& cl) {
  if (cl.operands.size() != 2) return;
  const std::string& source = cl.operands[0];
  const std::string& dict = cl.operands[1];
  if (source == "-" || dict == "-") return;
  const bool sourceIsDictionary = isDictionary(source);
  if (!sourceIsDictionary && !namesNothing(source)) return;
  if (isRegularFile(dict) && !isDictionary(dict)) {
    printSuggestion("build", args, cl, {1, 0});
  } else if (sourceIsDictionary) {
    printError("hint: " + source +
               " is a dictionary, not a synonym source ('synodict dump --lines " +
               shellWord(source) + "' prints its lines as one)");
  }
}

}  // namespace synodict
