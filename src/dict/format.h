// format.h: the byte layout of a dictionary file, its limits, and the
// little-endian helpers every reader and writer of it uses. doc/format.md
// describes the same layout in prose.
#ifndef SYNODICT_DICT_FORMAT_H_
#define SYNODICT_DICT_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "scan/status.h"

namespace synodict {

// File layout, every structure directly after the previous one:
//   DictHeader        u16 prefix count N
//   PrefixIndexEntry  N x { u8 prefix[2]; u32 sectionOffset }
//   PostingSection    N x { u16 count; count x Posting }
//   Posting           { u8 length; u32 lineOffset; u8 word[length] }
//   LineRecord        one per source line { u16 length; u8 text[length] }
//   AnswerIndex       optional, with a trailer of version 2 that records it
//   Trailer           optional, see below
inline constexpr std::size_t HEADER_BYTES = 2;
inline constexpr std::size_t HEADER_PREFIX_COUNT = 0;  // u16

inline constexpr std::size_t INDEX_ENTRY_BYTES = 6;
inline constexpr std::size_t INDEX_ENTRY_PREFIX = 0;          // u8[2]
inline constexpr std::size_t INDEX_ENTRY_SECTION_OFFSET = 2;  // u32

inline constexpr std::size_t SECTION_HEADER_BYTES = 2;
inline constexpr std::size_t SECTION_COUNT = 0;  // u16

inline constexpr std::size_t POSTING_HEADER_BYTES = 5;
inline constexpr std::size_t POSTING_LENGTH = 0;       // u8
inline constexpr std::size_t POSTING_LINE_OFFSET = 1;  // u32
inline constexpr std::size_t POSTING_WORD = 5;         // u8[length]

inline constexpr std::size_t LINE_HEADER_BYTES = 2;
inline constexpr std::size_t LINE_LENGTH = 0;  // u16
inline constexpr std::size_t LINE_TEXT = 2;    // u8[length]

// The trailer: a fixed-size record after the last line record that says
// how the file was built. Nothing a lookup follows points into it. Its
// magic stands last and ends in a NUL, a byte no line record or posting
// word holds, so that the last byte of a file without a trailer (always a
// word byte or a "/") can never complete it.
//
// Version 1 is the 36 bytes below. Version 2 puts a head of 28 bytes
// before them and keeps them whole as its tail, so that every version
// stands at the same place from the end of the file and says how long its
// trailer is. Version 1 knows two rule codes and one flag; version 2 knows
// the phrase rules, the folded flag and the Unicode version of the folding
// tables, and holds room for a stored answer index. A build writes version
// 1 for what version 1 can say, version 2 for the rest.
inline constexpr std::size_t TRAILER_BYTES = 36;         // version 1, the tail of every version
inline constexpr std::size_t TRAILER_ENCODING_NAME = 0;  // u8[16], zero-padded
inline constexpr std::size_t TRAILER_ENCODING_NAME_BYTES = 16;
inline constexpr std::size_t TRAILER_HASH = 16;     // u64, XXH3-64 of every byte before
inline constexpr std::size_t TRAILER_RULES = 24;    // u8, TRAILER_RULES_* code
inline constexpr std::size_t TRAILER_FLAGS = 25;    // u8, TRAILER_FLAG_* bits
inline constexpr std::size_t TRAILER_VERSION = 26;  // u16
inline constexpr std::size_t TRAILER_MAGIC = 28;    // u8[8]
inline constexpr std::size_t TRAILER_MAGIC_BYTES = 8;
inline constexpr unsigned char TRAILER_MAGIC_TEXT[TRAILER_MAGIC_BYTES] = {'S', 'Y', 'N', 'O',
                                                                          'T', 'R', 'L', '\0'};
inline constexpr std::uint16_t TRAILER_CURRENT_VERSION = 1;  // what a build writes when it can
inline constexpr std::uint16_t TRAILER_LATEST_VERSION = 2;
inline constexpr std::uint8_t TRAILER_RULES_DOUBLE_BYTE = 0;
inline constexpr std::uint8_t TRAILER_RULES_UTF8 = 1;
inline constexpr std::uint8_t TRAILER_RULES_UTF8_PHRASES = 2;  // version 2
inline constexpr std::uint8_t TRAILER_FLAG_EXTENDED_LIMITS = 0x1;
inline constexpr std::uint8_t TRAILER_FLAG_FOLDED = 0x2;  // version 2
inline constexpr std::uint8_t TRAILER_KNOWN_FLAGS = TRAILER_FLAG_EXTENDED_LIMITS;
inline constexpr std::uint8_t TRAILER_V2_KNOWN_FLAGS =
    TRAILER_FLAG_EXTENDED_LIMITS | TRAILER_FLAG_FOLDED;

// The head of version 2, offsets from the start of its trailer; the tail's
// fields stand TRAILER_V2_HEAD_BYTES after their version 1 offsets.
inline constexpr std::size_t TRAILER_V2_BYTES = 64;
inline constexpr std::size_t TRAILER_V2_HEAD_BYTES = TRAILER_V2_BYTES - TRAILER_BYTES;
// The stored answer index: its offset in the file, its length and its
// version, all zero for none. An index stands right after the last line
// record and right before the trailer; a reader that does not know its
// version answers from the line records, as for a file without one.
inline constexpr std::size_t TRAILER_V2_INDEX_OFFSET = 0;    // u64
inline constexpr std::size_t TRAILER_V2_INDEX_LENGTH = 8;    // u64
inline constexpr std::size_t TRAILER_V2_INDEX_VERSION = 16;  // u16
// The Unicode version of the folding tables, major, minor, update: zero
// unless the folded flag is set, and then not all zero.
inline constexpr std::size_t TRAILER_V2_UNICODE = 18;   // u8[3]
inline constexpr std::size_t TRAILER_V2_RESERVED = 21;  // u8[7], zero
static_assert(TRAILER_MAGIC + TRAILER_MAGIC_BYTES == TRAILER_BYTES);

// The stored answer index, version 1: every word's default answer worked
// out, and its lines for the answer modes, laid out to be read in place
// from a mapping of the file. Offsets from the start of the index:
//   AnswerIndexHeader  { u8 magic[8]; u32 entryCount; u32 slotCount;
//                        u32 lineRefCount; u32 restBytes; u32 bitmapAt;
//                        u32 bitmapBytes; u32 filterBytes; u32 reserved (0) }
//   padding            zeros up to bitmapAt, so that what follows starts on
//                      a 64-byte boundary of the file
//   PrefixBitmap       bitmapBytes (answerIndexBitmapBytes): bit b % 8 of
//                      byte b / 8 is set for b = prefixFilterBit(p) of the
//                      prefix p (prefixKey) of each word with an entry; at
//                      8,192 bytes one bit a prefix
//   WordFilter         filterBytes (answerIndexFilterBytes) as u64 words:
//                      for each word, the bits wordFilterBits(h) of the word
//                      wordFilterWord(h) are set, h the word's XXH3-64
//   Slots              slotCount x Slot, at least entryCount + 1: linear
//                      probing from slotHome(h, slotCount), the last slot
//                      followed by the first; a slot is free when its tag is 0
//   LineRefs           lineRefCount x u32: for each entry at `lines`, its
//                      count of line records, then their offsets in file order
//   Rests              restBytes bytes
// A slot { u16 tag; u8 length; u8 zero; u32 first; u32 rest; u32 lines;
// u16 firstLength; u16 restLength; u16 keyAt; u16 count } holds one word:
// the top 16 bits of h (1 for 0), its length, and its default answer, which
// is text[first, first + firstLength) of the file (a line's text as it
// stands, firstLength 0 for none) followed by Rests[rest, rest +
// restLength); the word's bytes stand at keyAt of that answer or, when it
// is no entry of it, right after it in Rests; `count` is the answer's entry
// count, or 0 when the index stores no answers (the file's would pass
// answerIndexBound): the reader then makes it from the word's lines, and
// the word's bytes stand at `rest`. Every word a posting holds that may be
// a word (no "/", CR, LF or NUL) has one slot; a query with none answers
// itself.
inline constexpr std::uint16_t ANSWER_INDEX_VERSION = 1;
inline constexpr std::size_t ANSWER_INDEX_HEADER_BYTES = 40;
inline constexpr std::size_t ANSWER_INDEX_MAGIC = 0;  // u8[8]
inline constexpr std::size_t ANSWER_INDEX_MAGIC_BYTES = 8;
inline constexpr unsigned char ANSWER_INDEX_MAGIC_TEXT[ANSWER_INDEX_MAGIC_BYTES] = {
    'S', 'Y', 'N', 'O', 'I', 'D', 'X', '\0'};
inline constexpr std::size_t ANSWER_INDEX_ENTRY_COUNT = 8;          // u32
inline constexpr std::size_t ANSWER_INDEX_SLOT_COUNT = 12;          // u32
inline constexpr std::size_t ANSWER_INDEX_LINE_REF_COUNT = 16;      // u32
inline constexpr std::size_t ANSWER_INDEX_REST_BYTES = 20;          // u32
inline constexpr std::size_t ANSWER_INDEX_BITMAP_AT = 24;           // u32
inline constexpr std::size_t ANSWER_INDEX_BITMAP_BYTES_FIELD = 28;  // u32
inline constexpr std::size_t ANSWER_INDEX_FILTER_BYTES_FIELD = 32;  // u32
inline constexpr std::size_t ANSWER_INDEX_RESERVED = 36;            // u32, zero
inline constexpr std::size_t ANSWER_INDEX_ALIGN = 64;
inline constexpr std::size_t ANSWER_INDEX_MAX_BITMAP_BYTES = 8192;
inline constexpr std::size_t ANSWER_INDEX_MIN_BITMAP_BYTES = 8;
inline constexpr std::size_t ANSWER_INDEX_MIN_FILTER_BYTES = 8;
inline constexpr std::size_t ANSWER_INDEX_MIN_SLOTS = 4;
inline constexpr std::size_t ANSWER_INDEX_SLOT_BYTES = 24;
inline constexpr std::size_t ANSWER_INDEX_SLOT_TAG = 0;            // u16
inline constexpr std::size_t ANSWER_INDEX_SLOT_LENGTH = 2;         // u8
inline constexpr std::size_t ANSWER_INDEX_SLOT_ZERO = 3;           // u8
inline constexpr std::size_t ANSWER_INDEX_SLOT_FIRST = 4;          // u32
inline constexpr std::size_t ANSWER_INDEX_SLOT_REST = 8;           // u32
inline constexpr std::size_t ANSWER_INDEX_SLOT_LINES = 12;         // u32
inline constexpr std::size_t ANSWER_INDEX_SLOT_FIRST_LENGTH = 16;  // u16
inline constexpr std::size_t ANSWER_INDEX_SLOT_REST_LENGTH = 18;   // u16
inline constexpr std::size_t ANSWER_INDEX_SLOT_KEY_AT = 20;        // u16
inline constexpr std::size_t ANSWER_INDEX_SLOT_COUNT_FIELD = 22;   // u16
inline constexpr std::size_t ANSWER_INDEX_LINE_REF_BYTES = 4;

// The most the answers of a file of `size` bytes may take in its index
// (on disk, not in a handle's memory): past it, only each word's lines
// are stored.
inline constexpr std::uint64_t answerIndexBound(std::uint64_t size) {
  return 8 * size + (std::uint64_t{4} << 20);
}

// The bitmap's bytes for an index of `entries` entries: about one a word,
// a power of two from 8 to 8,192, so that a small dictionary pays little
// for it and a large one holds every prefix exactly.
inline constexpr std::size_t answerIndexBitmapBytes(std::uint64_t entries) {
  std::size_t bytes = ANSWER_INDEX_MIN_BITMAP_BYTES;
  while (bytes < ANSWER_INDEX_MAX_BITMAP_BYTES && bytes < entries) bytes *= 2;
  return bytes;
}

// The bit of prefix p in a bitmap of `bits` bits (a power of two up to
// 65,536): the top bits of an odd multiple of p, one to one at 65,536.
inline constexpr std::uint32_t prefixFilterBit(std::uint16_t prefix, std::uint32_t bits) {
  const std::uint32_t mixed = (std::uint32_t{prefix} * 40503u) & 0xFFFFu;
  std::uint32_t shift = 16;
  for (std::uint32_t b = bits; b > 1; b /= 2) --shift;
  return mixed >> shift;
}

// The word filter's bytes: a byte a word, a power of two from 8 on, so
// that an absent word is told from about 20 of 21 present ones by one load
// of a table small enough to stay in the caches.
inline constexpr std::size_t answerIndexFilterBytes(std::uint64_t entries) {
  std::uint64_t bytes = ANSWER_INDEX_MIN_FILTER_BYTES;
  while (bytes < entries) bytes *= 2;
  return static_cast<std::size_t>(bytes);
}

// The u64 word of a filter of `words` words (a power of two) that holds a
// word of hash h, and the three bits of it the word sets.
inline constexpr std::uint64_t wordFilterMix(std::uint64_t hash) {
  return hash * 0x9E3779B97F4A7C15ull;
}
inline constexpr std::size_t wordFilterWord(std::uint64_t hash, std::size_t words) {
  return static_cast<std::size_t>((wordFilterMix(hash) >> 32) & (words - 1));
}
inline constexpr std::uint64_t wordFilterBits(std::uint64_t hash) {
  const std::uint64_t m = wordFilterMix(hash);
  return std::uint64_t{1} << (m & 63) | std::uint64_t{1} << (m >> 6 & 63) |
         std::uint64_t{1} << (m >> 12 & 63);
}

// The slot a word of hash h is looked for from, of `slots`.
inline constexpr std::size_t slotHome(std::uint64_t hash, std::size_t slots) {
  return static_cast<std::size_t>(((hash & 0xFFFFFFFFu) * slots) >> 32);
}

// A slot's tag for hash h: its top 16 bits, never 0.
inline constexpr std::uint16_t slotTag(std::uint64_t hash) {
  const auto tag = static_cast<std::uint16_t>(hash >> 48);
  return tag == 0 ? 1 : tag;
}

// Where the bitmap of an index at file offset `indexOffset` starts, from
// the start of the index.
inline constexpr std::uint64_t answerIndexBitmapAt(std::uint64_t indexOffset) {
  const std::uint64_t end = indexOffset + ANSWER_INDEX_HEADER_BYTES;
  return (end + ANSWER_INDEX_ALIGN - 1) / ANSWER_INDEX_ALIGN * ANSWER_INDEX_ALIGN - indexOffset;
}

inline constexpr std::uint32_t MAX_SECTION_POSTINGS = 0xFFFF;
inline constexpr std::uint32_t MAX_LINES = 0xFFFF;
// Extended limits: what the format itself bounds, past the first library's
// 16-bit counters. Lines are then bounded by the 32-bit offsets alone.
inline constexpr std::uint32_t MAX_EXTENDED_PREFIXES = 0xFFFF;
// A longer line could never be part of a lookup's answer.
inline constexpr std::uint32_t MAX_LINE_BYTES = MAX_RESULT_BYTES;
// Offsets are 32-bit: every byte of a file must be addressable by one.
inline constexpr std::uint64_t MAX_FILE_BYTES = 0xFFFFFFFFu;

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

// Every value a prefix may take, for tables with one slot each.
inline constexpr std::size_t PREFIX_VALUES = std::size_t{1} << 16;

// The prefix of word[0, length), 1 <= length.
inline constexpr std::uint16_t prefixOfWord(const unsigned char* word, std::size_t length) {
  return prefixKey(word[0], length > 1 ? word[1] : 0);
}
inline std::uint16_t prefixOfWord(const char* word, std::size_t length) {
  return prefixOfWord(reinterpret_cast<const unsigned char*>(word), length);
}
// The prefix of a NUL-terminated word of at least one byte, read without
// its length: a one-byte word's NUL is the second byte.
inline std::uint16_t prefixOfWord(const char* word) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(word);
  return prefixKey(bytes[0], bytes[1]);
}

// Whether an entry of a line of `length` bytes is a run of word bytes that
// a build cut into several words (each of at most MAX_WORD_BYTES), so that
// its postings are pieces of it, not all of it.
inline constexpr bool isCutRun(std::size_t length) { return length > MAX_WORD_BYTES; }

// The length of a line record's text[0, length) without its line end (an
// LF, a CR, or CR LF, last): a line end is no part of any answer.
inline constexpr std::size_t lineTextLength(const char* text, std::size_t length) {
  if (length > 0 && text[length - 1] == '\n') --length;
  if (length > 0 && text[length - 1] == '\r') --length;
  return length;
}

inline std::uint16_t readLe16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t readLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t readLe64(const unsigned char* p) {
  return static_cast<std::uint64_t>(readLe32(p)) |
         (static_cast<std::uint64_t>(readLe32(p + 4)) << 32);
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

inline unsigned char* writeLe64(unsigned char* p, std::uint64_t v) {
  writeLe32(p, static_cast<std::uint32_t>(v));
  return writeLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace synodict

#endif  // SYNODICT_DICT_FORMAT_H_
