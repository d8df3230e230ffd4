// reindex_command.cc: synodict reindex, which gives a dictionary a fresh
// stored answer index (or takes it away) through the companion's reindex
// call, and prints one summary line.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cli.h"
#include "status_text.h"
#include "synodict_ext.h"
#include "text_codec.h"

namespace synodict {
namespace {

// Runs one library call on one dictionary file and turns its status into a message and an exit
// status. Arguments are parsed first, then the options and report structs are filled in and passed
// to the call. Success prints a summary from the report; a failure goes through the specific cases
// before the general message.
constexpr const char* REINDEX_HELP =
    "Usage: synodict reindex [--no-index] DICT\n"
    "Check the dictionary file DICT whole, then replace it, as a build\n"
    "replaces it, by the same content with a fresh stored answer index\n"
    "(a dictionary of createSynoDictAPI's gains a trailer too), and print\n"
    "one summary line. A reader sees the old file or the new one; a file\n"
    "that fails the check is left as it is (exit status 4).\n"
    "\n"
    "  --no-index  take the stored answer index away instead\n"
    "  --help      show this help\n";

}  // namespace

int runReindex(std::span<char* const> args) {
  static constexpr KnownOption KNOWN_OPTIONS[] = {{"--no-index", false}, {"--help", false}};
  CommandLine cl;
  // Any result but CONTINUE is already the exit status, so the command ends here.
  const int started = startCommand(args, KNOWN_OPTIONS, "reindex", REINDEX_HELP, cl);
  if (started != CONTINUE) return started;
  if (cl.operands.size() != 1) return usageError("reindex", "reindex takes one DICT");
  const std::string& dict = cl.operands[0];

  SynoDictBuildOptions options{};
  // Both structs start zeroed and carry their own size, set before the call; flags stay 0 unless
  // --no-index is given.
  options.size = sizeof options;
  if (cl.has("--no-index")) options.flags = SYNODICT_BUILD_NO_INDEX;
  SynoDictBuildReport report{};
  report.size = sizeof report;
  const std::uint16_t status = reindexSynoDictAPI(dict.c_str(), &options, &report);
  if (status == DICT_OK) {
    // Zero index bytes select the "no stored answer index" wording. The temporary string behind
    // c_str() lives until printf returns.
    const std::uint64_t index = report.counts[SYNODICT_COUNT_INDEX_BYTES];
    std::printf(
        "%s: %s, %llu lines, %u prefixes, %llu postings, %llu bytes written\n", dict.c_str(),
        index > 0 ? ("stored answer index of " + std::to_string(index) + " bytes").c_str()
                  : "no stored answer index",
        static_cast<unsigned long long>(report.storedLines), static_cast<unsigned>(report.prefixes),
        static_cast<unsigned long long>(report.postings),
        static_cast<unsigned long long>(report.bytes));
    return EXIT_OK;
  }
  // This may be empty: the damaged case then uses the status text, and the general message leaves
  // the reason out.
  const std::string reason = escapeBytes(reasonOf(report.message, dict), true);
  if (status == DICT_ERR_DAMAGED) {
    printError(dict + ": not a dictionary, or a damaged one (" +
               (reason.empty() ? describeStatus(status) : reason) +
               "): left as it is; 'synodict check' names the fault");
    return EXIT_DAMAGED;
  }
  if (status == DICT_ERR_NOT_REGULAR_FILE) {
    printError(dict + " is not a regular file: refusing to replace it");
    return EXIT_USAGE;
  }
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link is not called missing and gets the
  // general message. errno is read only after lstat has failed.
  if (status == DICT_ERR_FILE && ::lstat(dict.c_str(), &info) != 0 && errno == ENOENT) {
    printError(dict + ": no such dictionary file");
    return EXIT_LIBRARY;
  }
  // Only the three statuses listed add that the file was left as it was; for others the message
  // makes no statement about it.
  printError("cannot reindex " + dict + ": " + describeStatus(status) +
             (reason.empty() ? "" : ": " + reason) +
             (status == DICT_ERR_CREATE || status == DICT_ERR_WRITE || status == DICT_ERR_TOO_LARGE
                  ? " (" + dict + " was left as it was)"
                  : ""));
  return EXIT_LIBRARY;
}

}  // namespace synodict
