// fuzz_formats.cc: any bytes as a MyThes thesaurus and as a synonyms.txt,
// converted to the line format. Every output word must be one the line
// format can hold (no "/", no line end, not empty; from MyThes no control
// byte and no space at either end), stand in the input where its origin
// says, at the line and column that offset gives, as must every fault; the
// counts must match the text, and the output written back in its format
// must convert to itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "source/formats.h"

namespace {

using synodict::FormatOutput;

// The line and the column in characters that `offset` of `input` lies at;
// a BOM that starts the input is no character of its line.
void expectPosition(std::string_view input, std::uint64_t offset, std::uint32_t line,
                    std::uint32_t column) {
  FUZZ_CHECK(offset <= input.size());
  std::uint32_t lines = 1;
  std::uint32_t columns = 1;
  const std::size_t bom = input.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  FUZZ_CHECK(offset >= bom);
  for (std::size_t i = bom; i < offset; ++i) {
    if (input[i] == '\n') {
      ++lines;
      columns = 1;
    } else if ((static_cast<unsigned char>(input[i]) & 0xC0) != 0x80) {
      ++columns;
    }
  }
  FUZZ_CHECK(line == lines);
  FUZZ_CHECK(column == columns);
}

std::vector<std::vector<std::string>> groupsOf(const FormatOutput& out) {
  std::vector<std::vector<std::string>> groups;
  std::vector<std::string> group;
  std::string word;
  for (char c : out.text) {
    if (c == '/' || c == '\n') {
      group.push_back(word);
      word.clear();
      if (c == '\n') groups.push_back(std::move(group)), group.clear();
    } else {
      word += c;
    }
  }
  FUZZ_CHECK(word.empty() && group.empty());
  return groups;
}

bool hasControl(std::string_view word) {
  for (char c : word) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// What every output holds, whatever its format.
void checkOutput(std::string_view input, const FormatOutput& out, bool mythes) {
  const auto groups = groupsOf(out);
  FUZZ_CHECK(out.lineFirstWord.size() == groups.size() + 1);
  FUZZ_CHECK(out.counts.groups == groups.size());
  FUZZ_CHECK(out.counts.wordsKept == out.words.size());
  std::size_t index = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    FUZZ_CHECK(out.lineFirstWord[g] == index);
    FUZZ_CHECK(!groups[g].empty());
    for (std::size_t w = 0; w < groups[g].size(); ++w, ++index) {
      const std::string& word = groups[g][w];
      FUZZ_CHECK(!word.empty());
      for (std::size_t other = 0; other < w; ++other) FUZZ_CHECK(groups[g][other] != word);
      FUZZ_CHECK(index < out.words.size());
      const synodict::WordOrigin& origin = out.words[index];
      FUZZ_CHECK(origin.offset < input.size());
      expectPosition(input, origin.offset, origin.line, origin.column);
      if (mythes) {
        // A MyThes word is its input's bytes, trimmed, markers cut off.
        FUZZ_CHECK(input.substr(origin.offset, word.size()) == word);
        FUZZ_CHECK(!hasControl(word));
        FUZZ_CHECK(word.front() != ' ' && word.back() != ' ');
      } else {
        FUZZ_CHECK(input[origin.offset] == word[0] || input[origin.offset] == '\\');
      }
    }
  }
  FUZZ_CHECK(out.lineFirstWord.back() == out.words.size());
  for (std::size_t i = 0; i < out.faults.size(); ++i) {
    const synodict::Fault& f = out.faults[i];
    FUZZ_CHECK(f.status == DICT_ERR_BAD_SOURCE && f.text[0] != '\0');
    expectPosition(input, f.offset, f.line, f.column);
    if (i > 0) FUZZ_CHECK(out.faults[i - 1].offset <= f.offset);
  }
}

// The groups as a MyThes file: each its first word's entry of one meaning
// line. Null when a word would read otherwise there ("|" in an entry word).
bool asMythes(const FormatOutput& out, std::string& file) {
  file = "UTF-8\n";
  for (const auto& group : groupsOf(out)) {
    if (group.front().find('|') != std::string::npos) return false;
    file += group.front() + "|1\n-";
    for (std::size_t w = 1; w < group.size(); ++w) file += "|" + group[w];
    file += '\n';
  }
  return true;
}

// The groups as a synonyms.txt, every character that means something there
// escaped. Null for control bytes, which a line end could take.
bool asSolr(const FormatOutput& out, std::string& file) {
  file.clear();
  for (const auto& group : groupsOf(out)) {
    for (std::size_t w = 0; w < group.size(); ++w) {
      if (hasControl(group[w])) return false;
      if (w > 0) file += ',';
      for (char c : group[w]) {
        if (c == ',' || c == '\\' || c == '=' || c == '#' || c == ' ') file += '\\';
        file += c;
      }
    }
    file += '\n';
  }
  // A first word that starts with the bytes of a BOM, escaped so that they
  // are not taken for one.
  if (file.compare(0, 3, "\xEF\xBB\xBF") == 0) file.insert(0, 1, '\\');
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  FormatOutput out;
  FormatOutput again;
  std::string file;

  synodict::convertMythes(input, out);
  checkOutput(input, out, true);
  (void)synodict::mythesDeclaredEncoding(input);
  if (asMythes(out, file)) {
    synodict::convertMythes(file, again);
    FUZZ_CHECK(again.text == out.text);
    FUZZ_CHECK(again.faults.empty());
  }

  synodict::convertSolr(input, out);
  checkOutput(input, out, false);
  if (asSolr(out, file)) {
    synodict::convertSolr(file, again);
    FUZZ_CHECK(again.text == out.text);
    FUZZ_CHECK(again.faults.empty());
  }
  return 0;
}
