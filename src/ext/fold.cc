// fold.cc: foldWord over utf8proc.
#include "ext/fold.h"

#include <utf8proc.h>

#include <cstring>
#include <vector>

#include "dict/format.h"
#include "synodict_ext.h"

namespace synodict {
namespace {

constexpr utf8proc_option_t FOLD_OPTIONS =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);

// Code points the decomposition of a word may take. Composition joins at
// most a few marks to their base, so a word whose decomposition needs more
// composes to far more than MAX_WORD_BYTES bytes.
constexpr std::size_t FOLD_CODE_POINTS = 1024;

// foldWord past ASCII. Apart, so that the ASCII path's frame stays small.
[[gnu::noinline]] FoldedWord foldByTables(const unsigned char* word, std::size_t length,
                                          unsigned char* out, std::size_t capacity) noexcept {
  // One more than the decomposition may fill: the re-encoding ends in a NUL.
  utf8proc_int32_t points[FOLD_CODE_POINTS + 1];
  const utf8proc_ssize_t n =
      utf8proc_decompose(word, static_cast<utf8proc_ssize_t>(length), points,
                         static_cast<utf8proc_ssize_t>(FOLD_CODE_POINTS), FOLD_OPTIONS);
  if (n < 0) return FoldedWord{n != UTF8PROC_ERROR_INVALIDUTF8, capacity + 1};
  if (static_cast<std::size_t>(n) > FOLD_CODE_POINTS) return FoldedWord{true, capacity + 1};
  const utf8proc_ssize_t bytes = utf8proc_reencode(points, n, FOLD_OPTIONS);
  if (bytes < 0) return FoldedWord{true, capacity + 1};
  const auto folded = static_cast<std::size_t>(bytes);
  if (folded <= capacity) std::memcpy(out, points, folded);
  return FoldedWord{true, folded};
}

}  // namespace

FoldedWord foldWord(const unsigned char* word, std::size_t length, unsigned char* out,
                    std::size_t capacity) noexcept {
  // ASCII and the CJK ideographs of U+3400-U+9FFF are their own NFC and
  // case folding, and no two of them compose: a word of nothing else is
  // copied, its capitals lowered, in one pass that leaves at the first
  // other character (as it does when `out` is full).
  const std::size_t room = length < capacity ? length : capacity;
  std::size_t i = 0;
  while (i < room) {
    const unsigned char c = word[i];
    if (c < 0x80) {
      out[i] =
          static_cast<unsigned char>(static_cast<unsigned>(c - 'A') < 26u ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    // U+3400-U+9FFF: E3 90 80 to E9 BF BF.
    const bool ideograph = c >= 0xE3 && c <= 0xE9 && i + 2 < length &&
                           (word[i + 1] & 0xC0) == 0x80 && (word[i + 2] & 0xC0) == 0x80 &&
                           (c != 0xE3 || word[i + 1] >= 0x90);
    if (!ideograph || i + 3 > room) break;
    out[i] = c;
    out[i + 1] = word[i + 1];
    out[i + 2] = word[i + 2];
    i += 3;
  }
  if (i == length) return FoldedWord{true, length};
  return foldByTables(word, length, out, capacity);
}

bool foldQuery(const char* word, std::size_t length, char* out, std::size_t* folded) noexcept {
  if (length == 0 || length > MAX_FOLDED_QUERY_BYTES) return false;
  const FoldedWord f = foldWord(reinterpret_cast<const unsigned char*>(word), length,
                                reinterpret_cast<unsigned char*>(out), MAX_WORD_BYTES);
  if (!f.wellFormed || f.bytes > MAX_WORD_BYTES) return false;
  out[f.bytes] = '\0';
  *folded = f.bytes;
  return true;
}

bool foldWhole(const unsigned char* word, std::size_t length, std::string& out) {
  const auto bytes = static_cast<utf8proc_ssize_t>(length);
  // Measured first: only ill-formed UTF-8 fails a decomposition.
  const utf8proc_ssize_t n = utf8proc_decompose(word, bytes, nullptr, 0, FOLD_OPTIONS);
  if (n < 0) return false;
  std::vector<utf8proc_int32_t> points(static_cast<std::size_t>(n) + 1);
  utf8proc_decompose(word, bytes, points.data(), n, FOLD_OPTIONS);
  const utf8proc_ssize_t folded = utf8proc_reencode(points.data(), n, FOLD_OPTIONS);
  if (folded < 0) return false;
  out.assign(reinterpret_cast<const char*>(points.data()), static_cast<std::size_t>(folded));
  return true;
}

bool buildFolds(std::uint32_t flags, std::uint32_t format) noexcept {
  if ((flags & SYNODICT_BUILD_FOLD) != 0) return true;
  if ((flags & SYNODICT_BUILD_NO_FOLD) != 0) return false;
  return format == FORMAT_OF_MYTHES;
}

void foldingUnicodeVersion(std::uint8_t out[3]) noexcept {
  // "15.0.0": up to three numbers, each below 256.
  const char* p = utf8proc_unicode_version();
  for (int i = 0; i < 3; ++i) {
    unsigned value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<unsigned>(*p++ - '0');
    out[i] = static_cast<std::uint8_t>(value > 255 ? 255 : value);
    if (*p == '.') ++p;
  }
}

std::size_t Utf8procFolder::fold(const unsigned char* word, std::size_t length,
                                 unsigned char* out) const {
  return foldWord(word, length, out, MAX_WORD_BYTES).bytes;
}

}  // namespace synodict
