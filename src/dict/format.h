// format.h: the byte layout of a dictionary file, its limits, and the
// little-endian helpers every reader and writer of it uses. doc/format.md
// describes the same layout in prose.
#ifndef SYNODICT_DICT_FORMAT_H_
#define SYNODICT_DICT_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "synodict.h"

namespace synodict {

// File layout, every structure directly after the previous one:
//   DictHeader        u16 prefix count N
//   PrefixIndexEntry  N x { u8 prefix[2]; u32 sectionOffset }
//   PostingSection    N x { u16 count; count x Posting }
//   Posting           { u8 length; u32 lineOffset; u8 word[length] }
//   LineRecord        one per source line { u16 length; u8 text[length] }
inline constexpr std::size_t HEADER_BYTES = 2;
inline constexpr std::size_t INDEX_ENTRY_BYTES = 6;
inline constexpr std::size_t SECTION_HEADER_BYTES = 2;
inline constexpr std::size_t POSTING_HEADER_BYTES = 5;
inline constexpr std::size_t LINE_HEADER_BYTES = 2;

inline constexpr std::uint32_t MAX_SECTION_POSTINGS = 0xFFFF;
inline constexpr std::uint32_t MAX_LINES = 0xFFFF;
inline constexpr std::uint32_t MAX_LINE_BYTES = 0xFFFF;
// Offsets are 32-bit: every byte of a file must be addressable by one.
inline constexpr std::uint64_t MAX_FILE_BYTES = 0xFFFFFFFFu;

using Status = std::uint16_t;

// Largest possible header plus index: what one read must take to hold the
// whole index of any well-formed file.
inline constexpr std::size_t MAX_INDEX_BYTES = HEADER_BYTES + INDEX_ENTRY_BYTES * MAX_PREFIXES;

inline constexpr std::uint64_t indexEnd(std::uint64_t prefixCount) {
  return HEADER_BYTES + INDEX_ENTRY_BYTES * prefixCount;
}

inline constexpr std::uint64_t sectionBytes(std::uint64_t postings, std::uint64_t wordBytes) {
  return SECTION_HEADER_BYTES + POSTING_HEADER_BYTES * postings + wordBytes;
}

// The prefix of a word: its first two bytes, the NUL after a one-byte word
// counting as the second. Packed low byte first, as it stands in the file.
inline constexpr std::uint16_t prefixKey(unsigned char first, unsigned char second) {
  return static_cast<std::uint16_t>(first | (second << 8));
}

inline std::uint16_t readLe16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t readLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline unsigned char* writeLe16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  return p + 2;
}

inline unsigned char* writeLe32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
  return p + 4;
}

}  // namespace synodict

#endif  // SYNODICT_DICT_FORMAT_H_
