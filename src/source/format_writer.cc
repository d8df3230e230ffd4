// format_writer.cc: the pieces every source format shares.
#include "source/format_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace synodict::formats {

// The search for LF starts at next_, so a last line without LF leaves next_ one past the text's
// size, which atEnd() still takes as the end. Only one CR is dropped, and `stop > start` keeps the
// look back inside the line. In "ab\r\ncd" the first call gives "ab" from byte 0, the second "cd"
// from byte 4.
Line LineReader::next() {
  const std::size_t start = next_;
  std::size_t end = text_.find('\n', start);
  if (end == std::string_view::npos) end = text_.size();
  next_ = end + 1;
  std::size_t stop = end;
  if (stop > start && text_[stop - 1] == '\r') --stop;
  return Line{text_.substr(start, stop - start), ++number_, start};
}

// Counts on next() having read to the end, as number_ is the last line handed out: 3 after
// "a\nb\n", 2 after "a\nb". The test for 0 comes first because back() on an empty view is
// undefined.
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

namespace {

constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t HIGH = 0x8080808080808080u;

// memcpy makes the load legal at any alignment.
std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

std::uint32_t characters(const char* p, std::size_t n) {
  std::uint32_t count = 0;
  std::size_t i = 0;
  // Eight bytes at a time: a byte continues a UTF-8 sequence when its top
  // bits are 10.
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t v = load8(p + i);
    // The shift puts each byte's bit 6 under its bit 7, so HIGH keeps a bit just where 7 is set
    // and 6 clear; bits that cross into the next byte land in its bit 0 and are masked away.
    const std::uint64_t continuation = (v & ~(v << 1) & HIGH) >> 7;  // 1 in each such byte
    // The product's top byte is the sum of all eight bytes, at most 8, so nothing carries and byte
    // order does not matter.
    count += 8 - static_cast<std::uint32_t>((continuation * ONES) >> 56);
  }
  for (; i < n; ++i) count += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80;
  return count;
}

// `n` must not exceed 64. Both branches must give the same masks, and both must agree with
// firstUnstorable() on which bytes count.
BlockMasks blockMasks(const char* p, std::size_t n) {
  BlockMasks m{0, 0, 0};
#if defined(__SSE2__)
  {
    // A short block is read from a copy, and the bits past it dropped.
    char padded[64];
    if (n < 64) {
      std::memcpy(padded, p, n);
      std::memset(padded + n, 0, 64 - n);
      p = padded;
    }
    const __m128i bar = _mm_set1_epi8('|');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i continuationTop = _mm_set1_epi8(-64);  // 0x80-0xBF are below, signed
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i minusOne = _mm_set1_epi8(-1);
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const auto bits = [](__m128i x) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x)));
      };
      // The compares are signed, so bytes from 0x80 up are negative and below the space too; the
      // second compare keeps them out of the control bytes.
      const __m128i control = _mm_and_si128(_mm_cmplt_epi8(v, space), _mm_cmpgt_epi8(v, minusOne));
      m.bars |= bits(_mm_cmpeq_epi8(v, bar)) << (16 * i);
      // The inversion also sets the bits above the sixteen of this step, which would spill into
      // the later ones unless masked.
      m.starts |= (~bits(_mm_cmplt_epi8(v, continuationTop)) & 0xFFFFu) << (16 * i);
      m.unstorable |= bits(_mm_or_si128(
                          control, _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, del))))
                      << (16 * i);
    }
    if (n < 64) {
      // The zero padding would otherwise read as control bytes and as character starts. For n = 3
      // the mask is binary 111; n = 64 must not get here, since a shift by 64 is undefined.
      const std::uint64_t kept = (std::uint64_t{1} << n) - 1;
      m.bars &= kept;
      m.starts &= kept;
      m.unstorable &= kept;
    }
    return m;
  }
#else
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == '|') m.bars |= bit;
    if ((c & 0xC0) != 0x80) m.starts |= bit;
    if (c < 0x20 || c == 0x7F || c == '/') m.unstorable |= bit;
  }
  return m;
#endif
}

std::size_t firstUnstorable(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c < 0x20 || c == 0x7F || c == '/') return i;
  }
  return std::string_view::npos;
}

// Takes in seven bytes and puts the length's low eight bits over the eighth: on a little-endian
// machine "cat" gives 0x0300000000746163. Equal values do not prove equal words, so seen() still
// compares the bytes.
std::uint64_t fingerprint(std::string_view word) {
  std::uint64_t v = 0;
  std::memcpy(&v, word.data(), std::min<std::size_t>(word.size(), 7));
  return v ^ (static_cast<std::uint64_t>(word.size()) << 56);
}

std::uint32_t Columns::of(const Line& line, std::size_t at) {
  at = std::min(at, line.text.size());
  // Another line, or a step backwards, starts the count afresh; otherwise just the bytes from at_
  // on are counted. After a call for byte 5, one for byte 9 looks at four bytes.
  if (line.start != lineStart_ || at < at_) {
    lineStart_ = line.start;
    at_ = 0;
    column_ = 1;
  }
  column_ += characters(line.text.data() + at_, at - at_);
  at_ = at;
  return column_;
}

namespace {

// The longest prefix of `s` of at most `bytes` bytes that ends on a
// character boundary.
std::size_t cutOnBoundary(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s.size();
  // s[cut] is the first byte left out, in range because of the return above. If it continues a
  // sequence, the cut moves back to that sequence's lead: "a" and a two-byte character, cut to 2
  // bytes, leaves "a".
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

// lineFirstWord holds one entry more than there are groups: each group's first word, then the end
// of the last. Distinct groups need an empty output because dropRepeats() wants a key for every
// line.
GroupWriter::GroupWriter(FormatOutput& out, bool distinctGroups)
    : out_(out),
      textStart_(out.text.size()),
      wordStart_(out.words.size()),
      distinctGroups_(distinctGroups && out.text.empty()) {
  if (out_.lineFirstWord.empty()) out_.lineFirstWord.push_back(0);
}

namespace {

// Spreads a word's fingerprint over all 64 bits, so that the sum of a
// group's words is a key that no order of them changes.
std::uint64_t mixed(std::uint64_t x) {
  // Each step can be undone, so different fingerprints stay different. Their sums may still
  // collide, which is why dropRepeats() compares the words themselves.
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  return x ^ (x >> 33);
}

}  // namespace

bool GroupWriter::seen(std::string_view word, std::uint64_t print) const {
  // A non-empty large_ holds every word of the group, so it alone decides.
  if (!large_.empty()) return large_.count(std::string(word)) != 0;
  const char* text = out_.text.data();
  for (const Member& m : members_) {
    if (m.fingerprint == print && m.length == word.size() &&
        std::memcmp(text + m.offset, word.data(), m.length) == 0) {
      return true;
    }
  }
  return false;
}

void GroupWriter::add(std::string_view word, const WordOrigin& origin) {
  const std::uint64_t print = fingerprint(word);
  if (seen(word, print)) return;
  // A linear search stays cheap for the groups thesauri hold; a crafted
  // line of many thousand words must not make the conversion quadratic.
  constexpr std::size_t LINEAR_WORDS = 256;
  // Runs once a group, when the 257th distinct word arrives; that word itself joins the set below,
  // with the ones after it.
  if (members_.size() == LINEAR_WORDS) {
    for (const Member& m : members_) large_.emplace(out_.text.substr(m.offset, m.length));
  }
  if (!members_.empty()) out_.text += '/';
  // The offset is taken after the slash is written and before the word is, so it points at the
  // word's first byte.
  members_.push_back(Member{print, out_.text.size(), word.size()});
  if (distinctGroups_) key_ += mixed(print);
  if (!large_.empty()) large_.emplace(word);
  out_.text.append(word);
  out_.words.push_back(origin);
}

bool GroupWriter::end(std::size_t minimum) {
  if (members_.empty() || members_.size() < minimum) {
    discard();
    return false;
  }
  if (distinctGroups_) {
    // Before the push below, size() - 1 is this group's own 0-based line: 0 for the first group
    // written.
    keys_.emplace_back(key_, static_cast<std::uint32_t>(out_.lineFirstWord.size() - 1));
    key_ = 0;
  }
  out_.text += '\n';
  out_.lineFirstWord.push_back(static_cast<std::uint32_t>(out_.words.size()));
  // The marks move past the finished group, so that a later discard() cannot cut into it.
  textStart_ = out_.text.size();
  wordStart_ = out_.words.size();
  members_.clear();
  // clear() on an empty set still sweeps every bucket it once grew.
  if (!large_.empty()) large_.clear();
  return true;
}

void GroupWriter::dropRepeats() {
  const std::size_t lines = out_.lineFirstWord.size() - 1;
  // Without exactly one key a line, the line numbers in keys_ cannot be relied on, and every group
  // is kept.
  if (keys_.size() != lines) return;
  // One entry past the last line, so that each line ends one byte before the next start, at its
  // LF: "a/b\nb/a\n" gives 0, 4 and 8.
  std::vector<std::size_t> starts(lines + 1);
  for (std::size_t i = 0, at = 0; i <= lines; ++i) {
    starts[i] = at;
    if (i < lines) at = out_.text.find('\n', at) + 1;
  }
  // Sorting makes "a/b" and "b/a" compare equal. The views point into out_.text, which must stay
  // unchanged until the comparing is done.
  const auto wordsOf = [&](std::uint32_t line) {
    std::vector<std::string_view> words;
    std::string_view text(out_.text.data() + starts[line], starts[line + 1] - starts[line] - 1);
    for (std::size_t at = 0;;) {
      const std::size_t slash = text.find('/', at);
      words.push_back(text.substr(at, slash == std::string_view::npos ? slash : slash - at));
      if (slash == std::string_view::npos) break;
      at = slash + 1;
    }
    std::sort(words.begin(), words.end());
    return words;
  };
  // Lines of one key, in line order: each is compared with the first few
  // kept before it, so that keys made to collide cost no quadratic time.
  constexpr std::size_t COMPARED = 16;
  // Pairs sort by key, then by line, so the earliest of equal groups is the one kept.
  std::sort(keys_.begin(), keys_.end());
  std::vector<bool> repeat(lines, false);
  for (std::size_t i = 0; i < keys_.size();) {
    std::size_t j = i + 1;
    while (j < keys_.size() && keys_[j].first == keys_[i].first) ++j;
    if (j - i > 1) {
      std::vector<std::vector<std::string_view>> kept;
      for (std::size_t k = i; k < j; ++k) {
        const std::uint32_t line = keys_[k].second;
        std::vector<std::string_view> words = wordsOf(line);
        // A group that finds `kept` full is still written but not remembered, so later repeats of
        // it stay in the output as well.
        if (std::find(kept.begin(), kept.end(), words) != kept.end()) {
          repeat[line] = true;
        } else if (kept.size() < COMPARED) {
          kept.push_back(std::move(words));
        }
      }
    }
    i = j;
  }
  // Text, words and first-word indexes are rebuilt side by side, since leaving out a line shifts
  // all that follows. "a/b", "c/d", "b/a" leaves firsts at 0, 2, 4.
  std::string text;
  text.reserve(out_.text.size());
  std::vector<WordOrigin> words;
  words.reserve(out_.words.size());
  std::vector<std::uint32_t> firsts{0};
  firsts.reserve(lines + 1);
  for (std::size_t line = 0; line < lines; ++line) {
    if (repeat[line]) {
      ++out_.counts.duplicateGroups;
      continue;
    }
    text.append(out_.text, starts[line], starts[line + 1] - starts[line]);
    words.insert(words.end(), out_.words.begin() + out_.lineFirstWord[line],
                 out_.words.begin() + out_.lineFirstWord[line + 1]);
    firsts.push_back(static_cast<std::uint32_t>(words.size()));
  }
  out_.text.swap(text);
  out_.words.swap(words);
  out_.lineFirstWord.swap(firsts);
  // The line numbers in the keys no longer fit the shortened output.
  keys_.clear();
}

// add() writes straight into the output, so dropping a group means cutting text and words back to
// the marks. lineFirstWord and keys_ need no undoing, as end() alone adds groups to them.
void GroupWriter::discard() {
  key_ = 0;
  out_.text.resize(textStart_);
  out_.words.resize(wordStart_);
  textStart_ = out_.text.size();
  wordStart_ = out_.words.size();
  members_.clear();
  if (!large_.empty()) large_.clear();
}

// End or discard the last group first: its words already stand in the output. The counts come
// after dropRepeats() so that they describe what is left, and the stable sort keeps faults at one
// offset in the order they were found.
void GroupWriter::finish() {
  std::stable_sort(out_.faults.begin(), out_.faults.end(),
                   [](const Fault& a, const Fault& b) { return a.offset < b.offset; });
  if (distinctGroups_) dropRepeats();
  out_.counts.groups = out_.lineFirstWord.size() - 1;
  out_.counts.wordsKept = out_.words.size();
}

}  // namespace synodict::formats
