/*
 * Produces damaged copies of a dictionary held in memory. The editing helpers take the file by
 * value and return the changed copy, so a caller's original stays intact and edits can be chained.
 * A hash repair belongs after the last edit to the content, since it hashes the bytes as they then
 * stand.
 */
#include "support/damage.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "dict/format.h"
#include "support/dict_writer.h"

namespace synodict::test {

std::string incrementByte(std::string file, std::size_t offset) {
  // The sum is cut back to one byte, so 0xFF becomes 0x00. at() throws std::out_of_range for an
  // offset past the end.
  file.at(offset) = static_cast<char>(static_cast<unsigned char>(file.at(offset)) + 1);
  return file;
}

std::string setByte(std::string file, std::size_t offset, unsigned char value) {
  file.at(offset) = static_cast<char>(value);
  return file;
}

std::string shrink(std::string file, std::size_t bytes) {
  // Without the min, the unsigned subtraction would wrap: taking 12 bytes from a file of 10 leaves
  // an empty string.
  file.resize(file.size() - std::min(bytes, file.size()));
  return file;
}

std::string fixHash(std::string file) {
  if (file.size() < TRAILER_BYTES) throw std::invalid_argument("no room for a trailer");
  // The tail every version ends in says which version, and so how long.
  const std::size_t tail = file.size() - TRAILER_BYTES;
  // The version is stored low byte first, so 2 reads as the bytes 2, 0. Any other value is handled
  // with the TRAILER_BYTES length.
  const bool second = static_cast<unsigned char>(file[tail + TRAILER_VERSION]) == 2 &&
                      file[tail + TRAILER_VERSION + 1] == 0;
  const std::size_t bytes = second ? TRAILER_V2_BYTES : TRAILER_BYTES;
  if (file.size() < bytes) throw std::invalid_argument("no room for a trailer");
  const std::size_t content = file.size() - bytes;
  TrailerFields keep;
  keep.hashOfContent = true;
  // Only the eight hash bytes of this fresh trailer are used, so the file keeps its own name,
  // rules, flags and version, damaged or not.
  const std::string fresh = trailer(file.substr(0, content), keep);
  file.replace(tail + TRAILER_HASH, 8, fresh, TRAILER_HASH, 8);
  return file;
}

const char* const DAMAGE_SOURCE =
    "big/large/huge\r\nlarge/wide/broad\nhuge/vast\n\xB0\xA1/\xB0\xA1\xB0\xA2\nbig/b\n";

// A file of n bytes yields 12n variants: n cuts, 7n overwrites and 4n XORs. Each holds its own
// copy, so memory grows with the square of the size; keep the input small.
std::vector<Damaged> damagedVariants(const std::string& file) {
  std::vector<Damaged> variants;
  const auto add = [&](std::string what, std::string bytes) {
    const Damage damage = bytes == file ? Damage::NONE : Damage::OVERWRITTEN;
    variants.push_back({std::move(what), std::move(bytes), damage});
  };
  for (std::size_t length = 0; length < file.size(); ++length) {
    variants.push_back({"cut to " + std::to_string(length), file.substr(0, length), Damage::CUT});
  }
  for (std::size_t offset = 0; offset < file.size(); ++offset) {
    const std::string at = std::to_string(offset);
    for (const unsigned char value : {0x00, 0x01, 0x2F, 0x61, 0x65, 0x80, 0xFF}) {
      add(at + " := " + std::to_string(value), setByte(file, offset, value));
    }
    // XOR with a nonzero value changes the byte whatever it held, whereas a set may hit its own
    // value. Labels print values in decimal, 0x2F as 47.
    for (const unsigned char value : {0x01, 0x2F, 0x80, 0xFF}) {
      add(at + " ^= " + std::to_string(value),
          setByte(file, offset, static_cast<unsigned char>(file[offset] ^ value)));
    }
  }
  return variants;
}

}  // namespace synodict::test
