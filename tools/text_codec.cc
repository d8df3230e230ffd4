// text_codec.cc: terminalEncoding, TextCodec and escapeBytes.
#include "text_codec.h"

#include <langinfo.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace synodict {

// Picks the terminal's character set, converts whole strings through iconv, and makes names and
// bytes printable. A TextCodec owns the descriptor that open obtained and closes it when
// destroyed. Both convert and append go through run, which resets the descriptor first, so a call
// that stopped midway leaves nothing to the next. The const methods still change the descriptor's
// state, so two threads must not use one codec at once.
std::string terminalEncoding() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
      std::strcmp(codeset, "ASCII") == 0) {
    return "UTF-8";
  }
  return codeset;
}

std::unique_ptr<TextCodec> TextCodec::open(const std::string& to, const std::string& from,
                                           std::string& error) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // Saved at once, since building the message below may change errno.
    const int failure = errno;
    // Either name may come from a file, and hold bytes a terminal acts on.
    error = "cannot convert from " + escapeBytes(from, true) + " to " + escapeBytes(to, true) +
            ": " +
            (failure == EINVAL ? "iconv knows no such conversion (a misspelt encoding name?)"
                               : std::strerror(failure));
    return nullptr;
  }
  return std::unique_ptr<TextCodec>(new TextCodec(cd));
}

TextCodec::~TextCodec() { iconv_close(cd_); }

bool TextCodec::convert(std::string_view in, std::string& out) const {
  out.clear();
  bool complete = false;
  // On failure out keeps the part converted before the stop.
  run(in, out, true, complete);
  return complete;
}

std::size_t TextCodec::append(std::string_view in, std::string& out) const {
  bool complete = false;
  return run(in, out, false, complete);
}

std::size_t TextCodec::run(std::string_view in, std::string& out, bool strict,
                           bool& complete) const {
  complete = false;
  // With no buffers given, iconv returns to its initial shift state.
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  // Glibc's iconv takes a non-const input pointer but never writes through it.
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  const auto converted = [&] { return static_cast<std::size_t>(inPtr - in.data()); };
  char buffer[16 * 1024];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t done = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
    const int failure = errno;
    // Appended before the result is looked at, because a call that fails may have written output
    // first. E2BIG only means the buffer is full: 40000 ASCII bytes going to UTF-8 take rounds of
    // 16384, 16384 and 7232.
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (done == static_cast<std::size_t>(-1)) {
      // An invalid or cut-off sequence ends here with inPtr at its start, so UTF-8 input of a, b
      // and a byte 0xFF returns 2.
      if (failure != E2BIG) return converted();
    } else if (done > 0 && strict) {
      // An irreversible conversion: the word would come back different
      // from the one the user typed.
      return converted();
    }
  }
  // Stateful encodings may owe a shift sequence at the end.
  for (;;) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t done = iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    const int failure = errno;
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (done != static_cast<std::size_t>(-1)) break;
    // All input is consumed by now, so the count equals in.size() and only complete, still false,
    // tells of the failure.
    if (failure != E2BIG) return converted();
  }
  complete = true;
  return converted();
}

std::string canonicalEncoding(const std::string& name) {
  std::string upper = name;
  // The unsigned char cast matters: toupper is undefined for negative values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "UTF8" || upper == "UTF-8") return "UTF-8";
  return upper;
}

std::string escapeBytes(std::string_view bytes, bool asciiOnly) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // The backslash is escaped too, as \x5C, so one in the input cannot be mistaken for the start
    // of an escape.
    if ((c >= 0x20 && c < 0x7F && c != '\\') || (!asciiOnly && c >= 0x80)) {
      out += ch;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace synodict
