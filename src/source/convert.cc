// convert.cc: encoding names, "auto", and ConvertedSource.
#include "source/convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace synodict {
namespace {

const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

std::string folded(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '-' || c == '_') continue;
    out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return out;
}

std::string upper(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

bool startsWith(const unsigned char* text, std::size_t length, std::string_view mark) {
  return length >= mark.size() && std::memcmp(text, mark.data(), mark.size()) == 0;
}

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr std::string_view UTF16LE_BOM = "\xFF\xFE";
constexpr std::string_view UTF16BE_BOM = "\xFE\xFF";
constexpr std::string_view UTF32LE_BOM{"\xFF\xFE\x00\x00", 4};
constexpr std::string_view UTF32BE_BOM{"\x00\x00\xFE\xFF", 4};

// What a text that is not UTF-8 looks like, from its bytes: wide text
// without a mark by where its NULs fall; double-byte text by its high
// bytes coming in pairs; else one of the Latin ones.
std::string lookalike(const unsigned char* text, std::size_t length) {
  const std::size_t n = std::min<std::size_t>(length, 1 << 16);
  std::size_t nulAt[4] = {0, 0, 0, 0};
  std::size_t nuls = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == 0) {
      ++nulAt[i % 4];
      ++nuls;
    }
  }
  if (nuls * 4 >= n && n >= 4) {
    const std::size_t odd = nulAt[1] + nulAt[3];
    const std::size_t even = nulAt[0] + nulAt[2];
    if (nulAt[1] > 0 && nulAt[2] > 0 && nulAt[3] > 0 && nulAt[0] * 8 < nulAt[1]) {
      return "UTF-32LE";
    }
    if (nulAt[0] > 0 && nulAt[1] > 0 && nulAt[2] > 0 && nulAt[3] * 8 < nulAt[0]) {
      return "UTF-32BE";
    }
    if (odd > even * 8) return "UTF-16LE";
    if (even > odd * 8) return "UTF-16BE";
  }
  std::size_t pairs = 0, lone = 0, c1 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] < 0x80) continue;
    if (text[i] < 0xA0) ++c1;
    if (i + 1 < n && text[i] >= 0x81 && text[i + 1] >= 0x81 && text[i + 1] != 0xFF) {
      ++pairs;
      ++i;
    } else {
      ++lone;
    }
  }
  if (pairs > lone) return "GBK";
  return c1 > 0 ? "CP1252" : "ISO-8859-1";
}

// Appends the conversion of in[0, length) through `cd` to out[used...],
// growing `out`; returns the bytes of `in` converted, which are all of
// them when *complete is set.
std::size_t run(iconv_t cd, const unsigned char* in, std::size_t length,
                std::vector<unsigned char>& out, std::size_t& used, bool& complete) {
  complete = false;
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Glibc's iconv takes a non-const input pointer but never writes through it.
  char* inPtr = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
  std::size_t inLeft = length;
  bool flushing = false;
  for (;;) {
    // Four bytes a byte at most, in blocks: a whole source is converted in
    // one call.
    const std::size_t room = std::min<std::size_t>(inLeft, 1 << 16) * 4 + 16;
    if (out.size() - used < room) out.resize(std::max(out.size() * 2, used + room));
    char* outPtr = reinterpret_cast<char*>(out.data() + used);
    std::size_t outLeft = out.size() - used;
    const std::size_t done = flushing ? ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                      : ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const int failure = errno;
    used = static_cast<std::size_t>(reinterpret_cast<unsigned char*>(outPtr) - out.data());
    const std::size_t converted = length - inLeft;
    if (done == static_cast<std::size_t>(-1)) {
      if (failure != E2BIG) return converted;
      continue;
    }
    // Stateful encodings may owe a shift sequence at the end.
    if (flushing) {
      complete = true;
      return converted;
    }
    flushing = true;
  }
}

}  // namespace

std::uint32_t countCharacters(const unsigned char* begin, const unsigned char* end,
                              ByteRules rules) {
  std::uint32_t count = 0;
  for (const unsigned char* p = begin; p < end; ++p) {
    if (rules == ByteRules::UTF8) {
      if ((*p & 0xC0) != 0x80) ++count;
    } else {
      ++count;
      if (*p >= 0x81) ++p;
    }
  }
  return count;
}

void setFaultText(Fault& fault, const std::string& text) {
  const std::size_t n = std::min(text.size(), sizeof fault.text - 1);
  std::memcpy(fault.text, text.data(), n);
  fault.text[n] = '\0';
}

std::string lineFeedOf(const std::string& encoding) {
  Iconv encoder;
  std::vector<unsigned char> lf;
  std::size_t used = 0;
  bool complete = false;
  if (encoder.open(encoding, "UTF-8")) {
    static constexpr unsigned char LF[] = {'\n'};
    run(encoder.get(), LF, 1, lf, used, complete);
  }
  if (!complete || used == 0 || used > 4) return "\n";
  return std::string(lf.begin(), lf.begin() + static_cast<std::ptrdiff_t>(used));
}

std::string iconvName(const std::string& name) {
  Iconv probe;
  if (probe.open("UTF-8", name)) return name;
  // "utf-16-le", "latin-1": iconv knows most names with neither "-" nor "_".
  const std::string bare = folded(name);
  if (probe.open("UTF-8", bare)) return bare;
  return name;
}

bool isUtf8EncodingName(std::string_view name) { return folded(name) == "UTF8"; }

bool isLatin1Name(std::string_view name) {
  // Spelt without case, "-" and "_", as iconv spells Latin-1.
  static constexpr std::string_view NAMES[] = {"ISO88591", "ISO88591:1987", "LATIN1",  "L1",
                                               "CP819",    "IBM819",        "ISOIR100"};
  const std::string f = folded(name);
  return std::find(std::begin(NAMES), std::end(NAMES), f) != std::end(NAMES);
}

bool sameEncodingName(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

std::size_t byteOrderMarkFor(std::string_view name, const unsigned char* text, std::size_t length) {
  const std::string f = folded(name);
  if (f == "UTF8") return startsWith(text, length, UTF8_BOM) ? 3 : 0;
  if (f == "UTF16LE" || f == "UTF16") {
    if (startsWith(text, length, UTF16LE_BOM)) return 2;
  }
  if (f == "UTF16BE" || f == "UTF16") {
    if (startsWith(text, length, UTF16BE_BOM)) return 2;
  }
  if (f == "UTF32LE" || f == "UTF32") {
    if (startsWith(text, length, UTF32LE_BOM)) return 4;
  }
  if (f == "UTF32BE" || f == "UTF32") {
    if (startsWith(text, length, UTF32BE_BOM)) return 4;
  }
  return 0;
}

std::string withByteOrder(const std::string& name, const unsigned char* text, std::size_t length) {
  const std::string f = folded(name);
  if (f != "UTF16" && f != "UTF32") return name;
  const bool wide16 = f == "UTF16";
  // iconv reads either without a mark as big-endian.
  const bool little = startsWith(text, length, wide16 ? UTF16LE_BOM : UTF32LE_BOM) &&
                      !(wide16 && startsWith(text, length, UTF32LE_BOM));
  return std::string(wide16 ? "UTF-16" : "UTF-32") + (little ? "LE" : "BE");
}

DetectedEncoding detectEncoding(const unsigned char* text, std::size_t length) {
  DetectedEncoding d;
  d.found = true;
  // UTF-32LE's mark begins with UTF-16LE's.
  static constexpr std::pair<std::string_view, const char*> MARKS[] = {{UTF8_BOM, "UTF-8"},
                                                                       {UTF32LE_BOM, "UTF-32LE"},
                                                                       {UTF32BE_BOM, "UTF-32BE"},
                                                                       {UTF16LE_BOM, "UTF-16LE"},
                                                                       {UTF16BE_BOM, "UTF-16BE"}};
  for (const auto& [mark, name] : MARKS) {
    if (startsWith(text, length, mark)) {
      d.encoding = name;
      d.bomBytes = mark.size();
      return d;
    }
  }
  d.encoding = "UTF-8";
  std::size_t i = 0;
  std::uint32_t line = 1;
  std::size_t lineStart = 0;
  bool nul = false;
  while (i < length) {
    const unsigned char c = text[i];
    if (c < 0x80) {
      nul = nul || c == 0;
      if (c == '\n') {
        ++line;
        lineStart = i + 1;
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8SequenceBytes(text + i);
    if (n == 0 || i + n > length) break;
    i += n;
  }
  if (i == length) {
    // NULs in text that is otherwise UTF-8 may be wide text without a mark.
    if (!nul) return d;
    const std::string like = lookalike(text, length);
    if (like.starts_with("UTF-8") || !like.starts_with("UTF-")) return d;
    i = static_cast<std::size_t>(static_cast<const unsigned char*>(std::memchr(text, 0, length)) -
                                 text);
    line = 1;
    lineStart = 0;
    for (std::size_t j = 0; j < i; ++j) {
      if (text[j] == '\n') {
        ++line;
        lineStart = j + 1;
      }
    }
    d.found = false;
    d.fault.column = countCharacters(text + lineStart, text + i, ByteRules::UTF8) + 1;
    setFaultText(d.fault, "looks like " + like + " without a BOM: convert it with --from " + like);
  } else {
    d.found = false;
    d.fault.column = countCharacters(text + lineStart, text + i, ByteRules::UTF8) + 1;
    const std::string like = lookalike(text, length);
    // Double-byte text makes a dictionary of its own encoding as well.
    setFaultText(d.fault, like == "GBK"
                              ? "looks like GBK: build it with --encoding GBK or --from GBK"
                              : "looks like " + like + ": convert it with --from " + like);
  }
  d.fault.status = DICT_ERR_BAD_SOURCE;
  d.fault.kind = FAULT_NOT_UTF8;
  d.fault.line = line;
  d.fault.offset = i;
  d.encoding.clear();
  return d;
}

Iconv::~Iconv() {
  if (cd_ != NO_ICONV) ::iconv_close(cd_);
}

bool Iconv::open(const std::string& to, const std::string& from) {
  if (cd_ != NO_ICONV) ::iconv_close(cd_);
  cd_ = ::iconv_open(to.c_str(), from.c_str());
  return cd_ != NO_ICONV;
}

bool ConvertedSource::convert(const unsigned char* in, std::size_t length, std::uint64_t base,
                              const std::string& from, const std::string& to, ByteRules toRules) {
  Iconv forward;
  if (!forward.open(to, from) || !back_.open(from, to)) return false;
  // Tells a sequence `from` does not define from a character `to` lacks,
  // which iconv gives one errno.
  Iconv decode;
  decode.open("UTF-32LE", from);
  // LF as `from` writes it, and the unit it is aligned to.
  const std::string lf = lineFeedOf(from);
  const std::size_t unit = lf.size();
  // The end of the line that starts at or holds `p`: its LF's offset, or
  // `length`.
  const auto lineEnd = [&](std::size_t p) {
    if (unit == 1) {
      const void* at = std::memchr(in + p, '\n', length - p);
      return at != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(at) - in)
                           : length;
    }
    for (p -= p % unit; p + unit <= length; p += unit) {
      if (std::memcmp(in + p, lf.data(), unit) == 0) return p;
    }
    return length;
  };
  const std::string fromName = upper(from), toName = upper(to);

  text_.clear();
  if (isLatin1Name(from) && isUtf8EncodingName(to)) {
    // Each Latin-1 byte is the code point of its value: no byte is
    // undefined and UTF-8 has them all, so a loop does iconv's work, many
    // times faster.
    std::size_t high = 0;
    for (std::size_t i = 0; i < length; ++i) high += in[i] >> 7;
    // One byte of room past the end: each byte writes two and keeps one or
    // both, without a branch on text that mixes the two at random.
    text_.resize(length + high + 2);
    unsigned char* out = text_.data();
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned char c = in[i];
      const unsigned wide = c >> 7;
      out[0] = static_cast<unsigned char>(wide != 0 ? 0xC0 | (c >> 6) : c);
      out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      out += 1 + wide;
    }
    const std::size_t used = static_cast<std::size_t>(out - text_.data());
    text_.resize(used + 1);
    text_[used] = '\0';
    original_ = in;
    originalLength_ = length;
    base_ = base;
    lf_ = lf;
    return true;
  }
  text_.resize(length + length / 2 + 16);
  std::size_t used = 0;
  std::size_t pos = 0;
  // Converted lines counted so far, up to `counted` in text_.
  std::uint32_t lines = 0;
  std::size_t counted = 0;
  bool complete = false;
  // The whole rest in one call; a fault ends it, and its line is emptied.
  while (pos < length) {
    const std::size_t done = run(forward.get(), in + pos, length - pos, text_, used, complete);
    if (complete) break;
    const std::size_t at = pos + done;
    const auto* lastLf = static_cast<const unsigned char*>(::memrchr(text_.data(), '\n', used));
    const std::size_t outLineStart =
        lastLf != nullptr ? static_cast<std::size_t>(lastLf - text_.data()) + 1 : 0;
    lines += static_cast<std::uint32_t>(
        std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted),
                   text_.begin() + static_cast<std::ptrdiff_t>(outLineStart), '\n'));
    Fault fault{};
    fault.status = DICT_ERR_BAD_SOURCE;
    fault.kind = FAULT_NOT_CONVERTIBLE;
    fault.line = lines + 1;
    fault.column = countCharacters(text_.data() + outLineStart, text_.data() + used, toRules) + 1;
    fault.offset = base + at;
    const std::size_t end = lineEnd(at);
    std::vector<unsigned char> probe;
    std::size_t probeUsed = 0;
    bool probeComplete = false;
    const std::size_t probeBytes = std::min<std::size_t>(end - at, 8);
    const bool undefined = decode.get() != NO_ICONV &&
                           run(decode.get(), in + at, probeBytes == 0 ? length - at : probeBytes,
                               probe, probeUsed, probeComplete) == 0;
    setFaultText(fault, undefined ? "invalid " + fromName + " sequence"
                                  : "a character that cannot be converted from " + fromName +
                                        " to " + toName);
    faults_.push_back(fault);
    // Emptied, the line still stands, so that the next keep their numbers.
    used = outLineStart;
    counted = outLineStart;
    if (end < length) {
      if (used == text_.size()) text_.resize(text_.size() * 2 + 1);
      text_[used++] = '\n';
      counted = used;
      ++lines;
    }
    pos = end < length ? end + unit : length;
  }
  text_.resize(used + 1);
  text_[used] = '\0';
  original_ = in;
  originalLength_ = length;
  base_ = base;
  lf_ = lf;
  return true;
}

void ConvertedSource::findLines() const {
  // Each LF of the original stands for one of the text, in order. Found
  // when a fault first needs them: a good source never does.
  const std::size_t unit = lf_.size();
  const auto lineEnd = [&](std::size_t p) {
    if (unit == 1) {
      const void* at = std::memchr(original_ + p, '\n', originalLength_ - p);
      return at != nullptr
                 ? static_cast<std::size_t>(static_cast<const unsigned char*>(at) - original_)
                 : originalLength_;
    }
    for (; p + unit <= originalLength_; p += unit) {
      if (std::memcmp(original_ + p, lf_.data(), unit) == 0) return p;
    }
    return originalLength_;
  };
  lineStarts_.push_back(0);
  originalLineStarts_.push_back(base_);
  for (std::size_t p = lineEnd(0); p < originalLength_; p = lineEnd(p + unit)) {
    originalLineStarts_.push_back(base_ + p + unit);
  }
  const std::size_t used = length();
  for (const unsigned char* p = text_.data();
       (p = static_cast<const unsigned char*>(
            std::memchr(p, '\n', used - static_cast<std::size_t>(p - text_.data())))) != nullptr;
       ++p) {
    lineStarts_.push_back(static_cast<std::uint64_t>(p - text_.data()) + 1);
  }
}

std::uint64_t ConvertedSource::originalOffset(std::uint32_t line, std::uint64_t offset) const {
  if (lineStarts_.empty()) findLines();
  // The tables hold one line each for every LF of the original; a text
  // whose LFs the conversion did not keep one for one stops at the last.
  const std::size_t index = std::min<std::size_t>(
      {line == 0 ? 0 : line - 1, lineStarts_.size() - 1, originalLineStarts_.size() - 1});
  const std::uint64_t start = lineStarts_[index];
  if (offset <= start) return originalLineStarts_[index];
  const std::size_t prefix =
      static_cast<std::size_t>(std::min<std::uint64_t>(offset, length()) - start);
  std::vector<unsigned char> out;
  std::size_t used = 0;
  bool complete = false;
  run(back_.get(), text_.data() + start, prefix, out, used, complete);
  return originalLineStarts_[index] + used;
}

}  // namespace synodict
