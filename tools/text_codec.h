// text_codec.h: converts words and answers between the terminal's encoding
// and the one a dictionary holds, through iconv.
#ifndef SYNODICT_TOOLS_TEXT_CODEC_H_
#define SYNODICT_TOOLS_TEXT_CODEC_H_

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

namespace synodict {

// The character set of the current locale (setlocale must have run). The
// C locale's ASCII is taken as UTF-8: ASCII is a subset of it, and an unset
// LANG on a UTF-8 terminal is far more common than a 7-bit terminal.
std::string terminalEncoding();

// One direction of conversion. Whole strings only: no state is kept from
// one call to the next.
class TextCodec {
 public:
  // Null, with `error` set, when iconv knows one of the names not.
  static std::unique_ptr<TextCodec> open(const std::string& to, const std::string& from,
                                         std::string& error);
  ~TextCodec();
  TextCodec(const TextCodec&) = delete;
  TextCodec& operator=(const TextCodec&) = delete;

  // False when `in` holds a sequence that `from` does not define or `to`
  // cannot represent; nothing is transliterated or dropped.
  bool convert(std::string_view in, std::string& out) const;

  // Appends the conversion of `in` to `out` and returns the bytes of `in`
  // converted before the first sequence that failed (in.size() when none
  // did). A conversion iconv calls irreversible counts as done.
  std::size_t append(std::string_view in, std::string& out) const;

 private:
  explicit TextCodec(iconv_t cd) : cd_(cd) {}
  // Both of the above: appends to `out`, stops at the first sequence that
  // fails, or with `strict` at an irreversible one; returns the bytes of
  // `in` converted, and sets `complete` when all of it was, the final
  // shift sequence included.
  std::size_t run(std::string_view in, std::string& out, bool strict, bool& complete) const;
  iconv_t cd_;
};

// "UTF-8" for every spelling of it, else the name upper-cased.
std::string canonicalEncoding(const std::string& name);

// Bytes a terminal shows as they are: printable ASCII and, unless
// asciiOnly, bytes from 0x80 up; every other byte as \xNN.
std::string escapeBytes(std::string_view bytes, bool asciiOnly = false);

}  // namespace synodict

#endif  // SYNODICT_TOOLS_TEXT_CODEC_H_
