// dictionary_mutator.cc: a structure-aware mutator for the targets whose
// input is one length byte n, n bytes of words, then a dictionary file
// (fuzz_lookup, fuzz_reader). Byte flips alone seldom keep a file's offsets
// consistent while they change what its postings and lines hold; this one
// reads the file as postings and lines, changes those (words holding "/",
// CR, LF or NUL, runs of "/" in lines, repeats, postings moved to other
// lines), lays the file out again with every offset right, and then now and
// then sets one count, offset or length to a value at an edge. The words
// are often set to a posting's word, so that a lookup reaches the lines.
// A third of the time, and for input it cannot read, libFuzzer's own
// mutation runs instead.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

struct Posting {
  std::string word;
  std::size_t line;  // index into the lines
};

struct Dictionary {
  std::vector<Posting> postings;
  std::vector<std::string> lines;
};

std::size_t le16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) |
         static_cast<std::size_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

std::size_t le32(const std::string& s, std::size_t at) {
  return le16(s, at) | le16(s, at + 2) << 16;
}

void putLe16(std::string& s, std::size_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}

void putLe32(std::string& s, std::size_t v) {
  putLe16(s, v & 0xFFFF);
  putLe16(s, v >> 16 & 0xFFFF);
}

// The file as postings and lines, as far as it reads: the sections the
// index names, then line records from the end of the last one. A posting
// whose line offset starts no record points at the first line.
bool parse(const std::string& file, Dictionary& d) {
  if (file.size() < 2) return false;
  const std::size_t prefixes = le16(file, 0);
  if (2 + 6 * prefixes > file.size()) return false;
  std::vector<std::pair<std::string, std::size_t>> raw;  // word, line offset
  std::size_t linesStart = 2 + 6 * prefixes;
  for (std::size_t i = 0; i < prefixes; ++i) {
    std::size_t at = le32(file, 2 + 6 * i + 2);
    if (at + 2 > file.size()) continue;
    const std::size_t count = le16(file, at);
    at += 2;
    for (std::size_t k = 0; k < count && at + 5 <= file.size(); ++k) {
      const std::size_t length = static_cast<unsigned char>(file[at]);
      if (length == 0 || at + 5 + length > file.size()) break;
      raw.emplace_back(file.substr(at + 5, length), le32(file, at + 1));
      at += 5 + length;
    }
    linesStart = std::max(linesStart, at);
  }
  std::map<std::size_t, std::size_t> lineAt;
  for (std::size_t at = linesStart; at + 2 <= file.size();) {
    const std::size_t length = le16(file, at);
    if (at + 2 + length > file.size()) break;
    lineAt[at] = d.lines.size();
    d.lines.push_back(file.substr(at + 2, length));
    at += 2 + length;
  }
  if (d.lines.empty()) d.lines.push_back("a");
  for (const auto& [word, offset] : raw) {
    const auto found = lineAt.find(offset);
    d.postings.push_back({word, found != lineAt.end() ? found->second : 0});
  }
  return true;
}

// Where a number of the laid-out file stands, and how wide it is.
struct Field {
  std::size_t at;
  std::size_t bytes;
};

// One section per prefix in order of first occurrence, as a build lays a
// file out; `fields` receives every count, offset and length.
std::string layOut(const Dictionary& d, std::vector<Field>& fields) {
  std::vector<std::string> prefixes;
  std::map<std::string, std::vector<const Posting*>> sections;
  for (const Posting& p : d.postings) {
    const std::string prefix = p.word.size() > 1 ? p.word.substr(0, 2) : p.word + '\0';
    if (sections[prefix].empty()) prefixes.push_back(prefix);
    sections[prefix].push_back(&p);
  }
  std::string file;
  fields.push_back({0, 2});
  putLe16(file, prefixes.size());
  std::size_t at = 2 + 6 * prefixes.size();
  for (const std::string& prefix : prefixes) {
    file += prefix;
    fields.push_back({file.size(), 4});
    putLe32(file, at);
    at += 2;
    for (const Posting* p : sections[prefix]) at += 5 + p->word.size();
  }
  std::vector<std::size_t> lineOffsets;
  for (const std::string& text : d.lines) {
    lineOffsets.push_back(at);
    at += 2 + text.size();
  }
  for (const std::string& prefix : prefixes) {
    fields.push_back({file.size(), 2});
    putLe16(file, sections[prefix].size());
    for (const Posting* p : sections[prefix]) {
      fields.push_back({file.size(), 1});
      file += static_cast<char>(p->word.size());
      fields.push_back({file.size(), 4});
      putLe32(file, lineOffsets[p->line]);
      file += p->word;
    }
  }
  for (const std::string& text : d.lines) {
    fields.push_back({file.size(), 2});
    putLe16(file, text.size());
    file += text;
  }
  return file;
}

class Mutator {
 public:
  explicit Mutator(unsigned seed) : rng(seed) {}

  unsigned pick(std::size_t n) { return n == 0 ? 0 : static_cast<unsigned>(rng() % n); }

  std::string slashes() { return std::string(1 + pick(pick(4) == 0 ? 8 : 3), '/'); }

  // A byte that no built word or line holds, or a "/".
  char oddByte() { return "/\r\n\t\0"[pick(5)]; }

  std::string wordShape(const std::string& w) {
    switch (pick(8)) {
      case 0:
        return slashes();
      case 1:
        return "/" + w + "/";
      case 2:
        return w + slashes();
      case 3:
        return slashes() + w;
      case 4:
        return w + w;
      default: {
        std::string s = w;
        s.insert(s.begin() + pick(s.size() + 1), oddByte());
        return s;
      }
    }
  }

  void changeWord(Dictionary& d) {
    if (d.postings.empty()) {
      d.postings.push_back({"/", 0});
      return;
    }
    Posting& p = d.postings[pick(d.postings.size())];
    std::string word = wordShape(p.word);
    if (word.empty()) word = "/";
    if (word.size() > 100) word.resize(100);
    // Every posting of the word, or this one alone.
    if (pick(2) == 0) {
      const std::string old = p.word;
      for (Posting& q : d.postings) {
        if (q.word == old) q.word = word;
      }
    } else {
      p.word = word;
    }
  }

  void changeLine(Dictionary& d) {
    std::string& line = d.lines[pick(d.lines.size())];
    const std::string word = d.postings.empty() ? "a" : d.postings[pick(d.postings.size())].word;
    switch (pick(5)) {
      case 0:
        line.insert(pick(line.size() + 1), slashes());
        break;
      case 1:
        line.insert(pick(line.size() + 1), std::string(1, oddByte()));
        break;
      case 2: {  // the word and its repeats between runs of "/"
        std::string text;
        for (unsigned n = 1 + pick(4); n > 0; --n) text += slashes() + word;
        line = text + (pick(2) == 0 ? slashes() : "");
        break;
      }
      case 3:
        line += (line.empty() ? "" : "/") + word;
        break;
      default:
        line.erase(pick(line.size() + 1), pick(4));
        break;
    }
    if (line.size() > 40000) line.resize(40000);
  }

  void changePostings(Dictionary& d) {
    if (d.postings.empty()) {
      d.postings.push_back({d.lines[0].substr(0, 1 + pick(3)), 0});
      if (d.postings.back().word.empty()) d.postings.back().word = "a";
      return;
    }
    const std::size_t i = pick(d.postings.size());
    switch (pick(4)) {
      case 0:
        d.postings[i].line = pick(d.lines.size());
        break;
      case 1:
        d.postings.insert(d.postings.begin() + pick(d.postings.size() + 1),
                          Posting{d.postings[i].word, pick(d.lines.size())});
        break;
      case 2:
        d.lines.push_back(d.lines[d.postings[i].line]);
        d.postings[i].line = d.lines.size() - 1;
        break;
      default:
        if (d.postings.size() > 1) d.postings.erase(d.postings.begin() + i);
        break;
    }
  }

  // A count, offset or length set to a value at an edge.
  void setField(std::string& file, const std::vector<Field>& fields) {
    const Field f = fields[pick(fields.size())];
    const std::size_t old = f.bytes == 1   ? static_cast<unsigned char>(file[f.at])
                            : f.bytes == 2 ? le16(file, f.at)
                                           : le32(file, f.at);
    const std::size_t values[] = {0,          1,           old + 1,         old - 1, 0xFFFF,
                                  0xFFFFFFFF, file.size(), file.size() - 2, 100,     101};
    std::size_t v = values[pick(std::size(values))];
    for (std::size_t b = 0; b < f.bytes; ++b, v >>= 8) file[f.at + b] = static_cast<char>(v);
  }

  // The words of the input: a posting's word, or several joined by LFs
  // (fuzz_reader's batch), or one with a byte no word holds.
  std::string words(const Dictionary& d, const std::string& old) {
    if (d.postings.empty() || pick(4) == 0) return old;
    std::string out = d.postings[pick(d.postings.size())].word;
    for (unsigned n = pick(4); n > 0; --n) {
      out += (pick(4) == 0 ? "\r\n" : "\n") + d.postings[pick(d.postings.size())].word;
    }
    if (pick(6) == 0) out.insert(pick(out.size() + 1), std::string(1, oddByte()));
    return out.substr(0, 255);
  }

 private:
  std::minstd_rand rng;
};

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned seed) {
  Mutator m(seed);
  if (size == 0 || m.pick(3) == 0) return LLVMFuzzerMutate(data, size, maxSize);
  const std::size_t wordBytes = std::min<std::size_t>(data[0], size - 1);
  const std::string old(reinterpret_cast<const char*>(data + 1), wordBytes);
  Dictionary d;
  if (!parse(std::string(reinterpret_cast<const char*>(data + 1 + wordBytes), size - 1 - wordBytes),
             d)) {
    return LLVMFuzzerMutate(data, size, maxSize);
  }
  for (unsigned n = 1 + m.pick(3); n > 0; --n) {
    switch (m.pick(3)) {
      case 0:
        m.changeWord(d);
        break;
      case 1:
        m.changeLine(d);
        break;
      default:
        m.changePostings(d);
        break;
    }
  }
  std::vector<Field> fields;
  std::string file = layOut(d, fields);
  if (m.pick(4) == 0) m.setField(file, fields);
  const std::string w = m.words(d, old);
  if (1 + w.size() + file.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  data[0] = static_cast<std::uint8_t>(w.size());
  std::memcpy(data + 1, w.data(), w.size());
  std::memcpy(data + 1 + w.size(), file.data(), file.size());
  return 1 + w.size() + file.size();
}
