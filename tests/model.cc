// model.cc: the source model, written from the documented rules rather than
// from the scanner, so that the two can disagree.
#include "model.h"

#include <map>

#include "synodict.h"

namespace synodict::test {
namespace {

bool isLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool isTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE; }
bool isAsciiWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True when every byte is a letter, digit, "/", CR, LF or half of a
// double-byte character, paired from wherever a lead byte stands.
bool bytesAreValid(const std::string& source) {
  for (std::size_t i = 0; i < source.size();) {
    const auto c = static_cast<unsigned char>(source[i]);
    if (isAsciiWordByte(c) || c == '/' || c == '\r' || c == '\n') {
      ++i;
    } else if (isLead(c) && i + 1 < source.size() &&
               isTrail(static_cast<unsigned char>(source[i + 1]))) {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> cutRun(const std::string& run) {
  std::vector<std::string> words;
  std::string word;
  bool dropped = false;
  for (std::size_t i = 0; i < run.size();) {
    const std::size_t width =
        isLead(static_cast<unsigned char>(run[i])) && i + 1 < run.size() ? 2 : 1;
    if (word.size() + width <= MAX_WORD_BYTES) {
      word += run.substr(i, width);
      dropped = false;
    } else {
      words.push_back(word);
      word.clear();
      dropped = true;
    }
    i += width;
  }
  if (!word.empty() || dropped || words.empty()) words.push_back(word);
  return words;
}

std::vector<ModelLine> modelOf(const std::string& source) {
  std::vector<ModelLine> lines;
  std::size_t begin = 0;
  // Every LF ends a line; bytes after the last LF, CRs alone included, make
  // one more.
  while (begin < source.size()) {
    std::size_t end = source.find('\n', begin);
    if (end == std::string::npos) end = source.size();
    ModelLine line;
    for (std::size_t i = begin; i < end; ++i) {
      if (source[i] != '\r') line.text += source[i];
    }
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = line.text.find('/', start);
      for (auto& w : cutRun(line.text.substr(start, slash - start))) {
        line.words.push_back(w);
      }
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // The one empty word a build accepts: the last, where the text's very
    // last byte is the "/" or the character lost at a cut before it.
    if (end == source.size() && source.back() != '\r' && line.words.size() > 1 &&
        line.words.back().empty()) {
      line.words.pop_back();
    }
    lines.push_back(std::move(line));
    begin = end + 1;
  }
  return lines;
}

std::set<std::uint16_t> modelFaults(const std::string& source) {
  std::set<std::uint16_t> faults;
  if (!bytesAreValid(source)) faults.insert(DICT_ERR_BAD_SOURCE);
  const auto lines = modelOf(source);
  if (lines.size() > 65535) faults.insert(DICT_ERR_TOO_MANY_LINES);
  std::map<std::pair<unsigned char, unsigned char>, std::size_t> prefixes;
  for (const ModelLine& line : lines) {
    if (line.text.size() > MAX_RESULT_BYTES) faults.insert(DICT_ERR_LINE_TOO_LONG);
    for (const std::string& w : line.words) {
      if (w.empty()) {
        faults.insert(DICT_ERR_BAD_SOURCE);
        continue;
      }
      const auto second = static_cast<unsigned char>(w.size() > 1 ? w[1] : 0);
      if (++prefixes[{static_cast<unsigned char>(w[0]), second}] > 65535) {
        faults.insert(DICT_ERR_TOO_MANY_WORDS);
      }
    }
  }
  if (prefixes.size() > MAX_PREFIXES) faults.insert(DICT_ERR_TOO_MANY_PREFIXES);
  return faults;
}

std::pair<std::string, std::uint16_t> modelLookup(const std::vector<ModelLine>& lines,
                                                  const std::string& word) {
  std::string joined;
  std::size_t matches = 0;
  bool full = false;
  for (const ModelLine& line : lines) {
    for (const std::string& w : line.words) {
      if (w != word || matches == 100 || full) continue;
      ++matches;
      if (joined.size() + line.text.size() > MAX_RESULT_BYTES) {
        full = true;
        continue;
      }
      joined += line.text + "/";
    }
  }
  if (joined.empty()) return {word, 1};
  joined.pop_back();
  std::vector<std::string> kept;
  bool seen = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = joined.find('/', start);
    const std::string segment = joined.substr(start, slash - start);
    if (segment != word || !seen) kept.push_back(segment);
    seen = seen || segment == word;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string result;
  for (std::size_t i = 0; i < kept.size(); ++i) result += (i ? "/" : "") + kept[i];
  return {result, static_cast<std::uint16_t>(kept.size())};
}

}  // namespace synodict::test
