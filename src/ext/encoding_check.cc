// encoding_check.cc: IconvEncodingCheck.
#include "ext/encoding_check.h"

#include <cerrno>
#include <cstring>

#include "synodict_ext.h"

namespace synodict {
namespace {

// Tells whether bytes are characters of a named encoding by converting them to UTF-8 with iconv
// and discarding the output. open probes the converter and, under the double-byte rules, tries
// each pair once to fill a table. firstForeign walks a line by that table and turns to iconv only
// when the walk stops early. Probes and lines alike go through converts, which resets the one
// shared converter first, so calls on the same object must not overlap.
const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);

// The ASCII bytes a source's words and separators are made of.
constexpr char FORMAT_ASCII[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/";

// "UTF-8", "utf8", "UTF_8": the encoding whose rules the UTF-8 build has.
bool isUtf8Name(const std::string& name) {
  std::string folded;
  for (const char c : name) {
    if (c == '-' || c == '_') continue;
    // Upper-cased by hand, so the process locale has no say in the match.
    folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return folded == "UTF8";
}

}  // namespace

bool isRecordableEncodingName(const char* name) {
  std::size_t n = 0;
  for (; name[n] != '\0'; ++n) {
    // Reached only when another byte follows n accepted ones, so a name of exactly the limit still
    // ends at its NUL and passes.
    if (n == SYNODICT_ENCODING_NAME_BYTES) return false;
    const auto c = static_cast<unsigned char>(name[n]);
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return n > 0;
}

std::unique_ptr<IconvEncodingCheck> IconvEncodingCheck::open(const std::string& name,
                                                             ByteRules rules, Opened* why) {
  *why = Opened::OK;
  if (isUtf8(rules) && isUtf8Name(name)) return nullptr;
  const iconv_t converter = ::iconv_open("UTF-8", name.c_str());
  if (converter == NO_CONVERTER) {
    *why = errno == ENOMEM ? Opened::NO_MEMORY : Opened::UNKNOWN;
    return nullptr;
  }
  // From here the object owns the converter, and each early return below closes it through the
  // destructor.
  std::unique_ptr<IconvEncodingCheck> check(new IconvEncodingCheck(converter, rules));
  // Readers split answers at "/" and compare ASCII words as they are.
  char out[sizeof FORMAT_ASCII * 4];
  char* in = const_cast<char*>(FORMAT_ASCII);
  std::size_t inLeft = sizeof FORMAT_ASCII - 1;
  char* to = out;
  std::size_t outLeft = sizeof out;
  ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (::iconv(converter, &in, &inLeft, &to, &outLeft) == static_cast<std::size_t>(-1) ||
      static_cast<std::size_t>(to - out) != sizeof FORMAT_ASCII - 1 ||
      std::memcmp(out, FORMAT_ASCII, sizeof FORMAT_ASCII - 1) != 0) {
    *why = Opened::NOT_ASCII;
    return nullptr;
  }
  // A lead byte alone is an incomplete character, which iconv reports as an error, so a
  // double-byte encoding passes this probe.
  for (unsigned c = 0x81; c <= 0xFE; ++c) {
    const unsigned char single = static_cast<unsigned char>(c);
    const unsigned char* stop = nullptr;
    if (check->converts(&single, &single + 1, &stop)) {
      *why = Opened::SINGLE_BYTE;
      return nullptr;
    }
  }
  if (rules == ByteRules::DOUBLE_BYTE) {
    const unsigned char* stop = nullptr;
    unsigned char pair[2];
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        pair[0] = static_cast<unsigned char>(lead);
        pair[1] = static_cast<unsigned char>(trail);
        // The index is the pair read big-endian, as firstForeign computes it: lead 0x81 with trail
        // 0x40 sets bit 0x8140.
        if (check->converts(pair, pair + 2, &stop)) check->pairs_.set(lead << 8 | trail);
      }
    }
  }
  return check;
}

IconvEncodingCheck::~IconvEncodingCheck() { ::iconv_close(converter_); }

bool IconvEncodingCheck::converts(const unsigned char* begin, const unsigned char* end,
                                  const unsigned char** stop) const {
  ::iconv(converter_, nullptr, nullptr, nullptr, nullptr);
  // Glibc's iconv takes a non-const input pointer but never writes through it.
  char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(begin));
  std::size_t inLeft = static_cast<std::size_t>(end - begin);
  char out[4096];
  while (inLeft > 0) {
    char* to = out;
    std::size_t outLeft = sizeof out;
    // E2BIG only means that out is full: in has advanced, so the loop goes on from there and
    // overwrites the output.
    if (::iconv(converter_, &in, &inLeft, &to, &outLeft) == static_cast<std::size_t>(-1) &&
        errno != E2BIG) {
      *stop = reinterpret_cast<const unsigned char*>(in);
      return false;
    }
  }
  char* to = out;
  std::size_t outLeft = sizeof out;
  // A null input flushes what the converter still holds; a failure here has no input position, so
  // the end is reported.
  if (::iconv(converter_, nullptr, nullptr, &to, &outLeft) == static_cast<std::size_t>(-1)) {
    *stop = end;
    return false;
  }
  return true;
}

const unsigned char* IconvEncodingCheck::firstForeign(const unsigned char* begin,
                                                      const unsigned char* end) const {
  const unsigned char* p = begin;
  if (rules_ == ByteRules::DOUBLE_BYTE) {
    // A lead byte with nothing after it stops the walk, as p + 1 < end keeps the test from reading
    // past the line.
    while (p < end && (*p < 0x80 || (p + 1 < end && pairs_.test(p[0] << 8 | p[1])))) {
      p += *p < 0x80 ? 1 : 2;
    }
  } else {
    while (p < end && *p < 0x80) ++p;
  }
  if (p == end) return nullptr;
  const unsigned char* stop = nullptr;
  // A stopped walk is not yet a fault: a longer character can stop it and still convert.
  return converts(begin, end, &stop) ? nullptr : stop;
}

}  // namespace synodict
