// build_command.cc: synodict build, which compiles a source into a
// dictionary and, unless told otherwise, swaps the new file in whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "dict/verify.h"
#include "source_fault.h"
#include "status_text.h"
#include "synodict.h"

namespace synodict {
namespace {

constexpr const char* BUILD_HELP =
    "Usage: synodict build [--in-place] SOURCE DICT\n"
    "Compile the synonym source SOURCE into the dictionary file DICT and\n"
    "print one summary line.\n"
    "\n"
    "The dictionary is built into a new file beside DICT, which replaces DICT\n"
    "only once the build has succeeded: a reader sees the old dictionary or\n"
    "the new one, and a failed build leaves DICT as it was.\n"
    "\n"
    "  --in-place  let the library write DICT itself (no temporary file)\n"
    "  --help      show this help\n";

// A fresh, unique name in DICT's directory: rename() only replaces a file
// atomically within one file system.
bool makeTempPath(const std::string& dict, std::string& temp, std::string& error) {
  const std::size_t slash = dict.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : dict.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? dict : dict.substr(slash + 1);
  std::vector<char> name(dir.begin(), dir.end());
  const std::string tail = "." + base + ".tmp.XXXXXX";
  name.insert(name.end(), tail.begin(), tail.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = "cannot create a temporary file beside " + dict + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  temp = name.data();
  return true;
}

// A replaced dictionary keeps its permissions; a new one gets what any file
// a shell command creates gets. The library's own 0600 is right for a file
// it writes in place, less so for one a whole system may read.
void settleMode(const std::string& temp, const std::string& dict) {
  struct stat info {};
  mode_t mode;
  if (::stat(dict.c_str(), &info) == 0) {
    mode = info.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::chmod(temp.c_str(), mode) != 0) {
    // The file stays 0600: readable by its owner, which is no failure.
  }
}

bool syncFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (!synced) error = "cannot flush " + path + " to disk: " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return synced;
}

void reportBuildFailure(const std::string& source, const std::string& dict, std::uint16_t status,
                        std::uint16_t lines) {
  const std::string what = describeStatus(status);
  switch (status) {
    case DICT_ERR_BAD_SOURCE:
    case DICT_ERR_TOO_MANY_PREFIXES:
    case DICT_ERR_TOO_MANY_WORDS: {
      std::vector<unsigned char> text;
      std::string ignored;
      if (readWholeFile(source, text, ignored)) {
        const SourceFault fault = findSourceFault(text.data(), text.size());
        if (fault.kind != SourceFaultKind::NONE) {
          printError(source + ":" + std::to_string(fault.line) + ": " + describeSourceFault(fault) +
                     " (" + what + ")");
          return;
        }
      }
      // The source changed since the build read it: the library's line.
      printError(source + ":" + std::to_string(lines + 1) + ": " + what);
      return;
    }
    case DICT_ERR_LINE_TOO_LONG:
      printError(source + ":" + std::to_string(lines + 1) + ": " + what);
      return;
    case DICT_ERR_TOO_MANY_LINES:
    case DICT_ERR_TOO_LARGE:
      printError(source + ": " + what);
      return;
    default:
      printError("cannot build " + dict + " from " + source + ": " + what);
      return;
  }
}

}  // namespace

int runBuild(std::span<char* const> args) {
  static constexpr KnownOption KNOWN_OPTIONS[] = {{"--in-place", false}, {"--help", false}};
  CommandLine cl;
  const int started = startCommand(args, KNOWN_OPTIONS, "build", BUILD_HELP, cl);
  if (started != CONTINUE) return started;
  if (cl.operands.size() != 2) {
    return usageError("build", "build takes SOURCE and DICT");
  }
  const std::string& source = cl.operands[0];
  const std::string& dict = cl.operands[1];
  const bool inPlace = cl.has("--in-place");

  std::string target = dict;
  std::string error;
  if (!inPlace && !makeTempPath(dict, target, error)) {
    printError(error);
    return EXIT_LIBRARY;
  }
  const auto discard = [&] {
    if (!inPlace) ::unlink(target.c_str());
  };

  std::uint16_t lines = 0;
  const std::uint16_t status = createSynoDictAPI(source.c_str(), target.c_str(), &lines);
  if (status != DICT_OK) {
    discard();
    reportBuildFailure(source, dict, status, lines);
    return EXIT_LIBRARY;
  }

  // The summary's figures come from the file as written, read back.
  std::vector<unsigned char> data;
  if (!readWholeFile(target, data, error)) {
    discard();
    printError(error);
    return EXIT_LIBRARY;
  }
  ParsedDictionary parsed;
  const VerifyResult verified = verifyDictionary(data.data(), data.size(), &parsed);
  if (!verified.ok) {
    discard();
    printError("the built file fails its check at offset " + hexOffset(verified.faultOffset) +
               ": " + verified.fault);
    return EXIT_DAMAGED;
  }

  if (!inPlace) {
    settleMode(target, dict);
    // The new bytes must be on disk before the name points at them, or a
    // crash right after the rename could leave an empty DICT behind.
    if (!syncFile(target, error)) {
      discard();
      printError(error);
      return EXIT_LIBRARY;
    }
    if (::rename(target.c_str(), dict.c_str()) != 0) {
      error = "cannot replace " + dict + ": " + std::strerror(errno);
      discard();
      printError(error);
      return EXIT_LIBRARY;
    }
  }
  std::printf("%s: %u lines, %zu prefixes, %zu postings, %zu bytes written\n", dict.c_str(),
              static_cast<unsigned>(lines), parsed.sections.size(), parsed.postingCount,
              data.size());
  return EXIT_OK;
}

}  // namespace synodict
