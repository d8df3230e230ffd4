// trailer.h: the trailer that ends a dictionary written by the companion
// library's build: how the file was built, and a hash of every byte before
// it. format.h holds its layout, both versions of it.
#ifndef SYNODICT_DICT_TRAILER_H_
#define SYNODICT_DICT_TRAILER_H_

#include <cstddef>
#include <cstdint>

#include "dict/format.h"
#include "scan/scanner.h"

namespace synodict {

struct Trailer {
  std::uint16_t version = TRAILER_CURRENT_VERSION;
  ByteRules bytes = ByteRules::DOUBLE_BYTE;
  bool extendedLimits = false;
  bool folded = false;                                      // version 2
  std::uint8_t unicodeVersion[3] = {};                      // version 2, when folded
  char encodingName[TRAILER_ENCODING_NAME_BYTES + 1] = {};  // NUL-terminated
  std::uint64_t hash = 0;  // XXH3-64 of the content before the trailer
  // Version 2: the stored answer index, all zero for none. When there is
  // one it stands right before the trailer.
  std::uint64_t indexOffset = 0;
  std::uint64_t indexLength = 0;
  std::uint16_t indexVersion = 0;

  bool hasIndex() const { return indexVersion != 0; }

  // The bytes this version takes at the end of the file.
  std::size_t size() const { return version >= 2 ? TRAILER_V2_BYTES : TRAILER_BYTES; }
};

// The version a build writes for these rules: 1 when version 1 can say it
// all, so that older readers read the file.
std::uint16_t trailerVersionFor(ByteRules bytes, bool folded);

// True when data[0, size) ends in the trailer's magic: such a file has a
// trailer, well-formed or not.
bool endsInTrailerMagic(const unsigned char* data, std::size_t size);

// True when data[0, size) ends in a well-formed trailer (the magic, a known
// version, rules code and flags that version knows, a zero-padded name, a
// version 2 head whose answer index, if any, fills the bytes between the
// line records' room and the trailer, with a Unicode version just when
// folded, and room for a header before it): then `out` holds it and
// *contentBytes (may be null) the bytes before it. False otherwise, with
// *contentBytes = size.
bool readTrailer(const unsigned char* data, std::size_t size, Trailer& out,
                 std::size_t* contentBytes);

// readTrailer for a file of `size` bytes whose last `tailBytes` bytes (at
// most TRAILER_V2_BYTES, all of them when the file is shorter) are at
// `tail`: what a caller reads without the rest of the file.
bool readTrailerTail(const unsigned char* tail, std::size_t tailBytes, std::uint64_t size,
                     Trailer& out);

// True when the hash of data[0, contentBytes) is the one `trailer` records.
bool trailerHashMatches(const unsigned char* data, std::size_t contentBytes,
                        const Trailer& trailer);

// Lays `trailer` out in out[0, trailer.size()); `out` may always take
// TRAILER_V2_BYTES.
void encodeTrailer(const Trailer& trailer, unsigned char* out);

}  // namespace synodict

#endif  // SYNODICT_DICT_TRAILER_H_
