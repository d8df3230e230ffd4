// damage.h: a dictionary's bytes changed the ways a disk, a copy or a
// hostile writer change them, and one set of such variants of a built file
// that the per-call lookup's and the handle's damage tests both run.
#ifndef SYNODICT_TESTS_SUPPORT_DAMAGE_H_
#define SYNODICT_TESTS_SUPPORT_DAMAGE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace synodict::test {

// The file with the byte at `offset` increased by one (wrapping).
std::string incrementByte(std::string file, std::size_t offset);
// The file with the byte at `offset` set to `value`.
std::string setByte(std::string file, std::size_t offset, unsigned char value);
// The file without its last `bytes` bytes.
std::string shrink(std::string file, std::size_t bytes);
// A file that ends in a trailer of either version (as its version field
// says), with the trailer's hash made that of the content again: damage
// the hash no longer reveals.
std::string fixHash(std::string file);

// A source whose dictionary holds two-byte and one-byte prefixes, a word in
// several lines, CR LF and double-byte words.
extern const char* const DAMAGE_SOURCE;

enum class Damage {
  CUT,          // the file's first bytes: its sections no longer fit
  OVERWRITTEN,  // one byte of the file changed
  NONE,         // the file's own bytes: a byte set to what it was
};

struct Damaged {
  std::string what;  // for failure messages
  std::string bytes;
  Damage damage;
};

// `file` cut at every length, each of its bytes set to 0, 1, "/", "a",
// "e", 0x80 and 0xFF, and each XORed with 1, "/", 0x80 and 0xFF.
std::vector<Damaged> damagedVariants(const std::string& file);

}  // namespace synodict::test

#endif  // SYNODICT_TESTS_SUPPORT_DAMAGE_H_
