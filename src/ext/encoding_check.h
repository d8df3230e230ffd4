// encoding_check.h: the build's check of a source against the encoding
// name it records, with the C library's iconv. A reader converts every
// answer from that encoding, so a word whose bytes are no characters of it
// would be lost to every reader; the build refuses it instead, at its line
// and column.
#ifndef SYNODICT_EXT_ENCODING_CHECK_H_
#define SYNODICT_EXT_ENCODING_CHECK_H_

#include <iconv.h>

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "dict/builder.h"

namespace synodict {

// True for a name a dictionary may record: 1 to SYNODICT_ENCODING_NAME_BYTES
// printable ASCII bytes other than the space, so that it is safe to show.
bool isRecordableEncodingName(const char* name);

class IconvEncodingCheck final : public EncodingCheck {
 public:
  enum class Opened { OK, UNKNOWN, NOT_ASCII, SINGLE_BYTE, NO_MEMORY };

  // A check of sources read by `rules` against the encoding `name`, or null
  // with *why: UNKNOWN when iconv does not know the name; NOT_ASCII when
  // the encoding does not keep the ASCII letters, digits and "/" of the
  // format as they are (UTF-16, EBCDIC); SINGLE_BYTE when it reads a byte
  // from 0x81 to 0xFE alone as a character (ISO-8859-1, KOI8-R), which
  // the double-byte rules would pair with the next and the UTF-8 rules
  // refuse; NO_MEMORY. A UTF-8 name under the UTF-8 rules needs no check: the
  // rules are UTF-8's own; then *why is OK and the result null.
  static std::unique_ptr<IconvEncodingCheck> open(const std::string& name, ByteRules rules,
                                                  Opened* why);

  IconvEncodingCheck(const IconvEncodingCheck&) = delete;
  IconvEncodingCheck& operator=(const IconvEncodingCheck&) = delete;
  ~IconvEncodingCheck();

  const unsigned char* firstForeign(const unsigned char* begin,
                                    const unsigned char* end) const override;

 private:
  IconvEncodingCheck(iconv_t converter, ByteRules rules) : converter_(converter), rules_(rules) {}
  bool converts(const unsigned char* begin, const unsigned char* end,
                const unsigned char** stop) const;

  iconv_t converter_;  // from the encoding to UTF-8; one build uses it at a time
  ByteRules rules_;
  // By the double-byte rules: the pairs the encoding reads, each on its
  // own, as one or two whole characters. A line of such pairs and ASCII
  // converts, as a source can hold none of the bytes a stateful encoding
  // shifts with; any other line is converted whole to find its first
  // foreign byte.
  std::bitset<PREFIX_VALUES> pairs_;
};

}  // namespace synodict

#endif  // SYNODICT_EXT_ENCODING_CHECK_H_
