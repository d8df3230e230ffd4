// cli.h: what the synodict commands share: exit statuses, option parsing,
// and messages.
#ifndef SYNODICT_TOOLS_CLI_H_
#define SYNODICT_TOOLS_CLI_H_

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace synodict {

// The tool's exit statuses; synodict(1) documents them.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_NO_SYNONYMS = 1;  // lookup --strict only
inline constexpr int EXIT_USAGE = 2;        // also unconvertible text, a non-regular DICT
inline constexpr int EXIT_LIBRARY = 3;      // a library status, a file error, source faults
inline constexpr int EXIT_DAMAGED = 4;      // not a dictionary, or a damaged one

struct KnownOption {
  const char* name;  // "--count"
  bool takesValue;
};

struct CommandLine {
  std::vector<std::string> operands;
  std::vector<std::size_t> operandArgs;        // where each operand stands in the args
  std::map<std::string, std::string> options;  // name -> value ("" if none)

  bool has(const std::string& name) const { return options.count(name) != 0; }
};

// Parses args against `known` ("--name VALUE" or "--name=VALUE", anywhere
// before a "--"). On a bad option prints a message and returns false.
bool parseCommandLine(std::span<char* const> args, std::span<const KnownOption> known,
                      CommandLine& out);

// What every command does first: parse args against `known` (a bad option
// is a usage error) and answer --help with `help`. Returns CONTINUE with
// `out` filled, or the exit code to end with.
inline constexpr int CONTINUE = -1;
int startCommand(std::span<char* const> args, std::span<const KnownOption> known,
                 const char* command, const char* help, CommandLine& out);

// "synodict: <message>" on standard error.
void printError(const std::string& message);

// A usage error: the message, then a pointer to the command's --help.
int usageError(const std::string& command, const std::string& message);

std::string hexOffset(std::uint64_t offset);  // "0x1A"

int runBuild(std::span<char* const> args);
int runLookup(std::span<char* const> args);
int runCheck(std::span<char* const> args);
int runDump(std::span<char* const> args);
int runReindex(std::span<char* const> args);

}  // namespace synodict

#endif  // SYNODICT_TOOLS_CLI_H_
