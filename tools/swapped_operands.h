// swapped_operands.h: a hint for a command line whose operands stand in
// the wrong order, told after the command has failed on them.
#ifndef SYNODICT_TOOLS_SWAPPED_OPERANDS_H_
#define SYNODICT_TOOLS_SWAPPED_OPERANDS_H_

#include <span>

#include "cli.h"

namespace synodict {

// After lookup's DICT (its first operand) failed to open: when a later
// operand is a dictionary, prints the command line with that one first.
void hintSwappedLookup(std::span<char* const> args, const CommandLine& cl);

// After build failed on its SOURCE: when SOURCE is a dictionary or names
// nothing and DICT is a file that is no dictionary, prints the command
// line with the two swapped; when SOURCE is a dictionary all the same,
// says so.
void hintSwappedBuild(std::span<char* const> args, const CommandLine& cl);

}  // namespace synodict

#endif  // SYNODICT_TOOLS_SWAPPED_OPERANDS_H_
