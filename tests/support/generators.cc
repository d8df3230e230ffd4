/*
 * Makes synonym sources as byte strings from counters alone, so the same arguments give the same
 * bytes, and splits a source back into its words for use as queries.
 */
#include "support/generators.h"

namespace synodict::test {

std::string distinctPrefixes(std::size_t n, std::size_t perLine) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    // Trails run from 0x40 to 0xFD, then the lead byte steps: word 189 is "\x81\xFD" and word 190
    // is "\x82\x40".
    s += static_cast<char>(0x81 + i / 190);
    s += static_cast<char>(0x40 + i % 190);
    s += i % perLine == perLine - 1 || i + 1 == n ? "\n" : "/";
  }
  return s;
}

std::string numberedLines(std::size_t n, const std::string& rest) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "w" + std::to_string(i) + rest + "\n";
  return s;
}

std::string numberedWords(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i > 0 ? "/w" : "w") + std::to_string(i);
  return s;
}

std::string groups(const std::string& tag, std::size_t lines, GroupLines shape) {
  std::string s;
  for (std::size_t i = 0; i < lines; ++i) {
    s += tag + std::to_string(i % 37) + "/" + tag + "x" + std::to_string(i);
    s += shape == GroupLines::PLAIN ? "\n" : "/\xB0\xA1" + tag + "\r\n";
  }
  return s;
}

std::vector<std::string> wordsOf(const std::string& source) {
  std::vector<std::string> words{"", "q", "zz"};
  std::string word;
  for (char c : source) {
    if (c == '/' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else if (c != '\r') {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace synodict::test
