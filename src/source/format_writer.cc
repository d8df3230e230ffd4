// format_writer.cc: the pieces every source format shares.
#include "source/format_writer.h"

#include <algorithm>
#include <cstring>

namespace synodict::formats {

Line LineReader::next() {
  const std::size_t start = next_;
  std::size_t end = text_.find('\n', start);
  if (end == std::string_view::npos) end = text_.size();
  next_ = end + 1;
  std::size_t stop = end;
  if (stop > start && text_[stop - 1] == '\r') --stop;
  return Line{text_.substr(start, stop - start), ++number_, start};
}

std::uint32_t LineReader::endLine() const {
  if (number_ == 0) return 1;
  return text_.back() == '\n' ? number_ + 1 : number_;
}

std::uint32_t columnOf(const Line& line, std::size_t at) {
  std::uint32_t column = 1;
  const std::size_t stop = std::min(at, line.text.size());
  for (std::size_t i = 0; i < stop; ++i) {
    if ((static_cast<unsigned char>(line.text[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

std::uint32_t Columns::of(const Line& line, std::size_t at) {
  at = std::min(at, line.text.size());
  if (line.start != lineStart_ || at < at_) {
    lineStart_ = line.start;
    at_ = 0;
    column_ = 1;
  }
  for (; at_ < at; ++at_) {
    if ((static_cast<unsigned char>(line.text[at_]) & 0xC0) != 0x80) ++column_;
  }
  return column_;
}

namespace {

// The longest prefix of `s` of at most `bytes` bytes that ends on a
// character boundary.
std::size_t cutOnBoundary(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s.size();
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

Fault makeFault(std::uint16_t kind, std::uint32_t line, std::uint32_t column, std::uint64_t offset,
                std::string_view description) {
  Fault fault{};
  fault.status = DICT_ERR_BAD_SOURCE;
  fault.kind = kind;
  fault.line = line;
  fault.column = column;
  fault.offset = offset;
  const std::size_t n = cutOnBoundary(description, FAULT_TEXT_BYTES - 1);
  std::memcpy(fault.text, description.data(), n);
  fault.text[n] = '\0';
  return fault;
}

std::string quoted(std::string_view word) {
  // Room for the quotes and the description around them in 63 bytes.
  constexpr std::size_t WORD_BYTES = 32;
  std::string out = "\"";
  const std::size_t n = cutOnBoundary(word, WORD_BYTES);
  for (char c : word.substr(0, n)) {
    // A control byte would make the report unreadable; its column says where.
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  }
  if (n < word.size()) out += "...";
  out += '"';
  return out;
}

std::size_t firstControl(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c < 0x20 || c == 0x7F) return i;
  }
  return std::string_view::npos;
}

GroupWriter::GroupWriter(FormatOutput& out)
    : out_(out), textStart_(out.text.size()), wordStart_(out.words.size()) {
  if (out_.lineFirstWord.empty()) out_.lineFirstWord.push_back(0);
}

bool GroupWriter::seen(std::string_view word) const {
  if (!large_.empty()) return large_.count(std::string(word)) != 0;
  for (const auto& [offset, length] : members_) {
    if (length == word.size() && std::memcmp(out_.text.data() + offset, word.data(), length) == 0) {
      return true;
    }
  }
  return false;
}

void GroupWriter::add(std::string_view word, const WordOrigin& origin) {
  if (seen(word)) return;
  // A linear search stays cheap for the groups thesauri hold; a crafted
  // line of many thousand words must not make the conversion quadratic.
  constexpr std::size_t LINEAR_WORDS = 32;
  if (members_.size() == LINEAR_WORDS) {
    for (const auto& [offset, length] : members_) large_.emplace(out_.text.substr(offset, length));
  }
  if (!members_.empty()) out_.text += '/';
  members_.emplace_back(out_.text.size(), word.size());
  if (!large_.empty()) large_.emplace(word);
  out_.text.append(word);
  out_.words.push_back(origin);
}

bool GroupWriter::end(std::size_t minimum) {
  if (members_.empty() || members_.size() < minimum) {
    discard();
    return false;
  }
  out_.text += '\n';
  out_.lineFirstWord.push_back(static_cast<std::uint32_t>(out_.words.size()));
  textStart_ = out_.text.size();
  wordStart_ = out_.words.size();
  members_.clear();
  large_.clear();
  return true;
}

void GroupWriter::discard() {
  out_.text.resize(textStart_);
  out_.words.resize(wordStart_);
  textStart_ = out_.text.size();
  wordStart_ = out_.words.size();
  members_.clear();
  large_.clear();
}

void GroupWriter::finish() {
  std::stable_sort(out_.faults.begin(), out_.faults.end(),
                   [](const Fault& a, const Fault& b) { return a.offset < b.offset; });
  out_.counts.groups = out_.lineFirstWord.size() - 1;
  out_.counts.wordsKept = out_.words.size();
}

}  // namespace synodict::formats
