// source_fault.h: finds where a synonym source goes wrong, so that a failed
// build can name the line and byte. The library reports only a line
// counter, which for an empty word at a line end is already one line on.
#ifndef SYNODICT_TOOLS_SOURCE_FAULT_H_
#define SYNODICT_TOOLS_SOURCE_FAULT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace synodict {

enum class SourceFaultKind {
  NONE,
  INVALID_BYTE,       // `byte` at `offset`
  EMPTY_WORD,         // the word that ends at `offset` (a "/", an LF, or EOF)
  TOO_MANY_PREFIXES,  // the word at `offset` brings prefix 6,001
  TOO_MANY_WORDS,     // the word at `offset` is the 65,536th of its prefix
};

struct SourceFault {
  SourceFaultKind kind = SourceFaultKind::NONE;
  std::size_t line = 0;    // 1-based
  std::size_t offset = 0;  // from the start of the file
  unsigned char byte = 0;
};

// Walks text[0, size) word by word the way a build does and returns the
// first fault a build stops at in its word pass; NONE when that pass would
// accept the text (other limits, such as line length, are not looked for).
SourceFault findSourceFault(const unsigned char* text, std::size_t size);

// "invalid byte 0xFF at offset 0x1A", "empty word at offset 0x7", ...
std::string describeSourceFault(const SourceFault& fault);

}  // namespace synodict

#endif  // SYNODICT_TOOLS_SOURCE_FAULT_H_
