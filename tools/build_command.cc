// build_command.cc: synodict build, which prepares a source's text (its
// encoding decided, converted when asked) and compiles it through the
// companion library's build call, printing every fault it reports.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "progress.h"
#include "source_text.h"
#include "status_text.h"
#include "swapped_operands.h"
#include "synodict.h"
#include "synodict_ext.h"
#include "text_codec.h"

namespace synodict {
namespace {

constexpr const char* BUILD_HELP =
    "Usage: synodict build [OPTION...] SOURCE DICT\n"
    "Compile the synonym source SOURCE into the dictionary file DICT and\n"
    "print one summary line.\n"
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
    "Without --encoding or --from, an ASCII or well-formed UTF-8 source builds\n"
    "a UTF-8 dictionary under the phrase rules: a word is any run of\n"
    "characters but \"/\", TAB and the other control characters (\"ice cream\",\n"
    "\"well-known\", \"o'clock\"), trimmed, inner runs of spaces made one. Any\n"
    "other source builds a double-byte one (GBK, Big5 and the like, taken as\n"
    "bytes).\n"
    "\n"
    "  --encoding ENC    the dictionary's encoding: UTF-8, or a double-byte\n"
    "                    one iconv knows (GBK, CP936, BIG5, CP950, ...),\n"
    "                    recorded in the dictionary for 'synodict lookup'\n"
    "  --from ENC        the source's encoding: a leading byte order mark is\n"
    "                    removed and the text converted to the dictionary's\n"
    "                    (UTF-8 unless --encoding says otherwise)\n"
    "  --skip-bad-lines  leave out the lines with a fault, print those faults\n"
    "                    as warnings and build the rest\n"
    "  --skip-bad-words  leave out the words with a fault, keep the rest of\n"
    "                    their lines, print those faults as warnings (phrase\n"
    "                    rules)\n"
    "  --strict-words    words of ASCII letters and digits and multi-byte\n"
    "                    characters only, and the encoding chosen by whether\n"
    "                    the source holds a character beyond ASCII\n"
    "  --fold            store every word NFC-normalised and case-folded, so\n"
    "                    that answers come back folded (phrase rules)\n"
    "  --no-fold         store words as written (the default)\n"
    "  --max-errors N    print at most N faults (default 20; 0 prints only\n"
    "                    their number)\n"
    "  --in-place        let the library write DICT itself, not atomically\n"
    "                    (created anew with mode 0600)\n"
    "  --help            show this help\n";

constexpr std::size_t DEFAULT_MAX_ERRORS = 20;
constexpr std::size_t MAX_FAULT_RECORDS = 1 << 20;
// Longer lines are not echoed under a fault: a caret under column 30,000
// helps nobody.
constexpr std::size_t MAX_SHOWN_LINE_BYTES = 240;
constexpr std::uint64_t FIRST_LIBRARY_LINES = 65535;
constexpr std::uint32_t FIRST_LIBRARY_PREFIXES = MAX_PREFIXES;

struct Source {
  std::string name;      // in messages: the path, or "<stdin>"
  std::string original;  // as read
  std::string text;      // what the library reads
  bool utf8 = false;     // the byte rules of the dictionary
  bool phrases = false;  // under the UTF-8 rules: the phrase rules
  std::string encodingName;
  std::string from;  // --from, canonical; "" when not converted
  std::vector<ConversionFault> conversionFaults;
};

// One fault as printed, wherever it was found.
struct ShownFault {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string message;
  bool echo = false;
  std::string lineText;  // its line, in the encoding of `fromConverted`
  std::string before;    // the part of that line before the fault
  bool fromConverted = true;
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

void printFault(const std::string& sourceName, const ShownFault& fault, bool warning,
                const TextCodec* convertedCodec, const TextCodec* originalCodec) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s:%llu:%llu: %s%s\n", sourceName.c_str(),
               static_cast<unsigned long long>(fault.line),
               static_cast<unsigned long long>(fault.column), warning ? "warning: " : "",
               fault.message.c_str());
  if (!fault.echo) return;
  const TextCodec* codec = fault.fromConverted ? convertedCodec : originalCodec;
  std::string line, before;
  forTerminal(fault.lineText, fault.before, codec, line, before);
  std::fprintf(stderr, " %s\n %s^\n", line.c_str(), std::string(displayWidth(before), ' ').c_str());
}

// Sets `echo`, `lineText` and `before` from `text`, where the fault's
// line starts at `lineStart` and the fault stands at `offset`.
void takeLine(ShownFault& fault, const std::string& text, std::uint64_t lineStart,
              std::uint64_t offset) {
  if (lineStart > text.size()) return;
  std::size_t end = text.find('\n', lineStart);
  if (end == std::string::npos) end = text.size();
  std::size_t start = lineStart;
  if (start == 0 && startsWithUtf8Bom(text)) start = 3;
  if (end - start > MAX_SHOWN_LINE_BYTES) return;
  const std::size_t at = std::clamp<std::size_t>(offset, start, end);
  fault.echo = true;
  fault.lineText = text.substr(start, end - start);
  fault.before = text.substr(start, at - start);
}

std::uint64_t lineStartBefore(const std::string& text, std::uint64_t offset) {
  if (offset == 0 || offset > text.size()) return 0;
  const std::size_t lf = text.rfind('\n', offset - 1);
  return lf == std::string::npos ? 0 : lf + 1;
}

struct Options {
  std::string source;
  std::string dict;
  std::string encoding;  // canonical; "" when not given
  std::string from;      // canonical; "" when not given
  bool skip = false;
  bool skipWords = false;
  bool strictWords = false;
  bool fold = false;
  bool noFold = false;
  bool inPlace = false;
  std::size_t maxErrors = DEFAULT_MAX_ERRORS;
};

// Reads and prepares the source; returns CONTINUE or the exit status.
int prepareSource(const Options& options, Source& source) {
  source.name = options.source == "-" ? "<stdin>" : options.source;
  std::string error;
  // A source in UTF-16 or UTF-32 holds NUL bytes; in every other encoding
  // a NUL byte is a NUL, which no source may hold.
  const bool allowNul = !options.from.empty() && !lineFeedIsOneByte(options.from);
  if (!readSource(options.source, allowNul, source.original, error)) {
    printError(error);
    return EXIT_LIBRARY;
  }
  if (!options.from.empty()) {
    const std::string to = options.encoding.empty() ? "UTF-8" : options.encoding;
    std::string_view input = source.original;
    if (isUtf8Name(options.from) && startsWithUtf8Bom(input)) input.remove_prefix(3);
    if (!convertSource(input, options.from, to, source.text, source.conversionFaults, error)) {
      return usageError("build", error);
    }
    // Offsets of conversion faults are in `input`; echoes read the original.
    const std::uint64_t skipped = source.original.size() - input.size();
    for (ConversionFault& fault : source.conversionFaults) {
      fault.lineStart += fault.line == 1 ? 0 : skipped;
      fault.offset += skipped;
    }
    source.from = options.from;
    source.utf8 = isUtf8Name(to);
    source.encodingName = to;
  } else if (!options.encoding.empty()) {
    source.text = source.original;
    source.utf8 = isUtf8Name(options.encoding);
    source.encodingName = options.encoding;
  } else {
    source.text = source.original;
    if (options.strictWords) {
      source.utf8 = hasNonAscii(source.text) && isWellFormedUtf8(source.text);
    } else {
      source.utf8 = isWellFormedUtf8(source.text);
      source.phrases = source.utf8;
    }
    if (source.utf8) source.encodingName = "UTF-8";
  }
  if ((options.fold || options.skipWords) && !source.phrases) {
    return usageError("build", std::string(options.fold ? "--fold" : "--skip-bad-words") +
                                   " needs the phrase rules: a UTF-8 source without "
                                   "--encoding, --from or --strict-words");
  }
  return CONTINUE;
}

// Every fault to show, in line order: the conversion's and the library's,
// a line the conversion emptied standing for its conversion fault alone.
std::vector<ShownFault> collectFaults(const Source& source, const SynoDictBuildReport& report) {
  std::vector<ShownFault> shown;
  std::vector<std::uint64_t> convertedLines;
  for (const ConversionFault& c : source.conversionFaults) {
    ShownFault fault;
    fault.line = c.line;
    fault.column = c.column;
    fault.message = c.undefined ? "invalid " + source.from + " sequence"
                                : "a character that cannot be converted from " + source.from +
                                      " to " + source.encodingName;
    fault.fromConverted = false;
    if (c.lineFound) takeLine(fault, source.original, c.lineStart, c.offset);
    shown.push_back(std::move(fault));
    convertedLines.push_back(c.line);
  }
  for (std::uint32_t i = 0; i < report.faultCount; ++i) {
    const SynoDictFault& f = report.faults[i];
    if (std::find(convertedLines.begin(), convertedLines.end(), f.line) != convertedLines.end()) {
      continue;
    }
    ShownFault fault;
    fault.line = f.line;
    fault.column = f.column;
    fault.message.assign(f.text, strnlen(f.text, sizeof f.text));
    takeLine(fault, source.text, lineStartBefore(source.text, f.offset), f.offset);
    shown.push_back(std::move(fault));
  }
  std::stable_sort(shown.begin(), shown.end(),
                   [](const ShownFault& a, const ShownFault& b) { return a.line < b.line; });
  return shown;
}

std::uint64_t faultTotal(const Source& source, const SynoDictBuildReport& report, bool skip) {
  // Without skipping, each line the conversion emptied is also the
  // library's fault (an empty word); with it, the library skips it unseen.
  return report.faultTotal + (skip ? source.conversionFaults.size() : 0);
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

// For the echoed lines: the dictionary's text (and, when converted, the
// source's) in the terminal's encoding.
struct EchoCodecs {
  std::unique_ptr<TextCodec> converted;
  std::unique_ptr<TextCodec> original;
};

EchoCodecs echoCodecs(const Source& source) {
  EchoCodecs codecs;
  const std::string terminal = terminalEncoding();
  std::string ignored;
  if (!source.encodingName.empty()) {
    codecs.converted = TextCodec::open(terminal, source.encodingName, ignored);
  }
  if (!source.from.empty()) codecs.original = TextCodec::open(terminal, source.from, ignored);
  return codecs;
}

void reportFaults(const Source& source, const SynoDictBuildReport& report, const Options& options,
                  bool built) {
  const std::vector<ShownFault> faults = collectFaults(source, report);
  const EchoCodecs codecs = echoCodecs(source);
  const std::size_t shown = std::min(faults.size(), options.maxErrors);
  for (std::size_t i = 0; i < shown; ++i) {
    printFault(source.name, faults[i], built, codecs.converted.get(), codecs.original.get());
  }
  const std::uint64_t total = faultTotal(source, report, options.skip || options.skipWords);
  std::string last = source.name + ": " +
                     (built ? plural(total, "bad line", "bad lines") + " skipped"
                            : plural(total, "fault", "faults"));
  if (shown == 0 && total > 0) {
    last += " (none shown)";
  } else if (shown < total) {
    last += " (the first " + std::to_string(shown) + " shown)";
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", last.c_str());
}

void printHint(const Source& source, const std::string& dictEncoding) {
  if (source.utf8 || !source.from.empty() || !hasNonAscii(source.original) ||
      !isWellFormedUtf8(source.original)) {
    return;
  }
  const std::string target = dictEncoding.empty() ? "GBK" : dictEncoding;
  std::fflush(stdout);
  std::fprintf(stderr,
               "synodict: hint: %s is UTF-8 text: say --encoding UTF-8 to build a UTF-8 "
               "dictionary, or --from UTF-8 --encoding %s to convert it\n",
               source.name.c_str(), target.c_str());
}

std::string summary(const std::string& shownDict, const Source& source,
                    const SynoDictBuildReport& report, const Options& options) {
  std::string kind = source.phrases ? "UTF-8 phrase-rule dictionary"
                     : source.utf8  ? "UTF-8 dictionary"
                                    : "double-byte dictionary";
  if (!source.utf8 && !source.encodingName.empty()) kind += " (" + source.encodingName + ")";
  if (options.fold) kind += ", folded";
  std::string lines = plural(report.sourceLines, "line", "lines");
  if (options.skip) {
    lines += " (" + std::to_string(faultTotal(source, report, true)) + " skipped)";
  } else if (options.skipWords) {
    lines += " (" + plural(faultTotal(source, report, true), "bad word", "bad words") + " skipped)";
  }
  std::string text = shownDict + ": " + kind + ", " + lines + ", " +
                     std::to_string(report.prefixes) + " prefixes, " +
                     std::to_string(report.postings) + " postings, " +
                     std::to_string(report.bytes) + " bytes written";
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
  if (cl.operands.size() != 2) return usageError("build", "build takes SOURCE and DICT");
  options.source = cl.operands[0];
  options.dict = cl.operands[1];
  options.skip = cl.has("--skip-bad-lines");
  options.skipWords = cl.has("--skip-bad-words");
  options.strictWords = cl.has("--strict-words");
  options.fold = cl.has("--fold");
  options.noFold = cl.has("--no-fold");
  if (options.fold && options.noFold) return usageError("build", "--fold or --no-fold, not both");
  if (options.skip && options.skipWords) {
    return usageError("build", "--skip-bad-lines or --skip-bad-words, not both");
  }
  options.inPlace = cl.has("--in-place");
  std::string error;
  if (cl.has("--encoding")) {
    options.encoding = canonicalEncoding(cl.options.at("--encoding"));
    if (options.encoding.size() > SYNODICT_ENCODING_NAME_BYTES) {
      return usageError("build", "encoding name " + options.encoding + " is longer than " +
                                     std::to_string(SYNODICT_ENCODING_NAME_BYTES) + " bytes");
    }
    const auto codec = TextCodec::open("UTF-8", options.encoding, error);
    if (!codec) return usageError("build", error);
    // Words are split at "/" and compared as the bytes they are, so the
    // letters, digits and "/" of the format must mean themselves.
    static constexpr std::string_view FORMAT_ASCII =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/";
    std::string read;
    if (!codec->convert(FORMAT_ASCII, read) || read != FORMAT_ASCII) {
      return usageError("build", options.encoding +
                                     " does not keep the ASCII letters, digits and \"/\" as "
                                     "they are: a dictionary cannot hold it");
    }
  }
  if (cl.has("--from")) {
    options.from = canonicalEncoding(cl.options.at("--from"));
    if (!TextCodec::open("UTF-8", options.from, error)) return usageError("build", error);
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
  return CONTINUE;
}

// Refuses a dictionary path that names something other than a regular
// file, or the source itself; sets dictExisted.
int checkTarget(const Options& options, bool& dictExisted) {
  struct stat existing {};
  dictExisted = options.dict != "-" && ::lstat(options.dict.c_str(), &existing) == 0;
  if (dictExisted && !S_ISREG(existing.st_mode)) {
    return refuseNotRegular(options.dict, fileKind(existing.st_mode));
  }
  // The library could build over its own source (it reads it whole
  // first), but from a command line that is a slip that loses the source.
  struct stat sourceInfo {};
  if (dictExisted && options.source != "-" && ::stat(options.source.c_str(), &sourceInfo) == 0 &&
      sourceInfo.st_dev == existing.st_dev && sourceInfo.st_ino == existing.st_ino) {
    return usageError("build", options.source + " and " + options.dict +
                                   " are the same file: refusing to replace the source");
  }
  return CONTINUE;
}

// What the library is asked for; encodingName points into `source`.
SynoDictBuildOptions buildOptionsFor(const Options& options, const Source& source) {
  SynoDictBuildOptions buildOptions{};
  buildOptions.size = sizeof buildOptions;
  buildOptions.encoding = source.phrases ? SYNODICT_UTF8_PHRASES
                          : source.utf8  ? SYNODICT_UTF8
                                         : SYNODICT_DOUBLE_BYTE;
  buildOptions.flags = SYNODICT_BUILD_EXTENDED_LIMITS;
  if (options.inPlace) buildOptions.flags |= SYNODICT_BUILD_IN_PLACE;
  if (options.skip) buildOptions.flags |= SYNODICT_BUILD_SKIP_BAD_LINES;
  if (options.skipWords) buildOptions.flags |= SYNODICT_BUILD_SKIP_BAD_WORDS;
  if (options.fold) buildOptions.flags |= SYNODICT_BUILD_FOLD;
  if (options.noFold && source.phrases) buildOptions.flags |= SYNODICT_BUILD_NO_FOLD;
  buildOptions.encodingName = source.encodingName.empty() ? nullptr : source.encodingName.c_str();
  return buildOptions;
}

// Says why a build that returned `status` (not DICT_OK) failed; returns
// the tool's exit status.
int reportFailure(std::uint16_t status, const Options& options, const Source& source,
                  const SynoDictBuildReport& report, bool dictExisted) {
  if (status == DICT_ERR_NOT_REGULAR_FILE) {
    return refuseNotRegular(options.dict, "not a regular file");
  }
  if (isSourceStatus(status)) {
    if (report.faultTotal == 0 && source.conversionFaults.empty()) {
      printError(source.name + ": " + describeStatus(status));
    } else {
      reportFaults(source, report, options, false);
    }
    if (status == DICT_ERR_BAD_SOURCE) printHint(source, options.encoding);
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
    if (options.inPlace) {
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
      {"--in-place", false},       {"--encoding", true},      {"--from", true},
      {"--skip-bad-lines", false}, {"--max-errors", true},    {"--help", false},
      {"--skip-bad-words", false}, {"--strict-words", false}, {"--fold", false},
      {"--no-fold", false}};
  CommandLine cl;
  const int started = startCommand(args, KNOWN_OPTIONS, "build", BUILD_HELP, cl);
  if (started != CONTINUE) return started;
  Options options;
  const int parsed = parseOptions(cl, options);
  if (parsed != CONTINUE) return parsed;

  const bool toStdout = options.dict == "-";
  bool dictExisted = false;
  const int checked = checkTarget(options, dictExisted);
  if (checked != CONTINUE) return checked;

  Source source;
  const int prepared = prepareSource(options, source);
  if (prepared == EXIT_LIBRARY) hintSwappedBuild(args, cl);
  if (prepared != CONTINUE) return prepared;
  // A source whose lines could not be found is cut at its first fault:
  // building the rest would leave out everything after it unseen.
  const bool cut = std::any_of(source.conversionFaults.begin(), source.conversionFaults.end(),
                               [](const ConversionFault& f) { return !f.lineFound; });

  std::string error;
  MemoryFile text;
  if (!text.create(source.text, error)) {
    printError(error);
    return EXIT_LIBRARY;
  }
  // For standard output the dictionary goes through a file with no name,
  // which nothing can outlive: SIGKILL cannot be held off.
  MemoryFile unnamed;
  if (toStdout && !unnamed.create("", error, "synodict-dictionary")) {
    printError(error);
    return EXIT_LIBRARY;
  }

  const SynoDictBuildOptions buildOptions = buildOptionsFor(options, source);

  // Records for the faults shown, and for those a conversion fault stands
  // in for; past a million nobody reads them, and the count comes anyway.
  std::vector<SynoDictFault> faults(std::min<std::size_t>(options.maxErrors, MAX_FAULT_RECORDS) +
                                    source.conversionFaults.size());
  SynoDictBuildReport report{};
  report.size = sizeof report;
  report.faults = faults.data();
  report.faultCapacity = static_cast<std::uint32_t>(faults.size());

  std::uint16_t status = DICT_ERR_BAD_SOURCE;
  if (!(cut && (options.skip || options.skipWords))) {
    const ProgressNote note("building " + source.name + " (" + sizeText(source.original.size()) +
                            ")");
    status =
        toStdout
            ? buildIntoSynoDictAPI(text.path().c_str(), unnamed.fd(), &buildOptions, &report)
            : buildSynoDictAPI(text.path().c_str(), options.dict.c_str(), &buildOptions, &report);
  }

  if (status != DICT_OK) {
    const int failed = reportFailure(status, options, source, report, dictExisted);
    if (isSourceStatus(status)) hintSwappedBuild(args, cl);
    return failed;
  }
  if ((options.skip || options.skipWords) && faultTotal(source, report, true) > 0) {
    reportFaults(source, report, options, true);
  }
  if (toStdout && !copyToStandardOutput(unnamed.fd(), report.bytes, error)) {
    printError(error);
    return EXIT_LIBRARY;
  }
  const std::string line =
      summary(toStdout ? "standard output" : options.dict, source, report, options);
  std::fprintf(toStdout ? stderr : stdout, "%s\n", line.c_str());
  return EXIT_OK;
}

}  // namespace synodict
