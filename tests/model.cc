// model.cc: the source model, written from the documented rules rather than
// from the scanner, so that the two can disagree.
#include "model.h"

#include <algorithm>
#include <map>
#include <set>

#include "dict/builder.h"
#include "dict/walk.h"
#include "synodict.h"
#include "synodict_ext.h"

namespace synodict::test {
namespace {

bool isLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool isTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE; }
bool isAsciiWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Bytes of the UTF-8 character at s[i] if it is a well-formed one of two
// to four bytes, decoded to its code point and held against the ranges
// each length may encode; 0 otherwise.
std::size_t utf8Width(const std::string& s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t width = 0;
  std::uint32_t point = 0;
  if ((c & 0xE0) == 0xC0) {
    width = 2;
    point = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    width = 3;
    point = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    width = 4;
    point = c & 0x07;
  } else {
    return 0;
  }
  if (i + width > s.size()) return 0;
  for (std::size_t k = 1; k < width; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    point = (point << 6) | (next & 0x3F);
  }
  const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < lowest[width] || point > 0x10FFFF) return 0;
  if (point >= 0xD800 && point <= 0xDFFF) return 0;
  return width;
}

// Bytes of the character at s[i] in a checked text.
std::size_t widthAt(const std::string& s, std::size_t i, ByteRules rules) {
  if (rules == ByteRules::UTF8) {
    const std::size_t width = utf8Width(s, i);
    return width == 0 ? 1 : width;
  }
  return isLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

// True when every byte of the raw line is a letter, digit, "/", CR or part
// of a character of the rules: a double-byte pair paired from wherever a
// lead byte stands, or a well-formed UTF-8 sequence.
bool bytesAreValid(const std::string& line, ByteRules rules) {
  for (std::size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (isAsciiWordByte(c) || c == '/' || c == '\r' || c == '\n') {
      ++i;
    } else if (rules == ByteRules::UTF8) {
      const std::size_t width = utf8Width(line, i);
      if (width == 0) return false;
      i += width;
    } else if (isLead(c) && i + 1 < line.size() &&
               isTrail(static_cast<unsigned char>(line[i + 1]))) {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

std::string withoutByteOrderMark(const std::string& source, ByteRules rules) {
  if (rules == ByteRules::UTF8 && source.rfind("\xEF\xBB\xBF", 0) == 0) return source.substr(3);
  return source;
}

// A raw line of the source, its LF included when it has one.
struct RawLine {
  std::string bytes;
  bool last;  // ends the text
};

std::vector<RawLine> rawLines(const std::string& source) {
  std::vector<RawLine> lines;
  std::size_t begin = 0;
  // Every LF ends a line; bytes after the last LF, CRs alone included, make
  // one more.
  while (begin < source.size()) {
    std::size_t end = source.find('\n', begin);
    end = end == std::string::npos ? source.size() : end + 1;
    lines.push_back(RawLine{source.substr(begin, end - begin), end == source.size()});
    begin = end;
  }
  return lines;
}

ModelLine lineOf(const RawLine& raw, ByteRules rules) {
  ModelLine line;
  for (char c : raw.bytes) {
    if (c != '\r' && c != '\n') line.text += c;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = line.text.find('/', start);
    for (auto& w : cutRun(line.text.substr(start, slash - start), rules)) {
      line.words.push_back(w);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // The one empty word a build accepts: the last, where the text's very
  // last byte is the "/" or the character lost at a cut before it.
  if (raw.last && raw.bytes.back() != '\r' && raw.bytes.back() != '\n' && line.words.size() > 1 &&
      line.words.back().empty()) {
    line.words.pop_back();
  }
  return line;
}

// A fault of the line's own: a bad byte, an empty word, too long a line.
bool lineIsBad(const RawLine& raw, const ModelLine& line, ByteRules rules) {
  if (!bytesAreValid(raw.bytes, rules) || line.text.size() > MAX_RESULT_BYTES) return true;
  for (const std::string& w : line.words) {
    if (w.empty()) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> cutRun(const std::string& run, ByteRules rules) {
  std::vector<std::string> words;
  std::string word;
  bool dropped = false;
  for (std::size_t i = 0; i < run.size();) {
    const std::size_t width = widthAt(run, i, rules);
    if (word.size() + width <= MAX_WORD_BYTES) {
      word += run.substr(i, width);
      dropped = false;
      i += width;
    } else if (rules == ByteRules::UTF8) {
      words.push_back(word);
      word.clear();
    } else {
      words.push_back(word);
      word.clear();
      dropped = true;
      i += width;
    }
  }
  if (!word.empty() || dropped || words.empty()) words.push_back(word);
  return words;
}

std::vector<ModelLine> modelOf(const std::string& source, ByteRules rules) {
  std::vector<ModelLine> lines;
  for (const RawLine& raw : rawLines(withoutByteOrderMark(source, rules))) {
    lines.push_back(lineOf(raw, rules));
  }
  return lines;
}

std::set<std::uint16_t> modelFaults(const std::string& source, ByteRules rules,
                                    bool extendedLimits) {
  std::set<std::uint16_t> faults;
  const std::string text = withoutByteOrderMark(source, rules);
  if (!bytesAreValid(text, rules)) faults.insert(DICT_ERR_BAD_SOURCE);
  const auto lines = modelOf(source, rules);
  if (!extendedLimits && lines.size() > 65535) faults.insert(DICT_ERR_TOO_MANY_LINES);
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
  if (prefixes.size() > (extendedLimits ? 65535u : MAX_PREFIXES)) {
    faults.insert(DICT_ERR_TOO_MANY_PREFIXES);
  }
  return faults;
}

GoodLines modelGoodLines(const std::string& source, ByteRules rules) {
  GoodLines good;
  // A mark in front keeps a first line kept that starts with U+FEFF from
  // reading as one.
  if (rules == ByteRules::UTF8) good.source = "\xEF\xBB\xBF";
  std::uint64_t number = 0;
  for (const RawLine& raw : rawLines(withoutByteOrderMark(source, rules))) {
    ++number;
    const ModelLine line = lineOf(raw, rules);
    if (!lineIsBad(raw, line, rules)) {
      good.source += raw.bytes;
    } else if (!line.text.empty()) {
      good.reported.push_back(number);
    }
  }
  return good;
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

RulesBuild buildWithRules(const std::string& source, const BuildRules& rules,
                          std::uint32_t faultCapacity) {
  RulesBuild build;
  build.faults.resize(faultCapacity);
  FaultArray sink(build.faults.data(), faultCapacity);
  DictionaryPlan plan;
  const auto* text = reinterpret_cast<const unsigned char*>(source.c_str());
  build.status = prepareDictionary(text, source.size(), rules, plan, &sink, &build.lineCounter);
  build.faults.resize(sink.count);
  build.faultTotal = sink.total;
  build.stats = plan.stats;
  if (build.status != DICT_OK) return build;
  std::vector<unsigned char> bytes;
  VectorSink out(bytes);
  build.status = writeDictionary(plan, out);
  build.file.assign(bytes.begin(), bytes.end());
  return build;
}

BuildRules utf8Rules() {
  BuildRules rules;
  rules.bytes = ByteRules::UTF8;
  return rules;
}

namespace {

std::vector<std::string> entriesOf(const std::string& list) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (std::size_t slash; (slash = list.find('/', start)) != std::string::npos; start = slash + 1) {
    entries.push_back(list.substr(start, slash - start));
  }
  entries.push_back(list.substr(start));
  return entries;
}

bool contains(const std::vector<std::string>& entries, const std::string& e) {
  for (const std::string& k : entries) {
    if (k == e) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& entries, char separator) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += separator;
    out += entries[i];
  }
  return out;
}

}  // namespace

ModeModel::ModeModel(const std::string& file) {
  ParsedDictionary parsed;
  walkDictionary(reinterpret_cast<const unsigned char*>(file.data()), file.size(), &parsed,
                 WalkDepth::STRUCTURE);
  std::set<std::string> prefixes;
  for (const ParsedSection& section : parsed.sections) {
    if (!prefixes.insert(std::string(reinterpret_cast<const char*>(section.prefix), 2)).second) {
      continue;
    }
    for (const ParsedPosting& p : section.postings) postings[p.word].push_back(p.lineOffset);
  }
  for (const ParsedLine& line : parsed.lines) texts[line.offset] = line.text;
}

ModeAnswer ModeModel::lookup(const std::string& word, std::uint32_t flags) const {
  const ModeAnswer itself{word, 1, false};
  if (word.empty() || word.size() > MAX_WORD_BYTES ||
      word.find_first_of(std::string("/\r\n\0", 4)) != std::string::npos ||
      postings.count(word) == 0) {
    return itself;
  }
  const std::vector<std::uint32_t>& offsets = postings.at(word);

  // The lines taken: the first 100 while they fit in MAX_RESULT_BYTES, or
  // every one; each up to its first NUL, which ends the answer.
  const bool everyLine = (flags & SYNODICT_OPEN_EVERY_LINE) != 0;
  std::vector<std::pair<std::uint32_t, std::string>> lines;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (!everyLine && (i >= 100 || bytes > MAX_RESULT_BYTES)) break;
    std::string text = texts.at(offsets[i]);
    if (!everyLine && text.size() > MAX_RESULT_BYTES - bytes) break;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    bytes += text.size() + 1;
    const std::size_t nul = text.find('\0');
    lines.emplace_back(offsets[i], text.substr(0, nul));
    if (nul != std::string::npos) break;
  }
  const bool unique = (flags & SYNODICT_OPEN_UNIQUE) != 0;
  if (unique) {
    std::vector<std::pair<std::uint32_t, std::string>> own, others;
    std::vector<std::uint32_t> seen;
    for (const auto& line : lines) {
      if (std::find(seen.begin(), seen.end(), line.first) != seen.end()) continue;
      seen.push_back(line.first);
      (entriesOf(line.second)[0] == word ? own : others).push_back(line);
    }
    lines = own;
    lines.insert(lines.end(), others.begin(), others.end());
  }

  ModeAnswer answer{"", 0, true};
  if ((flags & SYNODICT_OPEN_GROUPS) != 0) {
    std::vector<std::string> groups;
    for (const auto& line : lines) {
      std::vector<std::string> group;
      std::set<std::string> inGroup;
      for (const std::string& e : entriesOf(line.second)) {
        if (!unique || inGroup.insert(e).second) group.push_back(e);
      }
      answer.count += group.size();
      groups.push_back(joined(group, '/'));
    }
    answer.text = joined(groups, '\t');
  } else {
    std::vector<std::string> all;
    for (const auto& line : lines) {
      for (const std::string& e : entriesOf(line.second)) all.push_back(e);
    }
    std::vector<std::string> kept;
    std::set<std::string> seen;
    if (unique && contains(all, word)) {
      kept.push_back(word);
      seen.insert(word);
    }
    for (const std::string& e : all) {
      // Unique: each entry once; else every entry but the word's repeats.
      if (unique ? seen.insert(e).second : (e != word || seen.insert(e).second)) kept.push_back(e);
    }
    answer.count = kept.size();
    answer.text = joined(kept, '/');
  }
  // One entry that neither is the word nor a cut run holding it, or no
  // line read: the word.
  const bool holds = answer.text == word || (answer.text.size() > MAX_WORD_BYTES &&
                                             answer.text.find(word) != std::string::npos);
  if (lines.empty() || (answer.count == 1 && !holds)) return ModeAnswer{word, 1, true};
  return answer;
}

}  // namespace synodict::test
