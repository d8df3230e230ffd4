// lookup_command.cc: synodict lookup, one answer line per word, answered
// from a dictionary opened once, or call by call: with --no-check, and for
// a few words of the command line in a dictionary without a stored answer
// index, which a handle would first have to work every answer out of.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

constexpr const char* LOOKUP_HELP =
    "Usage: synodict lookup [OPTION...] DICT [WORD...]\n"
    "Look each WORD up in the dictionary DICT and print its synonyms, the\n"
    "word itself among them, as one \"/\"-separated line per word. With no\n"
    "WORD, read the words from standard input, one per line (a final CR and\n"
    "spaces around the word are dropped); the answers so far are written\n"
    "out whenever standard input has nothing more to read for the moment.\n"
    "\n"
    "DICT is read once and checked first: a file that is not a dictionary,\n"
    "or is damaged, stops the command before any answer (exit status 4).\n"
    "A dictionary with a stored answer index is mapped and answers from\n"
    "there. One without, asked for at most 16 words of the command line\n"
    "and none of --all, --unique and --groups, is not read whole: its\n"
    "trailer is read, and each word looked up in the file call by call,\n"
    "with the answers a handle gives; damage past the trailer is then left\n"
    "to 'synodict check' to find.\n"
    "\n"
    "  --count         put the number of entries and a tab before each answer\n"
    "  --all           answer from every line that holds the word, not only\n"
    "                  the first 100 of them\n"
    "  --unique        give each entry once: the word, the words of its own\n"
    "                  lines (those it opens), then those of the others\n"
    "  --groups        give each line of the answer apart, the lines\n"
    "                  separated by a tab\n"
    "  --strict        exit with status 1 if some word has no synonyms\n"
    "  --encoding ENC  the dictionary holds ENC (UTF-8, GBK, BIG5, ... any\n"
    "                  name iconv knows): words are converted from the\n"
    "                  terminal's encoding to ENC, answers back again. Without\n"
    "                  it, the encoding the dictionary records is used; a\n"
    "                  dictionary that records none is taken as bytes\n"
    "  --no-check      look each word up in the file as it stands, call by\n"
    "                  call, without reading or checking it first (and so\n"
    "                  without its recorded encoding; not with --all,\n"
    "                  --unique or --groups)\n"
    "  --copy          read DICT into memory, never map it: a dictionary\n"
    "                  with a stored answer index is otherwise mapped, and\n"
    "                  one cut short under the command (a cp over it, not\n"
    "                  a build) would end it with SIGBUS\n"
    "  --help          show this help\n";

// Answers are written out in blocks of about this size, or sooner when
// the input runs dry.
constexpr std::size_t OUTPUT_BLOCK_BYTES = 64 * 1024;
constexpr std::size_t INPUT_BLOCK_BYTES = 64 * 1024;

// Standard output through one buffer of our own: stdio would flush per
// line on a terminal and never on a pipe, and a coprocess needs neither.
class Output {
 public:
  Output() { buffer_.reserve(2 * OUTPUT_BLOCK_BYTES); }
  void append(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= OUTPUT_BLOCK_BYTES) flush();
  }
  bool flush() {
    std::size_t written = 0;
    while (written < buffer_.size() && !failed_) {
      const ssize_t n = ::write(1, buffer_.data() + written, buffer_.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed_ = true;
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return !failed_;
  }
  // Writes what is held, then `bytes` as they stand, without copying them.
  bool writeThrough(std::string_view bytes) {
    if (!buffer_.empty() && !flush()) return false;
    for (std::size_t written = 0; written < bytes.size() && !failed_;) {
      const ssize_t n = ::write(1, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed_ = true;
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  std::string buffer_;
  bool failed_ = false;
};

// At most this many words of the command line are looked up call by call
// in a dictionary without a stored answer index: each call reads the
// file's prefix index and the section and lines it answers from, where a
// handle reads the whole file and works every answer out first.
constexpr std::size_t MAX_PER_CALL_WORDS = 16;

struct Lookup {
  std::string dict;
  SynoDict* handle = nullptr;  // null when answering call by call
  // What lookupSynoDictAPI is given when answering call by call: DICT
  // itself with --no-check, else the file opened once, as
  // /proc/self/fd/N, so that every call reads the file whose trailer was
  // read.
  std::string callPath;
  int fd = -1;
  bool folds = false;  // call by call in a folded dictionary
  bool count = false;
  std::uint32_t modes = 0;            // SYNODICT_OPEN_* answer modes of the handle
  bool copy = false;                  // --copy: SYNODICT_OPEN_COPY
  std::unique_ptr<TextCodec> toDict;  // null when words go through as bytes
  std::unique_ptr<TextCodec> fromDict;
  std::string dictEncoding;
  std::string terminal;
  std::vector<char> result;
  bool missedSome = false;
  bool noSuchDictionary = false;  // --no-check found no file at DICT
  Output out;
  std::string scratch;

  ~Lookup() {
    closeSynoDictAPI(handle);
    if (fd >= 0) ::close(fd);
  }
};

// Where a word came from, for messages: "line 12" or "word 2".
struct Where {
  const char* kind;
  std::size_t number;
  std::string text() const { return std::string(kind) + " " + std::to_string(number); }
};

// Ends the answers so far, then says why the command stops.
int stopWith(Lookup& lookup, int status, const std::string& message) {
  lookup.out.flush();
  printError(message);
  return status;
}

// Shows one group of an answer: escaped when it holds a control byte.
void appendShown(std::string& shown, std::string_view group) {
  // No build writes a control byte into a line, but a crafted file's line
  // may hold an escape sequence for the terminal: such an answer is shown
  // escaped, its backslashes too, so that it reads back one way.
  if (std::any_of(group.begin(), group.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
      })) {
    shown += escapeBytes(group);
  } else {
    shown += group;
  }
}

// Writes one answer line; returns EXIT_OK or the status to stop with.
int emit(Lookup& lookup, std::uint32_t count, std::string_view answer, const Where& where) {
  if (count == 1) lookup.missedSome = true;
  if (lookup.fromDict) {
    if (!lookup.fromDict->convert(answer, lookup.scratch)) {
      return stopWith(lookup, EXIT_USAGE,
                      where.text() + ": the answer \"" + escapeBytes(answer, true) +
                          "\" cannot be converted from " + lookup.dictEncoding + " to " +
                          lookup.terminal);
    }
    answer = lookup.scratch;
  }
  // Groups stand apart by a tab, which no line holds.
  std::string shown;
  const bool groups = (lookup.modes & SYNODICT_OPEN_GROUPS) != 0;
  for (std::size_t pos = 0;;) {
    const std::size_t tab = groups ? answer.find('\t', pos) : std::string_view::npos;
    appendShown(shown, answer.substr(pos, tab == std::string_view::npos ? tab : tab - pos));
    if (tab == std::string_view::npos) break;
    shown += '\t';
    pos = tab + 1;
  }
  answer = shown;
  if (lookup.count) {
    char number[16];
    const int n = std::snprintf(number, sizeof number, "%u\t", static_cast<unsigned>(count));
    lookup.out.append(std::string_view(number, static_cast<std::size_t>(n)));
  }
  lookup.out.append(answer);
  lookup.out.append("\n");
  return EXIT_OK;
}

// The word as the dictionary holds it; false, with `error` set, when it
// cannot be.
bool dictWord(Lookup& lookup, std::string_view typed, const Where& where, std::string& word,
              std::string& error) {
  if (lookup.toDict) {
    if (!lookup.toDict->convert(typed, word)) {
      error = where.text() + ": \"" + escapeBytes(typed, true) + "\" cannot be converted from " +
              lookup.terminal + " to " + lookup.dictEncoding;
      return false;
    }
  } else {
    word.assign(typed);
  }
  if (word.find('\0') != std::string::npos) {
    error = where.text() + ": a word cannot hold a NUL byte";
    return false;
  }
  return true;
}

// One word as the dictionary holds it, through the handle, in its answer
// modes, into a buffer grown to the answer.
int answerFromHandle(Lookup& lookup, const std::string& word, const Where& where) {
  std::uint32_t count = 0;
  std::size_t needed = 0;
  int found = 0;
  std::uint16_t status = lookupIntoSynoDictAPI(lookup.handle, word.c_str(), lookup.result.data(),
                                               lookup.result.size(), &count, &needed, &found);
  if (status == DICT_ERR_INVALID_ARGUMENT && needed > lookup.result.size()) {
    lookup.result.resize(needed);
    status = lookupIntoSynoDictAPI(lookup.handle, word.c_str(), lookup.result.data(),
                                   lookup.result.size(), &count, &needed, &found);
  }
  if (status != DICT_OK) {
    return stopWith(lookup, EXIT_LIBRARY, lookup.dict + ": " + describeStatus(status));
  }
  return emit(lookup, count, std::string_view(lookup.result.data(), needed - 1), where);
}

// The query a folded dictionary is asked for instead of `word`: the word
// folded as a handle folds its queries, into `folded`. False when the word
// does not fold (ill-formed UTF-8), or folds past MAX_WORD_BYTES, which no
// stored word does: it is then looked up as typed, as a handle looks it
// up. `failed` is set when folding ran out of memory.
bool foldedQuery(const std::string& word, std::string& folded, bool& failed) {
  char out[MAX_WORD_BYTES + 1];
  std::size_t length = 0;
  const std::uint16_t status = foldSynoDictAPI(word.c_str(), out, sizeof out, &length);
  failed = status == DICT_ERR_NO_MEMORY;
  if (status != DICT_OK) return false;
  folded.assign(out, length);
  return true;
}

// One word through lookupSynoDictAPI, answered as a handle answers it.
int answerByCall(Lookup& lookup, const std::string& word, const Where& where) {
  std::string folded;
  bool failed = false;
  const bool fold = lookup.folds && foldedQuery(word, folded, failed);
  if (failed) {
    return stopWith(lookup, EXIT_LIBRARY, lookup.dict + ": " + describeStatus(DICT_ERR_NO_MEMORY));
  }
  const std::string& query = fold ? folded : word;
  if (lookup.result.size() < query.size() + 1) lookup.result.resize(query.size() + 1);
  std::uint16_t count = 0;
  const std::uint16_t status =
      lookupSynoDictAPI(lookup.callPath.c_str(), query.c_str(), &count, lookup.result.data());
  if (status != DICT_OK) {
    // lookupSynoDictAPI has written its own line for a file it cannot
    // open or read, as the first library always does; once is enough.
    if (status == DICT_ERR_FILE) {
      lookup.out.flush();
      return EXIT_LIBRARY;
    }
    return stopWith(lookup, EXIT_LIBRARY, lookup.dict + ": " + describeStatus(status));
  }
  if (count == 0) {
    lookup.noSuchDictionary = true;
    return stopWith(lookup, EXIT_LIBRARY, lookup.dict + ": no such dictionary file");
  }
  // A folded query that answers itself alone (it matched nothing, or
  // stands on a line of its own) comes back as typed, as from a handle.
  if (fold && count == 1 && query == lookup.result.data()) return emit(lookup, 1, word, where);
  return emit(lookup, count, lookup.result.data(), where);
}

// One word, through the handle or the per-call lookup.
int answerOne(Lookup& lookup, std::string_view typed, const Where& where) {
  std::string word;
  std::string error;
  if (!dictWord(lookup, typed, where, word, error)) return stopWith(lookup, EXIT_USAGE, error);
  if (lookup.handle != nullptr) return answerFromHandle(lookup, word, where);
  return answerByCall(lookup, word, where);
}

std::string_view trimmed(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// Whether a byte of an answer is shown escaped (appendShown); the TABs
// between groups and the LFs between lines are the block's own.
bool shownEscaped(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
}

// Writes a block of the batch call's answer lines as emit() would write
// them one by one, when none needs converting or escaping: with --count
// the block is the output as it stands, else each line from its count's
// TAB on. False, with nothing written, when some line needs emit().
bool writeAsItStands(Lookup& lookup, std::string_view block, std::size_t answered) {
  if (lookup.fromDict || std::any_of(block.begin(), block.end(), shownEscaped)) return false;
  // Outside the groups mode an answer's TAB is shown escaped: no line
  // holds one (a handle refuses the file), but a word that answers itself
  // may. Each line has its count's.
  if ((lookup.modes & SYNODICT_OPEN_GROUPS) == 0 &&
      static_cast<std::size_t>(std::count(block.begin(), block.end(), '\t')) != answered) {
    return false;
  }
  if (block.starts_with("1\t") || block.find("\n1\t") != std::string_view::npos) {
    lookup.missedSome = true;
  }
  if (lookup.count) {
    lookup.out.writeThrough(block);
    return true;
  }
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t tab = block.find('\t', at);
    const std::size_t lf = block.find('\n', tab);
    lookup.out.append(block.substr(tab + 1, lf - tab));
    at = lf + 1;
  }
  return true;
}

// Answers the complete lines of `lines` (each ended by an LF) through the
// batch call. `lineNumber` is that of the first; it is moved on.
int answerBatch(Lookup& lookup, std::string_view lines, std::size_t& lineNumber, std::string& words,
                std::vector<char>& answers) {
  words.clear();
  std::size_t longest = 0;
  int stop = EXIT_OK;
  std::string stopMessage;  // told once the lines before it are answered
  std::string word;
  std::size_t pos = 0;
  std::size_t prepared = 0;  // lines in `words`
  while (pos < lines.size()) {
    const std::size_t lf = lines.find('\n', pos);
    const std::string_view line = trimmed(lines.substr(pos, lf - pos));
    pos = lf + 1;
    if (!dictWord(lookup, line, Where{"line", lineNumber + prepared}, word, stopMessage)) {
      stop = EXIT_USAGE;
      break;
    }
    words += word;
    words += '\n';
    longest = std::max(longest, word.size());
    ++prepared;
  }
  const std::size_t capacity =
      std::max<std::size_t>(2 * OUTPUT_BLOCK_BYTES, longest + SYNODICT_BATCH_LINE_BYTES);
  if (answers.size() < capacity) answers.resize(capacity);
  std::size_t done = 0;
  while (done < words.size()) {
    std::size_t consumed = 0, written = 0, answered = 0;
    const std::uint16_t status =
        lookupBatchSynoDictAPI(lookup.handle, words.data() + done, words.size() - done,
                               answers.data(), answers.size(), &consumed, &written, &answered);
    if (status == DICT_ERR_INVALID_ARGUMENT && answered == 0) {
      // An answer of every line longer than the room: on its own.
      const std::size_t lf = words.find('\n', done);
      const int one =
          answerFromHandle(lookup, words.substr(done, lf - done), Where{"line", lineNumber});
      if (one != EXIT_OK) return one;
      ++lineNumber;
      done = lf + 1;
      continue;
    }
    if (status != DICT_OK || answered == 0) {
      return stopWith(lookup, EXIT_LIBRARY,
                      lookup.dict + ": " +
                          describeStatus(status != DICT_OK ? status : DICT_ERR_INVALID_ARGUMENT));
    }
    done += consumed;
    const std::string_view block(answers.data(), written);
    if (writeAsItStands(lookup, block, answered)) {
      lineNumber += answered;
      continue;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < answered; ++i) {
      const std::size_t tab = block.find('\t', at);
      const std::size_t lf = block.find('\n', tab);
      std::uint32_t count = 0;
      for (std::size_t d = at; d < tab; ++d)
        count = count * 10 + static_cast<std::uint32_t>(block[d] - '0');
      const int emitted =
          emit(lookup, count, block.substr(tab + 1, lf - tab - 1), Where{"line", lineNumber});
      if (emitted != EXIT_OK) return emitted;
      ++lineNumber;
      at = lf + 1;
    }
  }
  return stop == EXIT_OK ? EXIT_OK : stopWith(lookup, stop, stopMessage);
}

bool inputWaiting() {
  pollfd in{0, POLLIN, 0};
  return ::poll(&in, 1, 0) > 0 && (in.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Words from standard input, one per line.
int answerStandardInput(Lookup& lookup) {
  std::string pending;
  std::string words;
  std::vector<char> answers;
  std::vector<char> block(INPUT_BLOCK_BYTES);
  std::size_t lineNumber = 1;
  for (;;) {
    const ssize_t n = ::read(0, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return stopWith(lookup, EXIT_LIBRARY,
                      std::string("cannot read standard input: ") + std::strerror(errno));
    }
    if (n == 0) break;
    pending.append(block.data(), static_cast<std::size_t>(n));
    const std::size_t lastLf = pending.rfind('\n');
    if (lastLf != std::string::npos) {
      const std::string_view complete(pending.data(), lastLf + 1);
      int status = EXIT_OK;
      if (lookup.handle != nullptr) {
        status = answerBatch(lookup, complete, lineNumber, words, answers);
      } else {
        for (std::size_t pos = 0; pos < complete.size() && status == EXIT_OK; ++lineNumber) {
          const std::size_t lf = complete.find('\n', pos);
          status =
              answerOne(lookup, trimmed(complete.substr(pos, lf - pos)), Where{"line", lineNumber});
          pos = lf + 1;
        }
      }
      if (status != EXIT_OK) return status;
      pending.erase(0, lastLf + 1);
    }
    if (!inputWaiting() && !lookup.out.flush()) return EXIT_LIBRARY;
  }
  if (!pending.empty()) {
    const int status = answerOne(lookup, trimmed(pending), Where{"line", lineNumber});
    if (status != EXIT_OK) return status;
  }
  return EXIT_OK;
}

// Whether the few words of the command line are answered call by call:
// DICT is a regular file whose trailer reads and records no stored answer
// index. If so, holds the file open for the calls and sets the encoding
// name it records in `recorded`. A file without a trailer goes to the
// handle, whose check of the whole file is what tells one of
// createSynoDictAPI's dictionaries from any other file; so does anything
// this look cannot read, for the open to report.
bool answerableByCall(Lookup& lookup, std::string& recorded) {
  const int fd = ::open(lookup.dict.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  SynoDictCheckOptions options{};
  options.size = sizeof options;
  options.flags = SYNODICT_CHECK_TRAILER_ONLY;
  SynoDictCheckReport report{};
  report.size = sizeof report;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      checkSynoDictAPI(path.c_str(), &options, &report) != DICT_OK || report.trailerVersion == 0 ||
      (report.flags & SYNODICT_CHECKED_INDEX) != 0) {
    ::close(fd);
    return false;
  }
  lookup.fd = fd;
  lookup.callPath = std::move(path);
  lookup.folds = (report.flags & SYNODICT_CHECKED_FOLDED) != 0;
  recorded = report.encodingName;
  return true;
}

// Opens DICT once. Returns CONTINUE, or the status to end with.
int openDictionary(Lookup& lookup) {
  std::uint16_t status = DICT_OK;
  char message[SYNODICT_MESSAGE_BYTES];
  {
    const ProgressNote note("opening " + lookup.dict + fileSizeText(lookup.dict));
    SynoDictOpenOptions options{};
    options.size = sizeof options;
    options.flags = lookup.modes | (lookup.copy ? SYNODICT_OPEN_COPY : 0u);
    options.message = message;
    options.messageCapacity = sizeof message;
    status = openWithOptionsSynoDictAPI(lookup.dict.c_str(), &options, &lookup.handle);
  }
  if (status == DICT_OK) return CONTINUE;
  const std::string reason = reasonOf(message, lookup.dict);
  if (status == DICT_ERR_DAMAGED) {
    printError(lookup.dict + ": not a dictionary, or a damaged one (" +
               (reason.empty() ? describeStatus(status) : reason) +
               "); 'synodict check' names the fault");
    return EXIT_DAMAGED;
  }
  struct stat info {};
  if (status == DICT_ERR_FILE && ::stat(lookup.dict.c_str(), &info) != 0 && errno == ENOENT) {
    printError(lookup.dict + ": no such dictionary file");
  } else {
    printError(lookup.dict + ": cannot open the dictionary: " + describeStatus(status) +
               (reason.empty() ? "" : ": " + reason));
  }
  return EXIT_LIBRARY;
}

}  // namespace

int runLookup(std::span<char* const> args) {
  static constexpr KnownOption KNOWN_OPTIONS[] = {
      {"--count", false},    {"--strict", false}, {"--all", false},
      {"--unique", false},   {"--groups", false}, {"--encoding", true},
      {"--no-check", false}, {"--copy", false},   {"--help", false}};
  CommandLine cl;
  const int started = startCommand(args, KNOWN_OPTIONS, "lookup", LOOKUP_HELP, cl);
  if (started != CONTINUE) return started;
  if (cl.operands.empty()) return usageError("lookup", "lookup needs DICT");

  Lookup lookup;
  lookup.dict = cl.operands[0];
  lookup.count = cl.has("--count");
  if (cl.has("--all")) lookup.modes |= SYNODICT_OPEN_EVERY_LINE;
  if (cl.has("--unique")) lookup.modes |= SYNODICT_OPEN_UNIQUE;
  if (cl.has("--groups")) lookup.modes |= SYNODICT_OPEN_GROUPS;
  lookup.copy = cl.has("--copy");
  if (lookup.modes != 0 && cl.has("--no-check")) {
    return usageError("lookup",
                      "--all, --unique and --groups answer from the dictionary read whole: "
                      "not with --no-check");
  }
  lookup.result.resize(SYNODICT_RESULT_BUFFER_BYTES);
  lookup.terminal = terminalEncoding();

  // An unknown --encoding is a usage error before the file is read.
  std::string error;
  if (cl.has("--encoding")) {
    lookup.dictEncoding = cl.options["--encoding"];
    if (!TextCodec::open(lookup.dictEncoding, lookup.terminal, error)) {
      return usageError("lookup", error);
    }
  }
  const std::size_t words = cl.operands.size() - 1;
  std::string recorded;
  if (cl.has("--no-check")) {
    lookup.callPath = lookup.dict;
  } else if (lookup.modes == 0 && words >= 1 && words <= MAX_PER_CALL_WORDS &&
             answerableByCall(lookup, recorded)) {
    if (!cl.has("--encoding")) lookup.dictEncoding = recorded;
  } else {
    const int opened = openDictionary(lookup);
    if (opened != CONTINUE) {
      hintSwappedLookup(args, cl);
      return opened;
    }
    if (!cl.has("--encoding")) lookup.dictEncoding = encodingSynoDictAPI(lookup.handle);
  }
  // Text in the terminal's own encoding goes through as it is.
  if (!lookup.dictEncoding.empty() &&
      canonicalEncoding(lookup.dictEncoding) != canonicalEncoding(lookup.terminal)) {
    lookup.toDict = TextCodec::open(lookup.dictEncoding, lookup.terminal, error);
    if (lookup.toDict)
      lookup.fromDict = TextCodec::open(lookup.terminal, lookup.dictEncoding, error);
    if (!lookup.fromDict) {
      // A crafted file's name may hold bytes a terminal would act on.
      printError(lookup.dict + " records the encoding " + escapeBytes(lookup.dictEncoding, true) +
                 ", which iconv does not know: say --encoding");
      return EXIT_USAGE;
    }
  }

  int status = EXIT_OK;
  if (cl.operands.size() > 1) {
    for (std::size_t i = 1; i < cl.operands.size() && status == EXIT_OK; ++i) {
      status = answerOne(lookup, cl.operands[i], Where{"word", i});
    }
  } else {
    status = answerStandardInput(lookup);
  }
  if (!lookup.out.flush()) {
    printError(std::string("cannot write the answers: ") + std::strerror(errno));
    return EXIT_LIBRARY;
  }
  if (lookup.noSuchDictionary) hintSwappedLookup(args, cl);
  if (status != EXIT_OK) return status;
  return cl.has("--strict") && lookup.missedSome ? EXIT_NO_SYNONYMS : EXIT_OK;
}

}  // namespace synodict
