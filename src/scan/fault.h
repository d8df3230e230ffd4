// fault.h: one fault of a source, as the line checks and the build find it.
// The companion hands each one to its caller as a SynoDictFault (its
// src/ext/faults.h maps them); the core knows no public struct.
#ifndef SYNODICT_SCAN_FAULT_H_
#define SYNODICT_SCAN_FAULT_H_

#include <cstddef>
#include <cstdint>

#include "scan/status.h"

namespace synodict {

// Kinds of fault, numbered as synodict_ext.h numbers its SYNODICT_FAULT_*
// (src/ext/faults.cc holds them equal).
inline constexpr std::uint16_t FAULT_INVALID_BYTE = 1;
inline constexpr std::uint16_t FAULT_EMPTY_WORD = 2;
inline constexpr std::uint16_t FAULT_LONE_LEAD_BYTE = 3;
inline constexpr std::uint16_t FAULT_INVALID_UTF8 = 4;
inline constexpr std::uint16_t FAULT_LINE_TOO_LONG = 5;
inline constexpr std::uint16_t FAULT_TOO_MANY_PREFIXES = 6;
inline constexpr std::uint16_t FAULT_TOO_MANY_WORDS = 7;
inline constexpr std::uint16_t FAULT_TOO_MANY_LINES = 8;
inline constexpr std::uint16_t FAULT_TOO_LARGE = 9;
inline constexpr std::uint16_t FAULT_NOT_IN_ENCODING = 10;
// Bytes the source's encoding does not define, or a character the
// dictionary's encoding lacks, met while a source is converted.
inline constexpr std::uint16_t FAULT_NOT_CONVERTIBLE = 11;
inline constexpr std::uint16_t FAULT_BAD_ENTRY = 12;
inline constexpr std::uint16_t FAULT_ONE_WAY_MAPPING = 13;
inline constexpr std::uint16_t FAULT_SLASH_IN_WORD = 14;
inline constexpr std::uint16_t FAULT_WORD_TOO_LONG = 15;
inline constexpr std::uint16_t FAULT_FOLDS_TOO_LONG = 16;
// A source read with "auto" that has no byte order mark and is not
// well-formed UTF-8; the text names the encoding it looks like.
inline constexpr std::uint16_t FAULT_NOT_UTF8 = 17;

inline constexpr std::size_t FAULT_TEXT_BYTES = 64;

struct Fault {
  Status status;                // the DICT_ERR_* a build without skipping returns for it
  std::uint16_t kind;           // FAULT_*
  std::uint32_t line;           // 1-based
  std::uint32_t column;         // 1-based, in characters of the byte rules
  std::uint64_t offset;         // byte offset in the source
  char text[FAULT_TEXT_BYTES];  // NUL-terminated English description
};

}  // namespace synodict

#endif  // SYNODICT_SCAN_FAULT_H_
