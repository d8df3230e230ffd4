// trailer.cc: reading, checking and laying out a dictionary's trailer.
#include "dict/trailer.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace synodict {
namespace {

// True for n of 0, which the name check in readTrailerTail relies on when a name fills its whole
// field.
bool allZero(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// The version 2 head at `head` of a file of `size` bytes, into `trailer`;
// false when it holds what this version of the library does not read.
bool readHead(const unsigned char* head, std::uint64_t size, Trailer& trailer) {
  trailer.indexOffset = readLe64(head + TRAILER_V2_INDEX_OFFSET);
  trailer.indexLength = readLe64(head + TRAILER_V2_INDEX_LENGTH);
  trailer.indexVersion = readLe16(head + TRAILER_V2_INDEX_VERSION);
  if (trailer.indexVersion == 0) {
    if (trailer.indexOffset != 0 || trailer.indexLength != 0) return false;
  } else {
    // After the header, ending where the trailer starts.
    const std::uint64_t end = size - TRAILER_V2_BYTES;
    // The offset is held against `end` before it is subtracted, so the difference cannot wrap. In
    // a file of 1,000 bytes, end is 936, and an index at 900 must be exactly 36 bytes long.
    if (trailer.indexOffset < HEADER_BYTES || trailer.indexOffset > end ||
        trailer.indexLength != end - trailer.indexOffset) {
      return false;
    }
  }
  if (!allZero(head + TRAILER_V2_RESERVED, TRAILER_V2_HEAD_BYTES - TRAILER_V2_RESERVED)) {
    return false;
  }
  const bool unicode = !allZero(head + TRAILER_V2_UNICODE, 3);
  // Needs trailer.folded already set from the flags in the tail, so the caller must read those
  // before it calls this.
  if (unicode != trailer.folded) return false;
  std::memcpy(trailer.unicodeVersion, head + TRAILER_V2_UNICODE, 3);
  return true;
}

}  // namespace

// Extended limits alone stay with version 1. A stored index is not considered here, though
// encodeTrailer writes the index fields only from version 2 on.
std::uint16_t trailerVersionFor(ByteRules bytes, bool folded) {
  return bytes == ByteRules::UTF8_PHRASES || folded ? 2 : 1;
}

bool endsInTrailerMagic(const unsigned char* data, std::size_t size) {
  return size >= TRAILER_MAGIC_BYTES && std::memcmp(data + size - TRAILER_MAGIC_BYTES,
                                                    TRAILER_MAGIC_TEXT, TRAILER_MAGIC_BYTES) == 0;
}

bool readTrailer(const unsigned char* data, std::size_t size, Trailer& out,
                 std::size_t* contentBytes) {
  // Set before anything can fail, so that a file without a readable trailer counts as content from
  // end to end. On success only the trailer is taken off; a stored index is still counted.
  if (contentBytes != nullptr) *contentBytes = size;
  const std::size_t tailBytes = std::min(size, TRAILER_V2_BYTES);
  if (!readTrailerTail(data + size - tailBytes, tailBytes, size, out)) return false;
  if (contentBytes != nullptr) *contentBytes = size - out.size();
  return true;
}

bool readTrailerTail(const unsigned char* tail, std::size_t tailBytes, std::uint64_t size,
                     Trailer& out) {
  // The version is not known until the tail is read, so the longer trailer's 64 bytes are asked
  // for in any case, or the whole file when it is shorter. For a file of 1,000 bytes, a tail of 36
  // is refused even if its trailer is version 1.
  if (tailBytes < std::min<std::uint64_t>(size, TRAILER_V2_BYTES)) return false;
  // Offsets below are from the file's end, through `end`.
  const unsigned char* const end = tail + tailBytes;
  // At least 38 bytes: with the test above, this keeps end - TRAILER_BYTES inside the tail.
  if (size < HEADER_BYTES + TRAILER_BYTES || !endsInTrailerMagic(tail, tailBytes)) return false;
  const unsigned char* t = end - TRAILER_BYTES;  // the tail every version ends in
  // Filled apart from `out`, which therefore stays untouched whenever this returns false.
  Trailer trailer;
  trailer.version = readLe16(t + TRAILER_VERSION);
  if (trailer.version != 1 && trailer.version != 2) return false;
  const bool second = trailer.version == 2;
  // From 66 bytes on, the tail is known to hold 64, so the head read below lies inside it.
  if (second && size < HEADER_BYTES + TRAILER_V2_BYTES) return false;
  const std::uint8_t rules = t[TRAILER_RULES];
  if (rules == TRAILER_RULES_DOUBLE_BYTE) {
    trailer.bytes = ByteRules::DOUBLE_BYTE;
  } else if (rules == TRAILER_RULES_UTF8) {
    trailer.bytes = ByteRules::UTF8;
  } else if (second && rules == TRAILER_RULES_UTF8_PHRASES) {
    trailer.bytes = ByteRules::UTF8_PHRASES;
  } else {
    return false;
  }
  const std::uint8_t flags = t[TRAILER_FLAGS];
  // A flag unknown to the version refuses the trailer: 0x2 passes in version 2 but not in version
  // 1.
  if ((flags & ~(second ? TRAILER_V2_KNOWN_FLAGS : TRAILER_KNOWN_FLAGS)) != 0) return false;
  trailer.extendedLimits = (flags & TRAILER_FLAG_EXTENDED_LIMITS) != 0;
  trailer.folded = (flags & TRAILER_FLAG_FOLDED) != 0;
  // Folding is defined for the phrase rules alone.
  if (trailer.folded && trailer.bytes != ByteRules::UTF8_PHRASES) return false;
  // Takes the size of the file, not of the tail, because the index offset counts from the file's
  // start.
  if (second && !readHead(end - TRAILER_V2_BYTES, size, trailer)) return false;
  const unsigned char* name = t + TRAILER_ENCODING_NAME;
  std::size_t nameBytes = 0;
  while (nameBytes < TRAILER_ENCODING_NAME_BYTES && name[nameBytes] != 0) ++nameBytes;
  // Nothing may follow the first zero byte, so each name has just one form in the file. A name of
  // 16 bytes leaves nothing to test.
  if (!allZero(name + nameBytes, TRAILER_ENCODING_NAME_BYTES - nameBytes)) return false;
  std::memcpy(trailer.encodingName, name, nameBytes);
  trailer.encodingName[nameBytes] = '\0';
  trailer.hash = readLe64(t + TRAILER_HASH);
  out = trailer;
  return true;
}

// `contentBytes` must reach up to the trailer, a stored index included; checkAsOpened passes the
// trailer's offset for this.
bool trailerHashMatches(const unsigned char* data, std::size_t contentBytes,
                        const Trailer& trailer) {
  return XXH3_64bits(data, contentBytes) == trailer.hash;
}

// `out` must have room for trailer.size() bytes. The version has to suit the rules, as
// trailerVersionFor picks it: readTrailerTail refuses a version 1 trailer with the phrase rules or
// the folded flag.
void encodeTrailer(const Trailer& trailer, unsigned char* out) {
  const std::size_t bytes = trailer.size();
  // Clearing first supplies the name's padding, the reserved bytes and the zeros that stand for no
  // index and no folding.
  std::memset(out, 0, bytes);
  if (trailer.version >= 2 && trailer.folded) {
    std::memcpy(out + TRAILER_V2_UNICODE, trailer.unicodeVersion, 3);
  }
  if (trailer.version >= 2 && trailer.hasIndex()) {
    writeLe64(out + TRAILER_V2_INDEX_OFFSET, trailer.indexOffset);
    writeLe64(out + TRAILER_V2_INDEX_LENGTH, trailer.indexLength);
    writeLe16(out + TRAILER_V2_INDEX_VERSION, trailer.indexVersion);
  }
  // The shared tail starts at 28 in version 2 and at 0 in version 1.
  unsigned char* const t = out + bytes - TRAILER_BYTES;
  std::size_t nameBytes = 0;
  while (nameBytes < TRAILER_ENCODING_NAME_BYTES && trailer.encodingName[nameBytes] != '\0') {
    ++nameBytes;
  }
  std::memcpy(t + TRAILER_ENCODING_NAME, trailer.encodingName, nameBytes);
  // Stored as given: the caller must have hashed the bytes before the trailer already.
  writeLe64(t + TRAILER_HASH, trailer.hash);
  std::uint8_t rules = TRAILER_RULES_DOUBLE_BYTE;
  if (trailer.bytes == ByteRules::UTF8) rules = TRAILER_RULES_UTF8;
  if (trailer.bytes == ByteRules::UTF8_PHRASES) rules = TRAILER_RULES_UTF8_PHRASES;
  t[TRAILER_RULES] = rules;
  t[TRAILER_FLAGS] =
      static_cast<std::uint8_t>((trailer.extendedLimits ? TRAILER_FLAG_EXTENDED_LIMITS : 0) |
                                (trailer.folded ? TRAILER_FLAG_FOLDED : 0));
  writeLe16(t + TRAILER_VERSION, trailer.version);
  std::memcpy(t + TRAILER_MAGIC, TRAILER_MAGIC_TEXT, TRAILER_MAGIC_BYTES);
}

}  // namespace synodict
