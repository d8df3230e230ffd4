// solr.cc: the synonyms.txt format of search engines' synonym filters.
//
//   # a comment
//   couch, sofa, divan
//   ice cream, icecream
//   c\, c++, cpp
//
// Each line is one group of equivalent words separated by commas; a
// backslash takes the character after it as it is (a comma, a "#", a
// backslash). Spaces around a word are no part of it, spaces inside are: a
// word may be a phrase. A one-way mapping ("i-pod => ipod") replaces words
// rather than joining them, so no symmetric group can hold it: the line is
// a fault and left out.
#include <string>
#include <string_view>

#include "source/format_writer.h"
#include "source/formats.h"

namespace synodict {
namespace {

using formats::GroupWriter;
using formats::isBlank;
using formats::Line;
using formats::LineReader;
using formats::makeFault;
using formats::quoted;

class SolrReader {
 public:
  SolrReader(std::string_view text, FormatOutput& out)
      : out_(out), group_(out), lines_(text, text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0) {}

  void run() {
    while (!lines_.atEnd()) line(lines_.next());
    group_.finish();
  }

 private:
  void fault(std::uint16_t kind, const Line& line, std::size_t at, const std::string& what) {
    out_.faults.push_back(
        makeFault(kind, line.number, columns_.of(line, at), line.start + at, what));
  }

  void line(const Line& line);
  void endWord(const Line& line);

  FormatOutput& out_;
  GroupWriter group_;
  LineReader lines_;
  formats::Columns columns_;
  // The word being read: its bytes unescaped, those up to its last
  // character that is not a space (or was escaped), and where it began.
  std::string word_;
  std::size_t kept_ = 0;
  std::size_t wordAt_ = 0;
};

void SolrReader::endWord(const Line& line) {
  word_.resize(kept_);
  if (!word_.empty()) {
    if (word_.find('/') != std::string::npos) {
      fault(FAULT_SLASH_IN_WORD, line, wordAt_, "\"/\" inside the word " + quoted(word_));
      ++out_.counts.badWordsSkipped;
    } else {
      group_.add(word_, WordOrigin{line.number, columns_.of(line, wordAt_), line.start + wordAt_});
    }
  }
  word_.clear();
  kept_ = 0;
}

void SolrReader::line(const Line& line) {
  const std::string_view text = line.text;
  std::size_t first = 0;
  while (first < text.size() && isBlank(text[first])) ++first;
  if (first == text.size() || text[first] == '#') return;
  word_.clear();
  kept_ = 0;
  for (std::size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ',') {
      endWord(line);
      continue;
    }
    if (c == '=' && i + 1 < text.size() && text[i + 1] == '>') {
      fault(FAULT_ONE_WAY_MAPPING, line, i, "one-way mapping \"=>\" cannot be stored as a group");
      word_.clear();
      kept_ = 0;
      group_.discard();
      return;
    }
    if (word_.empty() && isBlank(c)) continue;
    if (word_.empty()) wordAt_ = i;
    if (c == '\\') {
      if (i + 1 == text.size()) {
        fault(FAULT_BAD_ENTRY, line, i, "backslash at the end of the line escapes nothing");
        break;
      }
      word_ += text[++i];
      kept_ = word_.size();
      continue;
    }
    word_ += c;
    if (!isBlank(c)) kept_ = word_.size();
  }
  endWord(line);
  group_.end(1);
}

}  // namespace

void convertSolr(std::string_view text, FormatOutput& out) {
  out = FormatOutput{};
  SolrReader(text, out).run();
}

}  // namespace synodict
