// byte_masks.h: which of 64 bytes belong to a class, as the bits of one
// word (bit i for p[i]). A scan that walks these masks takes a branch per
// block of bytes where a walk over the bytes takes one per word, which it
// mispredicts at every word's end.
#ifndef SYNODICT_SCAN_BYTE_MASKS_H_
#define SYNODICT_SCAN_BYTE_MASKS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace synodict {

inline constexpr std::size_t MASK_BYTES = 64;

namespace masks_detail {

inline constexpr std::uint64_t ONES = 0x0101010101010101ull;
inline constexpr std::uint64_t HIGH = 0x80 * ONES;

// The high bit of each of the eight bytes of `flags` (nothing else set),
// gathered into the low eight bits, byte i to bit i.
inline std::uint64_t gather(std::uint64_t flags) {
  return ((flags >> 7) * 0x0102040810204080ull) >> 56;
}

// Eight bytes, p[0] lowest whatever the machine's byte order.
inline std::uint64_t load(const unsigned char* p) {
  std::uint64_t bytes;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bytes, p, sizeof bytes);
  } else {
    bytes = 0;
    for (std::size_t i = 0; i < 8; ++i) bytes |= std::uint64_t{p[i]} << (8 * i);
  }
  return bytes;
}

// The high bit of every byte of x equal to c.
inline std::uint64_t equal(std::uint64_t x, unsigned char c) {
  const std::uint64_t zero = x ^ (c * ONES);
  return ~(((zero & ~HIGH) + ~HIGH) | zero) & HIGH;
}

}  // namespace masks_detail

// Bit i set where p[i] is a or b, for p[0, 64).
inline std::uint64_t bytesEqual(const unsigned char* p, unsigned char a, unsigned char b) {
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(static_cast<char>(a));
  const __m128i second = _mm_set1_epi8(static_cast<char>(b));
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < MASK_BYTES / 16; ++i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, first), _mm_cmpeq_epi8(x, second));
    const auto bits = static_cast<std::uint16_t>(_mm_movemask_epi8(hit));
    mask |= static_cast<std::uint64_t>(bits) << (16 * i);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < MASK_BYTES / 8; ++i) {
    const std::uint64_t x = masks_detail::load(p + 8 * i);
    const std::uint64_t hit = masks_detail::equal(x, a) | masks_detail::equal(x, b);
    mask |= masks_detail::gather(hit) << (8 * i);
  }
  return mask;
#endif
}

// 64 bytes loaded once, for several masks of them.
class ByteBlock {
 public:
  explicit ByteBlock(const unsigned char* p) {
#if defined(__SSE2__)
    for (std::size_t i = 0; i < PARTS; ++i) {
      parts[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    }
#else
    std::memcpy(bytes, p, MASK_BYTES);
#endif
  }

  // Bit i set where low <= p[i] <= high.
  std::uint64_t between(unsigned char low, unsigned char high) const {
#if defined(__SSE2__)
    const __m128i from = _mm_set1_epi8(static_cast<char>(low));
    const __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
    return gather([from, span](__m128i x) {
      // p[i] - low, wrapping, is at most high - low exactly in the range.
      const __m128i offset = _mm_sub_epi8(x, from);
      return _mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset);
    });
#else
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < MASK_BYTES; ++i) {
      mask |= std::uint64_t{bytes[i] >= low && bytes[i] <= high} << i;
    }
    return mask;
#endif
  }

  // Bit i set where p[i] is an ASCII letter or digit.
  std::uint64_t letterOrDigit() const {
#if defined(__SSE2__)
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i a = _mm_set1_epi8('a');
    const __m128i letters = _mm_set1_epi8('z' - 'a');
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i digits = _mm_set1_epi8('9' - '0');
    return gather([=](__m128i x) {
      // With the case bit set, the capitals are the small letters, and no
      // other byte becomes one.
      const __m128i letter = _mm_sub_epi8(_mm_or_si128(x, caseBit), a);
      const __m128i digit = _mm_sub_epi8(x, zero);
      return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(letter, letters), letter),
                          _mm_cmpeq_epi8(_mm_min_epu8(digit, digits), digit));
    });
#else
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < MASK_BYTES; ++i) {
      const unsigned char c = bytes[i];
      const bool in = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      mask |= std::uint64_t{in} << i;
    }
    return mask;
#endif
  }

 private:
#if defined(__SSE2__)
  static constexpr std::size_t PARTS = MASK_BYTES / 16;

  // The bits of test(x), a byte of 0xFF or 0 each, over the four parts,
  // written out: a loop is not always unrolled.
  template <typename Test>
  std::uint64_t gather(Test test) const {
    const auto bits = [&](std::size_t i) {
      return static_cast<std::uint64_t>(
                 static_cast<std::uint16_t>(_mm_movemask_epi8(test(parts[i]))))
             << (16 * i);
    };
    return bits(0) | bits(1) | bits(2) | bits(3);
  }

  __m128i parts[PARTS];
#else
  unsigned char bytes[MASK_BYTES];
#endif
};

}  // namespace synodict

#endif  // SYNODICT_SCAN_BYTE_MASKS_H_
