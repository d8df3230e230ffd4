// main.cc: the synodict command-line tool, a client of the public C APIs.
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "cli.h"
#include "synodict.h"

namespace {

constexpr const char* MAIN_HELP =
    "Usage: synodict COMMAND [OPTION...] ARG...\n"
    "Build, query and inspect synonym dictionaries.\n"
    "\n"
    "Commands:\n"
    "  build SOURCE DICT         compile a synonym source into a dictionary\n"
    "  lookup DICT [WORD...]     print the synonyms of each word (or of each\n"
    "                            line of standard input)\n"
    "  check DICT                verify a dictionary file\n"
    "  dump DICT                 list a dictionary file's index, sections and\n"
    "                            lines\n"
    "  reindex DICT              give a dictionary a fresh stored answer index\n"
    "                            (--no-index: take it away)\n"
    "\n"
    "  --help                    show this help ('synodict COMMAND --help'\n"
    "                            for a command's own)\n"
    "  --version                 show the version\n"
    "\n"
    "Exit status: 0 success; 1 lookup --strict found a word without\n"
    "synonyms; 2 usage error, text that cannot be converted, or a DICT to\n"
    "build or reindex that is not a regular file (or, to build, is the\n"
    "source); 3 the library or the system reported a failure (a file that\n"
    "cannot be read or written), or the source has faults; 4 lookup,\n"
    "check, dump or reindex found a file that is not a dictionary, or a\n"
    "damaged one.\n";

int runCommand(const std::string& command, std::span<char* const> rest) {
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(MAIN_HELP, stdout);
    return synodict::EXIT_OK;
  }
  if (command == "--version") {
    std::printf("synodict %d.%d.%d\n", SYNODICT_VERSION_MAJOR, SYNODICT_VERSION_MINOR,
                SYNODICT_VERSION_PATCH);
    return synodict::EXIT_OK;
  }
  if (command == "build") return synodict::runBuild(rest);
  if (command == "lookup") return synodict::runLookup(rest);
  if (command == "check") return synodict::runCheck(rest);
  if (command == "dump") return synodict::runDump(rest);
  if (command == "reindex") return synodict::runReindex(rest);
  return synodict::usageError("", "unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  // The terminal's character set, for --encoding.
  std::setlocale(LC_CTYPE, "");
  // Under a file size limit a write past it must fail with EFBIG, so that
  // the library reports DICT_ERR_WRITE and cleans up, instead of the signal
  // ending the process halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) return synodict::usageError("", "no command given");
  const std::string command = argv[1];
  const std::span<char* const> rest(argv + 2, static_cast<std::size_t>(argc - 2));
  const int status = runCommand(command, rest);
  // What stdio still holds (a listing, a summary) must reach its file: a
  // dump to a full disk is a failure, not a shorter listing.
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && status != synodict::EXIT_LIBRARY) {
    synodict::printError(std::string("cannot write to standard output: ") +
                         (errno != 0 ? std::strerror(errno) : "write error"));
    return synodict::EXIT_LIBRARY;
  }
  return status;
}
