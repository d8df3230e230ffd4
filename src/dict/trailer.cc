// trailer.cc: reading, checking and laying out a dictionary's trailer.
#include "dict/trailer.h"

#include <xxhash.h>

#include <cstring>

namespace synodict {

bool endsInTrailerMagic(const unsigned char* data, std::size_t size) {
  return size >= TRAILER_MAGIC_BYTES && std::memcmp(data + size - TRAILER_MAGIC_BYTES,
                                                    TRAILER_MAGIC_TEXT, TRAILER_MAGIC_BYTES) == 0;
}

bool readTrailer(const unsigned char* data, std::size_t size, Trailer& out,
                 std::size_t* contentBytes) {
  if (contentBytes != nullptr) *contentBytes = size;
  if (size < HEADER_BYTES + TRAILER_BYTES || !endsInTrailerMagic(data, size)) return false;
  const unsigned char* t = data + size - TRAILER_BYTES;
  Trailer trailer;
  trailer.version = readLe16(t + TRAILER_VERSION);
  if (trailer.version != TRAILER_CURRENT_VERSION) return false;
  const std::uint8_t rules = t[TRAILER_RULES];
  if (rules == TRAILER_RULES_DOUBLE_BYTE) {
    trailer.bytes = ByteRules::DOUBLE_BYTE;
  } else if (rules == TRAILER_RULES_UTF8) {
    trailer.bytes = ByteRules::UTF8;
  } else {
    return false;
  }
  const std::uint8_t flags = t[TRAILER_FLAGS];
  if ((flags & ~TRAILER_KNOWN_FLAGS) != 0) return false;
  trailer.extendedLimits = (flags & TRAILER_FLAG_EXTENDED_LIMITS) != 0;
  const unsigned char* name = t + TRAILER_ENCODING_NAME;
  std::size_t nameBytes = 0;
  while (nameBytes < TRAILER_ENCODING_NAME_BYTES && name[nameBytes] != 0) ++nameBytes;
  for (std::size_t i = nameBytes; i < TRAILER_ENCODING_NAME_BYTES; ++i) {
    if (name[i] != 0) return false;
  }
  std::memcpy(trailer.encodingName, name, nameBytes);
  trailer.encodingName[nameBytes] = '\0';
  trailer.hash = readLe64(t + TRAILER_HASH);
  out = trailer;
  if (contentBytes != nullptr) *contentBytes = size - TRAILER_BYTES;
  return true;
}

bool trailerHashMatches(const unsigned char* data, std::size_t contentBytes,
                        const Trailer& trailer) {
  return XXH3_64bits(data, contentBytes) == trailer.hash;
}

void encodeTrailer(const Trailer& trailer, unsigned char* out) {
  std::memset(out, 0, TRAILER_BYTES);
  std::size_t nameBytes = 0;
  while (nameBytes < TRAILER_ENCODING_NAME_BYTES && trailer.encodingName[nameBytes] != '\0') {
    ++nameBytes;
  }
  std::memcpy(out + TRAILER_ENCODING_NAME, trailer.encodingName, nameBytes);
  writeLe64(out + TRAILER_HASH, trailer.hash);
  out[TRAILER_RULES] =
      trailer.bytes == ByteRules::UTF8 ? TRAILER_RULES_UTF8 : TRAILER_RULES_DOUBLE_BYTE;
  out[TRAILER_FLAGS] = trailer.extendedLimits ? TRAILER_FLAG_EXTENDED_LIMITS : 0;
  writeLe16(out + TRAILER_VERSION, trailer.version);
  std::memcpy(out + TRAILER_MAGIC, TRAILER_MAGIC_TEXT, TRAILER_MAGIC_BYTES);
}

}  // namespace synodict
