// trailer.h: the trailer that ends a dictionary written by the companion
// library's build: how the file was built, and a hash of every byte before
// it. format.h holds its layout.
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
  char encodingName[TRAILER_ENCODING_NAME_BYTES + 1] = {};  // NUL-terminated
  std::uint64_t hash = 0;  // XXH3-64 of the content before the trailer
};

// True when data[0, size) ends in the trailer's magic: such a file has a
// trailer, well-formed or not.
bool endsInTrailerMagic(const unsigned char* data, std::size_t size);

// True when data[0, size) ends in a well-formed trailer (the magic, a known
// version, rules code and flags, a zero-padded name, and room for a header
// before it): then `out` holds it and *contentBytes (may be null) the bytes
// before it. False otherwise, with *contentBytes = size.
bool readTrailer(const unsigned char* data, std::size_t size, Trailer& out,
                 std::size_t* contentBytes);

// True when the hash of data[0, contentBytes) is the one `trailer` records.
bool trailerHashMatches(const unsigned char* data, std::size_t contentBytes,
                        const Trailer& trailer);

// Lays `trailer` out in out[0, TRAILER_BYTES).
void encodeTrailer(const Trailer& trailer, unsigned char* out);

}  // namespace synodict

#endif  // SYNODICT_DICT_TRAILER_H_
