// fold.h: the folding of words, with utf8proc's tables: NFC and full case
// folding. Only the companion library links it, so that the first library
// needs no more than it ever did.
#ifndef SYNODICT_EXT_FOLD_H_
#define SYNODICT_EXT_FOLD_H_

#include <cstddef>
#include <cstdint>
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

// The folding of an ASCII query, NUL-terminated, into out[0, MAX_WORD_BYTES]
// with its NUL, in the one pass that finds its end: FOLDED with *length
// its bytes; NOT_ASCII when a byte past ASCII comes first (foldQuery then
// folds it); TOO_LONG for more than MAX_WORD_BYTES bytes of ASCII, which
// fold to as many. Inline: a handle's lookup of an ASCII word costs little
// more folded than not.
enum class AsciiFold { FOLDED, NOT_ASCII, TOO_LONG };
inline AsciiFold foldAsciiQuery(const char* word, char* out, std::size_t* length) noexcept {
  for (std::size_t i = 0;; ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c == 0) {
      out[i] = '\0';
      *length = i;
      return AsciiFold::FOLDED;
    }
    if (c >= 0x80) return AsciiFold::NOT_ASCII;
    if (i == MAX_WORD_BYTES) return AsciiFold::TOO_LONG;
    out[i] = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c + ('a' - 'A') : c);
  }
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
