// cli.cc: option parsing, messages and file reading for the commands.
#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace synodict {

bool parseCommandLine(std::span<char* const> args, std::span<const KnownOption> known,
                      CommandLine& out) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const KnownOption* option = nullptr;
    for (const KnownOption& candidate : known) {
      if (name == candidate.name) option = &candidate;
    }
    if (option == nullptr) {
      printError("unknown option " + name);
      return false;
    }
    if (!option->takesValue) {
      if (equals != std::string::npos) {
        printError("option " + name + " takes no value");
        return false;
      }
      out.options[name] = "";
    } else if (equals != std::string::npos) {
      out.options[name] = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      out.options[name] = args[++i];
    } else {
      printError("option " + name + " needs a value");
      return false;
    }
  }
  return true;
}

void printError(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "synodict: %s\n", message.c_str());
}

int startCommand(std::span<char* const> args, std::span<const KnownOption> known,
                 const char* command, const char* help, CommandLine& out) {
  if (!parseCommandLine(args, known, out)) return usageError(command, "");
  if (out.has("--help")) {
    std::fputs(help, stdout);
    return EXIT_OK;
  }
  return CONTINUE;
}

int usageError(const std::string& command, const std::string& message) {
  if (!message.empty()) printError(message);
  std::fprintf(stderr, "Try 'synodict %s%s--help'.\n", command.c_str(), command.empty() ? "" : " ");
  return EXIT_USAGE;
}

bool readWholeFile(const std::string& path, std::vector<unsigned char>& data, std::string& error) {
  const auto fail = [&] {
    error = path + ": " + std::strerror(errno);
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail();
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return fail();
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return fail();
  }
  data.clear();
  if (info.st_size > 0) data.reserve(static_cast<std::size_t>(info.st_size));
  unsigned char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return fail();
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  ::close(fd);
  return true;
}

std::string hexOffset(std::uint64_t offset) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(offset));
  return buffer;
}

}  // namespace synodict
