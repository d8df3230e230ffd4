// build_command.cc: synodict build, which hands its sources to the
// companion library's build call, with the encoding and format asked for,
// and prints every fault it reports.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "progress.h"
#include "status_text.h"
#include "swapped_operands.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "text_codec.h"

namespace synodict {
namespace {

constexpr const char* BUILD_HELP =
    "Usage: synodict build [OPTION...] SOURCE... DICT\n"
    "Compile the synonym sources into the dictionary file DICT, one after\n"
    "another, and print one summary line.\n"
    "\n"
    "The dictionary is written to an unnamed file beside DICT, flushed to\n"
    "disk and renamed over DICT only once the build has succeeded: a reader\n"
    "sees the old dictionary or the new one, and a failed or interrupted\n"
    "build leaves DICT as it was. A DICT that exists and is not a regular\n"
    "file (a symbolic link, a directory, a FIFO, a device), or is SOURCE\n"
    "itself, is refused.\n"
    "SOURCE '-' reads standard input. DICT '-' writes the dictionary to\n"
    "standard output, which must not be a terminal: it is built in an\n"
    "unnamed file in memory and copied out, so that no file is left behind\n"
    "however the build ends; the summary then goes to standard error.\n"
    "\n"
    "Without --encoding or --from, each source is read as --from auto\n"
    "reads it. Without --encoding, the dictionary is UTF-8 and built under\n"
    "the phrase rules: a word is any run of characters but \"/\", TAB and\n"
    "the other control characters (\"ice cream\", \"well-known\",\n"
    "\"o'clock\"), trimmed, inner runs of spaces made one.\n"
    "--encoding none builds by the double-byte rules and records no\n"
    "encoding: readers take words as bytes.\n"
    "\n"
    "  --encoding ENC    the dictionary's encoding: UTF-8, or a double-byte\n"
    "                    one iconv knows (GBK, CP936, BIG5, CP950, ...),\n"
    "                    recorded in the dictionary for 'synodict lookup'\n"
    "  --from ENC        the sources' encoding: a leading byte order mark is\n"
    "                    removed and the text converted to the dictionary's\n"
    "                    (UTF-8 unless --encoding says otherwise); 'auto'\n"
    "                    takes a byte order mark, else UTF-8, else names\n"
    "                    what the source looks like\n"
    "  --format NAME     what the sources are written in: lines (one group a\n"
    "                    line, words separated by \"/\"), mythes (a MyThes\n"
    "                    .dat thesaurus, whose first line names its\n"
    "                    encoding) or solr (a synonyms.txt)\n"
    "  --skip-bad-lines  leave out the lines with a fault, print those faults\n"
    "                    as warnings and build the rest\n"
    "  --skip-bad-words  leave out the words with a fault, keep the rest of\n"
    "                    their lines, print those faults as warnings (phrase\n"
    "                    rules)\n"
    "  --strict-words    words of ASCII letters and digits and multi-byte\n"
    "                    characters only (the UTF-8 rules)\n"
    "  --fold            store every word NFC-normalised and case-folded, so\n"
    "                    that answers come back folded (phrase rules; the\n"
    "                    default of --format mythes)\n"
    "  --no-fold         store words as written (the default of the other\n"
    "                    formats)\n"
    "  --max-errors N    print at most N faults (default 20; 0 prints only\n"
    "                    their number)\n"
    "  --no-index        write no stored answer index (by default every\n"
    "                    answer is stored, in about two to three times the\n"
    "                    rest of the file, and readers map it): readers then\n"
    "                    work every answer out when they open the file\n"
    "  --in-place        let the library write DICT itself, not atomically\n"
    "                    (created anew with mode 0600)\n"
    "  --help            show this help\n";

constexpr std::size_t DEFAULT_MAX_ERRORS = 20;
// Faults counted by kind in the closing line: past a million, the count
// says over how many.
constexpr std::size_t MAX_FAULT_RECORDS = 1 << 20;
// Longer lines are not echoed under a fault: a caret under column 30,000
// helps nobody.
constexpr std::size_t MAX_SHOWN_LINE_BYTES = 240;
constexpr std::uint64_t FIRST_LIBRARY_LINES = 65535;
constexpr std::uint32_t FIRST_LIBRARY_PREFIXES = MAX_PREFIXES;

// The options that set one build flag each.
struct FlagOption {
  const char* name;
  std::uint32_t flag;
};
constexpr FlagOption FLAG_OPTIONS[] = {
    {"--in-place", SYNODICT_BUILD_IN_PLACE},
    {"--skip-bad-lines", SYNODICT_BUILD_SKIP_BAD_LINES},
    {"--skip-bad-words", SYNODICT_BUILD_SKIP_BAD_WORDS},
    {"--fold", SYNODICT_BUILD_FOLD},
    {"--no-fold", SYNODICT_BUILD_NO_FOLD},
    {"--no-index", SYNODICT_BUILD_NO_INDEX},
};

struct FormatName {
  const char* name;
  std::uint32_t format;
};
constexpr FormatName FORMATS[] = {
    {"lines", SYNODICT_FORMAT_LINES},
    {"mythes", SYNODICT_FORMAT_MYTHES},
    {"solr", SYNODICT_FORMAT_SOLR},
};

// One source as the tool holds it: open, so that the library reads what
// was opened here (through /proc/self/fd) and a fault's line can be shown
// from it.
struct Source {
  std::string name;  // in messages: the path, or "<stdin>"
  int fd = -1;
  bool owned = false;
  bool regular = false;
  std::uint64_t size = 0;
  std::string libraryPath;  // "/proc/self/fd/N"
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  Source(Source&& other) noexcept { *this = std::move(other); }
  Source& operator=(Source&& other) noexcept {
    std::swap(name, other.name);
    std::swap(fd, other.fd);
    std::swap(owned, other.owned);
    regular = other.regular;
    size = other.size;
    std::swap(libraryPath, other.libraryPath);
    return *this;
  }
  ~Source() {
    if (owned && fd >= 0) ::close(fd);
  }
};

struct Options {
  std::vector<std::string> sources;
  std::string dict;
  std::string encoding;  // canonical; "" when not given
  std::string from;      // as given; "" when not given
  std::uint32_t format = SYNODICT_FORMAT_LINES;
  std::uint32_t flags = SYNODICT_BUILD_EXTENDED_LIMITS;
  std::size_t maxErrors = DEFAULT_MAX_ERRORS;
  bool skip() const {
    return (flags & (SYNODICT_BUILD_SKIP_BAD_LINES | SYNODICT_BUILD_SKIP_BAD_WORDS)) != 0;
  }
  bool inPlace() const { return (flags & SYNODICT_BUILD_IN_PLACE) != 0; }
  // The dictionary the library makes: UTF-8 unless --encoding names another.
  bool utf8() const { return !bytesOnly && (encoding.empty() || encoding == "UTF-8"); }
  // --encoding none: the double-byte rules, no encoding recorded.
  bool bytesOnly = false;
  bool strictWords = false;
  // A UTF-8 dictionary the tool chose: the phrase rules, unless
  // --strict-words asks for words of letters and digits alone.
  bool phrases() const { return !strictWords && !bytesOnly && encoding.empty(); }
  // Whether the library folds, by its rule: --fold and --no-fold decide,
  // a MyThes thesaurus is folded otherwise (under the phrase rules).
  bool folds() const {
    if ((flags & SYNODICT_BUILD_FOLD) != 0) return true;
    return phrases() && (flags & SYNODICT_BUILD_NO_FOLD) == 0 && format == SYNODICT_FORMAT_MYTHES;
  }
};

bool isSourceStatus(std::uint16_t status) {
  switch (status) {
    case DICT_ERR_BAD_SOURCE:
    case DICT_ERR_TOO_MANY_PREFIXES:
    case DICT_ERR_TOO_MANY_LINES:
    case DICT_ERR_TOO_MANY_WORDS:
    case DICT_ERR_LINE_TOO_LONG:
    case DICT_ERR_TOO_LARGE:
      return true;
    default:
      return false;
  }
}

const char* fileKind(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

int refuseNotRegular(const std::string& dict, const char* kind) {
  printError(dict + " is " + kind +
             ", not a regular file: refusing to replace it (remove it, or name another DICT)");
  return EXIT_USAGE;
}

// Columns a terminal gives `text` (in its own encoding).
std::size_t displayWidth(const std::string& text) {
  std::mbstate_t state{};
  std::size_t width = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    wchar_t wc = 0;
    const std::size_t n = std::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      // Not a character of this locale: one column a byte, as a terminal
      // shows replacement marks.
      state = std::mbstate_t{};
      ++width;
      ++p;
      continue;
    }
    const int w = ::wcwidth(wc);
    width += w > 0 ? static_cast<std::size_t>(w) : 0;
    p += n == 0 ? 1 : n;
  }
  return width;
}

// A line and the part of it before the fault, for the terminal: CRs gone,
// both converted when a codec is given and the whole line converts, else
// both escaped, so that the caret stands under the same character.
void forTerminal(std::string line, std::string before, const TextCodec* codec,
                 std::string& shownLine, std::string& shownBefore) {
  const auto dropCr = [](std::string& text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  };
  dropCr(line);
  dropCr(before);
  std::string convertedLine, convertedBefore;
  if (codec != nullptr && codec->convert(line, convertedLine) &&
      codec->convert(before, convertedBefore)) {
    shownLine = escapeBytes(convertedLine);
    shownBefore = escapeBytes(convertedBefore);
  } else {
    shownLine = escapeBytes(line, true);
    shownBefore = escapeBytes(before, true);
  }
}

// The line of a regular source around the byte `offset`, and its part
// before that byte: false when it cannot be shown (a pipe, a long line,
// text of two or four bytes a character).
bool lineAround(const Source& source, std::uint64_t offset, std::string& line,
                std::string& before) {
  if (!source.regular || offset > source.size) return false;
  const std::uint64_t from = offset > MAX_SHOWN_LINE_BYTES ? offset - MAX_SHOWN_LINE_BYTES : 0;
  std::string window(2 * MAX_SHOWN_LINE_BYTES + 1, '\0');
  const ssize_t got = ::pread(source.fd, window.data(), window.size(), static_cast<off_t>(from));
  if (got < 0) return false;
  window.resize(static_cast<std::size_t>(got));
  if (window.find('\0') != std::string::npos) return false;
  const std::size_t at = static_cast<std::size_t>(offset - from);
  const std::size_t lf = at == 0 ? std::string::npos : window.rfind('\n', at - 1);
  if (lf == std::string::npos && from > 0) return false;
  std::size_t start = lf == std::string::npos ? 0 : lf + 1;
  if (from + start == 0 && window.starts_with("\xEF\xBB\xBF")) start = 3;
  std::size_t end = window.find('\n', at);
  if (end == std::string::npos) {
    if (from + window.size() < source.size) return false;
    end = window.size();
  }
  if (end - start > MAX_SHOWN_LINE_BYTES || at < start) return false;
  line = window.substr(start, end - start);
  before = window.substr(start, at - start);
  return true;
}

// Converts the sources' text to the terminal's for the echoed lines.
std::unique_ptr<TextCodec> echoCodec(const Options& options) {
  std::string from = options.from;
  if (from.empty() || from == "auto") from = options.encoding.empty() ? "UTF-8" : options.encoding;
  if (!options.from.empty() && options.from != "auto") from = options.from;
  std::string ignored;
  return TextCodec::open(terminalEncoding(), from, ignored);
}

void printFault(const Source& source, const SynoDictFault& fault, bool warning,
                const TextCodec* codec) {
  std::fflush(stdout);
  const std::string text(fault.text, strnlen(fault.text, sizeof fault.text));
  std::fprintf(stderr, "%s:%lu:%lu: %s%s\n", source.name.c_str(),
               static_cast<unsigned long>(fault.line), static_cast<unsigned long>(fault.column),
               warning ? "warning: " : "", escapeBytes(text).c_str());
  std::string line, before;
  if (!lineAround(source, fault.offset, line, before)) return;
  std::string shownLine, shownBefore;
  forTerminal(line, before, codec, shownLine, shownBefore);
  std::fprintf(stderr, " %s\n %s^\n", shownLine.c_str(),
               std::string(displayWidth(shownBefore), ' ').c_str());
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// n with a comma between groups of three digits, as the manual writes
// limits: "65,535".
std::string grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// What the closing count calls a fault: its text, which names the byte of
// an invalid byte, or for the kinds whose text quotes their word, the kind.
std::string kindOf(const SynoDictFault& fault) {
  switch (fault.kind) {
    case SYNODICT_FAULT_SLASH_IN_WORD:
      return "word holding \"/\"";
    case SYNODICT_FAULT_ONE_WAY_MAPPING:
      return "one-way mapping";
    case SYNODICT_FAULT_WORD_TOO_LONG:
      return "word longer than 100 bytes";
    case SYNODICT_FAULT_FOLDS_TOO_LONG:
      return "word folding to more than 100 bytes";
    default:
      break;
  }
  std::string text(fault.text, strnlen(fault.text, sizeof fault.text));
  // A thesaurus's control byte quotes its word: "control byte inside the
  // word \"...\"".
  const std::string_view control = "control byte inside the word ";
  if (fault.kind == SYNODICT_FAULT_INVALID_BYTE && text.compare(0, control.size(), control) == 0) {
    return "control byte inside a word";
  }
  return text;
}

// "117,932 invalid byte 0x20 (space), 13,223 empty word": the faults
// stored, by kind, most first.
std::string countByKind(const SynoDictFault* faults, std::uint32_t stored) {
  std::map<std::string, std::uint64_t> counts;
  for (std::uint32_t i = 0; i < stored; ++i) ++counts[kindOf(faults[i])];
  std::vector<std::pair<std::string, std::uint64_t>> sorted(counts.begin(), counts.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text;
  for (const auto& [what, n] : sorted) {
    if (!text.empty()) text += ", ";
    text += grouped(n) + " " + escapeBytes(what);
  }
  return text;
}

struct Outcome {
  // Left uninitialised: only the records the library fills are touched.
  std::unique_ptr<SynoDictFault[]> faults;
  std::unique_ptr<std::uint32_t[]> faultSources;
  SynoDictBuildReport report{};
};

void reportFaults(const std::vector<Source>& sources, const Outcome& outcome,
                  const Options& options, bool built) {
  const SynoDictBuildReport& report = outcome.report;
  const std::unique_ptr<TextCodec> codec = echoCodec(options);
  const std::size_t shown = std::min<std::size_t>(report.faultCount, options.maxErrors);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::uint32_t index = outcome.faultSources[i];
    printFault(sources[index < sources.size() ? index : 0], outcome.faults[i], built, codec.get());
  }
  const std::uint64_t total = report.faultTotal;
  const std::string name =
      sources.size() == 1 ? sources[0].name : std::to_string(sources.size()) + " sources";
  // A build that went on without --skip-bad-lines left out words only
  // (a thesaurus's word holding "/"), not lines; faults are one a line.
  std::string last = name + ": " +
                     (!built           ? plural(total, "fault", "faults")
                      : options.skip() ? plural(total, "bad line", "bad lines") + " skipped"
                                       : plural(total, "line", "lines") + " with words left out");
  if (shown == 0 && total > 0) {
    last += " (none shown)";
  } else if (shown < total) {
    last += " (the first " + std::to_string(shown) + " shown)";
  }
  if (shown < total && report.faultCount > 0) {
    last += ": " + countByKind(outcome.faults.get(), report.faultCount);
    if (report.faultCount < total) last += " (of the first " + grouped(report.faultCount) + ")";
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", last.c_str());
}

std::string summary(const std::string& shownDict, const SynoDictBuildReport& report,
                    const Options& options) {
  std::string kind = options.phrases() ? "UTF-8 phrase-rule dictionary"
                     : options.utf8()  ? "UTF-8 dictionary"
                                       : "double-byte dictionary";
  if (options.folds()) kind += ", folded";
  if (!options.encoding.empty() && !options.utf8()) kind += " (" + options.encoding + ")";
  std::string lines = plural(report.sourceLines, "line", "lines");
  if ((options.flags & SYNODICT_BUILD_SKIP_BAD_WORDS) != 0) {
    lines += " (" +
             plural(report.counts[SYNODICT_COUNT_BAD_WORDS_SKIPPED], "bad word", "bad words") +
             " skipped)";
  } else if (options.skip()) {
    lines += " (" + std::to_string(report.faultTotal) + " skipped)";
  }
  std::string text = shownDict + ": " + kind + ", " + lines + ", " +
                     std::to_string(report.prefixes) + " prefixes, " +
                     std::to_string(report.postings) + " postings, " +
                     std::to_string(report.bytes) + " bytes written";
  const std::uint64_t index = report.counts[SYNODICT_COUNT_INDEX_BYTES];
  if (index > 0) text += " (" + std::to_string(index) + " of them the stored answer index)";
  std::vector<std::string> past;
  if (report.sourceLines > FIRST_LIBRARY_LINES) {
    past.push_back(grouped(FIRST_LIBRARY_LINES) + " lines");
  }
  if (report.prefixes > FIRST_LIBRARY_PREFIXES) {
    past.push_back(grouped(FIRST_LIBRARY_PREFIXES) + " prefixes");
  }
  if (!past.empty()) {
    text += "; past createSynoDictAPI's limit of " + past[0];
    if (past.size() > 1) text += " and of " + past[1];
  }
  return text;
}

// Copies the `bytes` bytes of the file at `fd`, from offset 0, to standard
// output.
bool copyToStandardOutput(int fd, std::uint64_t bytes, std::string& error) {
  std::vector<char> chunk(1 << 16);
  std::uint64_t at = 0;
  while (at < bytes) {
    const ssize_t got =
        ::pread(fd, chunk.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - at)),
                static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = std::string("cannot read the dictionary back: ") +
              (got < 0 ? std::strerror(errno) : "it is shorter than the build reported");
      return false;
    }
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(got)) {
      const ssize_t n = ::write(1, chunk.data() + written, static_cast<std::size_t>(got) - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error =
            std::string("cannot write the dictionary to standard output: ") + std::strerror(errno);
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

int parseOptions(const CommandLine& cl, Options& options) {
  if (cl.operands.size() < 2) return usageError("build", "build takes SOURCE... and DICT");
  options.sources.assign(cl.operands.begin(), cl.operands.end() - 1);
  options.dict = cl.operands.back();
  for (const FlagOption& flag : FLAG_OPTIONS) {
    if (cl.has(flag.name)) options.flags |= flag.flag;
  }
  if (cl.has("--encoding") && cl.options.at("--encoding") == "none") {
    options.bytesOnly = true;
  } else if (cl.has("--encoding")) {
    options.encoding = canonicalEncoding(cl.options.at("--encoding"));
    if (options.encoding.size() > SYNODICT_ENCODING_NAME_BYTES) {
      return usageError("build", "encoding name " + escapeBytes(options.encoding, true) +
                                     " is longer than " +
                                     std::to_string(SYNODICT_ENCODING_NAME_BYTES) + " bytes");
    }
  }
  if (cl.has("--from")) options.from = cl.options.at("--from");
  if (cl.has("--format")) {
    const std::string& name = cl.options.at("--format");
    const auto* known = std::find_if(std::begin(FORMATS), std::end(FORMATS),
                                     [&](const FormatName& f) { return name == f.name; });
    if (known == std::end(FORMATS)) {
      return usageError("build",
                        "unknown format '" + escapeBytes(name, true) + "' (lines, mythes or solr)");
    }
    options.format = known->format;
  }
  if (cl.has("--max-errors")) {
    const std::string& value = cl.options.at("--max-errors");
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || value[0] == '-') {
      return usageError("build", "--max-errors takes a number, not '" + value + "'");
    }
    options.maxErrors = static_cast<std::size_t>(n);
  }
  if (options.dict == "-" && ::isatty(1)) {
    return usageError("build", "will not write a dictionary to a terminal");
  }
  if (options.dict == "-" && options.sources.size() > 1) {
    return usageError("build", "DICT '-' takes one SOURCE");
  }
  options.strictWords = cl.has("--strict-words");
  const std::uint32_t both = SYNODICT_BUILD_FOLD | SYNODICT_BUILD_NO_FOLD;
  if ((options.flags & both) == both) return usageError("build", "--fold or --no-fold, not both");
  if ((options.flags & SYNODICT_BUILD_SKIP_BAD_LINES) != 0 &&
      (options.flags & SYNODICT_BUILD_SKIP_BAD_WORDS) != 0) {
    return usageError("build", "--skip-bad-lines or --skip-bad-words, not both");
  }
  if ((options.flags & (SYNODICT_BUILD_FOLD | SYNODICT_BUILD_SKIP_BAD_WORDS)) != 0 &&
      !options.phrases()) {
    return usageError(
        "build",
        std::string((options.flags & SYNODICT_BUILD_FOLD) != 0 ? "--fold" : "--skip-bad-words") +
            " needs the phrase rules: a UTF-8 dictionary without "
            "--encoding or --strict-words");
  }
  // --no-fold means something only where a build could fold.
  if (!options.phrases()) options.flags &= ~SYNODICT_BUILD_NO_FOLD;
  return CONTINUE;
}

// Refuses a dictionary path that names something other than a regular
// file, or a source; sets dictExisted.
int checkTarget(const Options& options, const std::vector<Source>& sources, bool& dictExisted) {
  struct stat existing {};
  dictExisted = options.dict != "-" && ::lstat(options.dict.c_str(), &existing) == 0;
  if (dictExisted && !S_ISREG(existing.st_mode)) {
    return refuseNotRegular(options.dict, fileKind(existing.st_mode));
  }
  // The library could build over its own source (it reads it whole
  // first), but from a command line that is a slip that loses the source.
  for (const Source& source : sources) {
    struct stat sourceInfo {};
    if (dictExisted && ::fstat(source.fd, &sourceInfo) == 0 &&
        sourceInfo.st_dev == existing.st_dev && sourceInfo.st_ino == existing.st_ino) {
      return usageError("build", source.name + " and " + options.dict +
                                     " are the same file: refusing to replace the source");
    }
  }
  return CONTINUE;
}

// Opens every source once; the library reads each through its descriptor.
int openSources(const Options& options, std::vector<Source>& sources) {
  for (const std::string& path : options.sources) {
    Source source;
    const bool standardInput = path == "-";
    source.name = standardInput ? "<stdin>" : path;
    // A named FIFO is left to the library to open: a second open of it
    // (through /proc/self/fd) waits for a writer that may be gone, and
    // a FIFO's bytes are read once, so no line of it can be shown anyway.
    struct stat named {};
    if (!standardInput && ::stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) {
      source.libraryPath = path;
      sources.push_back(std::move(source));
      continue;
    }
    source.fd = standardInput ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    source.owned = !standardInput;
    struct stat info {};
    if (source.fd < 0 || ::fstat(source.fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      printError((standardInput ? std::string("standard input") : path) + ": " +
                 std::strerror(source.fd >= 0 && S_ISDIR(info.st_mode) ? EISDIR : errno));
      return EXIT_LIBRARY;
    }
    source.regular = S_ISREG(info.st_mode);
    source.size = static_cast<std::uint64_t>(info.st_size);
    source.libraryPath = "/proc/self/fd/" + std::to_string(source.fd);
    sources.push_back(std::move(source));
  }
  return CONTINUE;
}

// What the library is asked for; the names point into `options`.
SynoDictBuildOptions buildOptionsFor(const Options& options) {
  SynoDictBuildOptions buildOptions{};
  buildOptions.size = sizeof buildOptions;
  buildOptions.flags = options.flags;
  if (!options.encoding.empty()) {
    buildOptions.encoding = options.utf8() ? SYNODICT_UTF8 : SYNODICT_DOUBLE_BYTE;
    buildOptions.encodingName = options.encoding.c_str();
  }
  // Without either name, every source is read as "auto" reads it.
  if (!options.from.empty()) {
    buildOptions.sourceEncoding = options.from.c_str();
  } else if (options.encoding.empty() && !options.bytesOnly) {
    buildOptions.sourceEncoding = "auto";
  }
  if (options.phrases()) buildOptions.encoding = SYNODICT_UTF8_PHRASES;
  buildOptions.format = options.format;
  return buildOptions;
}

// Says why a build that returned `status` (not DICT_OK) failed; returns
// the tool's exit status.
int reportFailure(std::uint16_t status, const Options& options, const std::vector<Source>& sources,
                  const Outcome& outcome, bool dictExisted) {
  const SynoDictBuildReport& report = outcome.report;
  if (status == DICT_ERR_NOT_REGULAR_FILE) {
    return refuseNotRegular(options.dict, "not a regular file");
  }
  if (status == DICT_ERR_INVALID_ARGUMENT) {
    // The library names what it refused: an encoding or a format.
    const std::string reason = escapeBytes(std::string(report.message), true);
    if (reason.empty() && !options.encoding.empty()) {
      return usageError("build", "a dictionary cannot record the encoding name " +
                                     escapeBytes(options.encoding, true));
    }
    return usageError("build", reason.empty() ? describeStatus(status) : reason);
  }
  if (isSourceStatus(status)) {
    if (report.faultTotal == 0) {
      printError(sources[0].name + ": " + describeStatus(status));
    } else {
      reportFaults(sources, outcome, options, false);
    }
    return EXIT_LIBRARY;
  }
  const bool toStdout = options.dict == "-";
  // The library's line names DICT, or for standard output the unnamed
  // file's descriptor: only its reason is shown.
  const std::string reason = reasonOf(report.message, toStdout ? std::string() : options.dict);
  std::string message = "cannot build " +
                        (toStdout ? std::string("the dictionary") : options.dict) + ": " +
                        describeStatus(status) + (reason.empty() ? "" : ": " + reason);
  if (!toStdout && status == DICT_ERR_WRITE) {
    if (options.inPlace()) {
      message += " (" + options.dict + " was truncated to zero length)";
    } else {
      message += dictExisted ? " (" + options.dict + " was left as it was)"
                             : " (no file was left at " + options.dict + ")";
    }
  }
  printError(message);
  return EXIT_LIBRARY;
}

}  // namespace

int runBuild(std::span<char* const> args) {
  static constexpr KnownOption KNOWN_OPTIONS[] = {
      {"--in-place", false}, {"--encoding", true},        {"--from", true},
      {"--format", true},    {"--skip-bad-lines", false}, {"--max-errors", true},
      {"--help", false},     {"--skip-bad-words", false}, {"--strict-words", false},
      {"--fold", false},     {"--no-fold", false},        {"--no-index", false}};
  CommandLine cl;
  const int started = startCommand(args, KNOWN_OPTIONS, "build", BUILD_HELP, cl);
  if (started != CONTINUE) return started;
  Options options;
  const int parsed = parseOptions(cl, options);
  if (parsed != CONTINUE) return parsed;

  std::vector<Source> sources;
  const int opened = openSources(options, sources);
  if (opened == EXIT_LIBRARY) hintSwappedBuild(args, cl);
  if (opened != CONTINUE) return opened;
  const bool toStdout = options.dict == "-";
  bool dictExisted = false;
  const int checked = checkTarget(options, sources, dictExisted);
  if (checked != CONTINUE) return checked;

  // For standard output the dictionary goes through a file with no name,
  // which nothing can outlive: SIGKILL cannot be held off.
  int unnamed = -1;
  if (toStdout) {
    unnamed = ::memfd_create("synodict-dictionary", MFD_CLOEXEC);
    if (unnamed < 0) {
      printError(std::string("cannot hold the dictionary in memory: ") + std::strerror(errno));
      return EXIT_LIBRARY;
    }
  }
  const SynoDictBuildOptions buildOptions = buildOptionsFor(options);

  // Records for the faults shown and for the count by kind; their pages
  // are touched only as the library fills them.
  Outcome outcome;
  const std::size_t records = std::min<std::size_t>(
      std::max<std::size_t>(options.maxErrors, MAX_FAULT_RECORDS), UINT32_MAX);
  outcome.faults.reset(new SynoDictFault[records]);
  outcome.faultSources.reset(new std::uint32_t[records]);
  SynoDictBuildReport& report = outcome.report;
  report.size = sizeof report;
  report.faults = outcome.faults.get();
  report.faultCapacity = static_cast<std::uint32_t>(records);
  report.faultSources = outcome.faultSources.get();

  std::vector<const char*> paths;
  std::uint64_t bytes = 0;
  for (const Source& source : sources) {
    paths.push_back(source.libraryPath.c_str());
    bytes += source.size;
  }
  std::uint16_t status = DICT_ERR_BAD_SOURCE;
  {
    const ProgressNote note(
        "building " +
        (sources.size() == 1 ? sources[0].name : std::to_string(sources.size()) + " sources") +
        " (" + sizeText(bytes) + ")");
    status = toStdout ? buildIntoSynoDictAPI(paths[0], unnamed, &buildOptions, &report)
                      : buildSourcesSynoDictAPI(paths.data(), paths.size(), options.dict.c_str(),
                                                &buildOptions, &report);
  }

  if (status != DICT_OK) {
    const int failed = reportFailure(status, options, sources, outcome, dictExisted);
    if (isSourceStatus(status)) hintSwappedBuild(args, cl);
    if (unnamed >= 0) ::close(unnamed);
    return failed;
  }
  // A built dictionary may still have left words out: each is told.
  if (report.faultTotal > 0) reportFaults(sources, outcome, options, true);
  std::string error;
  if (toStdout && !copyToStandardOutput(unnamed, report.bytes, error)) {
    printError(error);
    ::close(unnamed);
    return EXIT_LIBRARY;
  }
  if (unnamed >= 0) ::close(unnamed);
  const std::string line = summary(toStdout ? "standard output" : options.dict, report, options);
  std::fprintf(toStdout ? stderr : stdout, "%s\n", line.c_str());
  return EXIT_OK;
}

}  // namespace synodict
