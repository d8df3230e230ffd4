// format_table.cc: what the source formats make of real thesauri, one row
// per file, for bench/mythes_table.sh. Reads each file whole, converts it
// from the encoding its first line declares (iconv) and runs the format
// over it; --out writes the line-format text of the last file.
//
//   synodict_format_table [--format mythes|solr] [--out FILE] FILE...
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "source/formats.h"

namespace {

// Fills bytes with the file's content. It returns false only when the open or fstat fails; an
// empty file gives true and an empty string.
bool readFile(const char* path, std::string& bytes) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // read may deliver less than asked, so each pass continues at offset got until the size from
  // fstat is reached or read returns no more.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Cuts off the zero-filled tail when the reading ended before the size fstat gave.
  bytes.resize(got);
  return true;
}

// `bytes` from `encoding` into UTF-8; false at the first byte it cannot
// convert.
bool toUtf8(const std::string& encoding, const std::string& bytes, std::string& out) {
  const iconv_t cd = ::iconv_open("UTF-8", encoding.c_str());
  // iconv_open reports failure as the value -1 cast to iconv_t, not as a null pointer.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // A UTF-8 character takes at most four bytes, so this holds one character for every input byte:
  // 10 bytes of input get 56.
  out.assign(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &outLeft);
  ::iconv_close(cd);
  // iconv lowers outLeft by what it writes, so the difference is the length of the result: with 56
  // bytes of room and 44 left, 12 stay.
  out.resize(out.size() - outLeft);
  // A success returns the number of irreversible conversions, which may be above zero, so only -1
  // counts as failure.
  return r != static_cast<std::size_t>(-1);
}

// The names serve as keys of the per-file tally in main, so all kinds that reach the default share
// one count.
const char* kindName(std::uint16_t kind) {
  switch (kind) {
    case synodict::FAULT_INVALID_BYTE:
      return "control byte";
    case synodict::FAULT_EMPTY_WORD:
      return "empty entry word";
    case synodict::FAULT_BAD_ENTRY:
      return "bad entry";
    case synodict::FAULT_ONE_WAY_MAPPING:
      return "one-way mapping";
    case synodict::FAULT_SLASH_IN_WORD:
      return "slash in word";
    default:
      return "other";
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool solr = false;
  const char* outPath = nullptr;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
      solr = std::strcmp(argv[++i], "solr") == 0;
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      outPath = argv[++i];
    } else {
      files.push_back(argv[i]);
    }
  }
  std::printf(
      "file\tencoding\tentries\tgroups\twords kept\tantonyms\tgeneric terms\trelated "
      "terms\tbad words\tunknown markers\tlabels stripped\tfaults\tms\n");
  // A file that fails sets the exit status to 1, and the loop goes on with the next one.
  int status = 0;
  for (const char* path : files) {
    std::string raw;
    if (!readFile(path, raw)) {
      std::fprintf(stderr, "%s: cannot read\n", path);
      status = 1;
      continue;
    }
    const std::string encoding = solr ? "UTF-8" : synodict::mythesDeclaredEncoding(raw);
    std::string text;
    if (encoding == "UTF-8") {
      text = raw;
    } else if (!toUtf8(encoding, raw, text)) {
      std::fprintf(stderr, "%s: cannot convert from \"%s\"\n", path, encoding.c_str());
      status = 1;
      continue;
    }
    synodict::FormatOutput out;
    // The clock starts after reading and encoding conversion, so the ms column covers the format
    // conversion alone.
    const auto start = std::chrono::steady_clock::now();
    if (solr) {
      synodict::convertSolr(text, out);
    } else {
      synodict::convertMythes(text, out);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The map orders the column by name: two empty words and one bad entry print as "1 bad entry,
    // 2 empty entry word".
    std::map<std::string, std::uint64_t> byKind;
    for (const synodict::Fault& f : out.faults) ++byKind[kindName(f.kind)];
    std::string faults;
    for (const auto& [kind, n] : byKind) {
      faults += (faults.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
    }
    const char* name = std::strrchr(path, '/');
    const synodict::FormatCounts& c = out.counts;
    std::printf(
        "%s\t%s\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%s\t%.1f\n",
        name ? name + 1 : path, encoding.c_str(), static_cast<unsigned long long>(c.entries),
        static_cast<unsigned long long>(c.groups), static_cast<unsigned long long>(c.wordsKept),
        static_cast<unsigned long long>(c.antonyms),
        static_cast<unsigned long long>(c.genericTerms),
        static_cast<unsigned long long>(c.relatedTerms),
        static_cast<unsigned long long>(c.badWordsSkipped),
        static_cast<unsigned long long>(c.unknownMarkers),
        static_cast<unsigned long long>(c.labelsStripped), faults.empty() ? "none" : faults.c_str(),
        ms);
    // Setting the variable is enough, whatever its value. The details go to stderr, which keeps
    // the table on stdout intact.
    if (std::getenv("SYNODICT_FAULTS") != nullptr) {
      for (const synodict::Fault& f : out.faults) {
        std::fprintf(stderr, "%s:%u:%u: %s\n", path, f.line, f.column, f.text);
      }
    }
    if (outPath != nullptr) {
      // Each converted file truncates the output again; one skipped above leaves the previous text
      // in place.
      FILE* o = std::fopen(outPath, "wb");
      if (o == nullptr || std::fwrite(out.text.data(), 1, out.text.size(), o) != out.text.size()) {
        status = 1;
      }
      if (o != nullptr) std::fclose(o);
    }
  }
  return status;
}
