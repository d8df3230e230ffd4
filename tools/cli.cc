// cli.cc: option parsing and messages for the commands.
#include "cli.h"

#include <cstdio>

namespace synodict {

// Sorts a command's arguments into operands and options, and reports what cannot be parsed.
// startCommand runs the parser first, then answers --help, and returns CONTINUE only when neither
// ends the command. The parser prints its own error, so its caller adds just the usage hint.
bool parseCommandLine(std::span<char* const> args, std::span<const KnownOption> known,
                      CommandLine& out) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i];
    // A lone "-" is an operand, as is everything after the first "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out.operands.push_back(arg);
      out.operandArgs.push_back(i);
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
      // Takes the next argument even if it starts with '-'; the increment keeps the loop from
      // parsing it again.
      out.options[name] = args[++i];
    } else {
      printError("option " + name + " needs a value");
      return false;
    }
  }
  return true;
}

void printError(const std::string& message) {
  // Puts buffered output ahead of the error when both streams share a terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "synodict: %s\n", message.c_str());
}

int startCommand(std::span<char* const> args, std::span<const KnownOption> known,
                 const char* command, const char* help, CommandLine& out) {
  if (!parseCommandLine(args, known, out)) return usageError(command, "");
  // Reached only after a full parse, so a bad option anywhere before "--" wins over --help.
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

std::string hexOffset(std::uint64_t offset) {
  // A 64-bit value needs at most 19 bytes: "0x", 16 digits and the terminator.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(offset));
  return buffer;
}

}  // namespace synodict
