// fold.h: the folding of words, with utf8proc's tables: NFC and full case
// folding. Only the companion library links it, so that the first library
// needs no more than it ever did.
#ifndef SYNODICT_EXT_FOLD_H_
#define SYNODICT_EXT_FOLD_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dict/builder.h"
#include "dict/format.h"

namespace synodict {

struct FoldedWord {
  bool wellFormed;    // false for ill-formed UTF-8: nothing written
  std::size_t bytes;  // of the folded word; more than `capacity`: nothing written
};

// Folds word[0, length) into out[0, capacity) (no NUL added), allocating
// nothing: an ASCII word has its capital letters lowered, any other is
// decomposed into a buffer on the stack (UTF8PROC_STABLE |
// UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD) and composed again in place.
FoldedWord foldWord(const unsigned char* word, std::size_t length, unsigned char* out,
                    std::size_t capacity) noexcept;

// The longest query a handle folds: folding shrinks a character to a
// third of its bytes at most (U+212A KELVIN SIGN to "k"), so no longer one
// folds to a word a dictionary may hold.
inline constexpr std::size_t MAX_FOLDED_QUERY_BYTES = 3 * MAX_WORD_BYTES;

// A handle's query word[0, length) folded into out[0, MAX_WORD_BYTES], NUL
// after it, *folded its bytes: false when no dictionary word can be its
// folding (ill-formed, too long, or empty), and the word answers itself.
bool foldQuery(const char* word, std::size_t length, char* out, std::size_t* folded) noexcept;

// Room for a folded query and its NUL, written in stores of eight bytes.
inline constexpr std::size_t FOLDED_QUERY_BYTES = MAX_WORD_BYTES + 8;

// The folding of an ASCII query of at most MAX_WORD_BYTES bytes,
// NUL-terminated, into out[0, FOLDED_QUERY_BYTES) with its NUL: FOLDED,
// or UNCHANGED when it holds no capital letter (the query may then be
// looked up as it stands, in the caller's memory); else NOT_ASCII, and
// foldQuery folds it. *length receives the query's
// bytes either way. Inline, eight bytes at a time, and the folded bytes
// go out in stores of eight that the lookup's reads of them are served
// from: a handle's lookup of an ASCII word costs little more folded than
// not.
enum class AsciiFold { UNCHANGED, FOLDED, NOT_ASCII };
inline AsciiFold foldAsciiQuery(const char* word, char* out, std::size_t* length) noexcept {
  const std::size_t n = std::strlen(word);
  *length = n;
  if (n > MAX_WORD_BYTES) return AsciiFold::NOT_ASCII;  // foldQuery tells which
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  constexpr std::uint64_t HIGH = 0x80 * ONES;
  // Eight ASCII bytes lowered at once: 0x20 added to each of 'A' to 'Z'
  // (no byte carries into the next below 0x80).
  std::uint64_t capitals = 0;
  const auto lower = [&capitals](std::uint64_t v) {
    const std::uint64_t upper = (v + (0x80 - 'A') * ONES) & ~(v + (0x80 - 'Z' - 1) * ONES) & HIGH;
    capitals |= upper;
    return v | (upper >> 2);
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, word + i, sizeof v);
    if ((v & HIGH) != 0) return AsciiFold::NOT_ASCII;
    v = lower(v);
    std::memcpy(out + i, &v, sizeof v);
  }
  // The rest, and the NUL, in one more store of eight bytes: read as the
  // last eight bytes of the word, or as two overlapping halves of a short
  // one (on a big-endian machine, byte by byte).
  const std::size_t rest = n - i;
  std::uint64_t v = 0;
  if (std::endian::native == std::endian::little && rest > 0 && n >= 8) {
    std::memcpy(&v, word + n - 8, sizeof v);
    v >>= 8 * (8 - rest);
  } else if (std::endian::native == std::endian::little && rest >= 4) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, word + i, sizeof low);
    std::memcpy(&high, word + i + rest - 4, sizeof high);
    v = low | (std::uint64_t{high} << (8 * (rest - 4)));
  } else {
    for (std::size_t k = 0; k < rest; ++k) {
      v |= std::uint64_t{static_cast<unsigned char>(word[i + k])} << (8 * k);
    }
  }
  if ((v & HIGH) != 0) return AsciiFold::NOT_ASCII;
  v = lower(v);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out + i, &v, sizeof v);
  } else {
    for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return capitals != 0 ? AsciiFold::FOLDED : AsciiFold::UNCHANGED;
}

// foldWord for a word of any length into `out`, with the room it needs
// taken from the heap. Throws std::bad_alloc; false for ill-formed UTF-8.
bool foldWhole(const unsigned char* word, std::size_t length, std::string& out);

// The Unicode version of the tables, major, minor and update.
void foldingUnicodeVersion(std::uint8_t out[3]) noexcept;

// The format code of a source of lines, the one format this build call
// reads; the others are numbered as SynoDictBuildOptions.format numbers them.
inline constexpr std::uint32_t FORMAT_OF_LINES = 0;
inline constexpr std::uint32_t FORMAT_OF_MYTHES = 1;

// Whether a build with these SYNODICT_BUILD_* flags folds a source of this
// format: SYNODICT_BUILD_FOLD and SYNODICT_BUILD_NO_FOLD decide for every
// format; without either a MyThes thesaurus is folded (its entry words are
// lowercased where its synonyms keep their case, so that only folding
// finds one from the other) and any other source is not.
bool buildFolds(std::uint32_t flags, std::uint32_t format) noexcept;

class Utf8procFolder final : public WordFolder {
 public:
  std::size_t fold(const unsigned char* word, std::size_t length,
                   unsigned char* out) const override;
};

}  // namespace synodict

#endif  // SYNODICT_EXT_FOLD_H_
