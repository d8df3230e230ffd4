// builder.h: compiles a synonym source held in memory into the bytes of a
// dictionary file.
//
// The work is split in two so that nothing is written before the source is
// known to be good: prepareDictionary scans and checks the whole text and
// lays out everything but the line records in memory; writeDictionary then
// streams the file out.
#ifndef SYNODICT_DICT_BUILDER_H_
#define SYNODICT_DICT_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dict/format.h"

namespace synodict {

struct PrefixEntry {
  unsigned char prefix[2];
  std::uint32_t count;        // words with this prefix in the whole text
  std::uint64_t totalLength;  // their bytes
};

// Everything a build has worked out before it writes. It borrows the text,
// which must outlive it.
struct DictionaryPlan {
  const unsigned char* text = nullptr;
  std::size_t textLength = 0;
  std::vector<PrefixEntry> entries;  // in first-occurrence order
  std::vector<std::uint32_t> lineOffsets;
  std::vector<unsigned char> sections;  // every PostingSection, back to back
  // What the header, the index and the line records go out through. Taken
  // with the rest, before the file is touched, so that no allocation can
  // fail once an old dictionary has been removed.
  std::vector<unsigned char> writeBuffer;
};

// Scans text[0, length) (text[length] must be NUL) and fills `plan`.
// Returns DICT_OK, DICT_ERR_BAD_SOURCE, DICT_ERR_TOO_MANY_PREFIXES,
// DICT_ERR_TOO_MANY_LINES, DICT_ERR_TOO_MANY_WORDS, DICT_ERR_LINE_TOO_LONG or
// DICT_ERR_TOO_LARGE. *lineCounter receives the line ends passed when the
// scan stopped: the number of lines on success. Throws std::bad_alloc.
Status prepareDictionary(const unsigned char* text, std::size_t length, DictionaryPlan& plan,
                         std::uint32_t* lineCounter);

// Writes the planned file to `fd` from offset 0. Returns DICT_OK, or
// DICT_ERR_WRITE with errno set by the failed write. Allocates nothing.
Status writeDictionary(DictionaryPlan& plan, int fd);

}  // namespace synodict

#endif  // SYNODICT_DICT_BUILDER_H_
