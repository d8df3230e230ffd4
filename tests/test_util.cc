// test_util.cc: helpers shared by the tests.
#include "test_util.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "io/descriptors.h"
#include "synodict.h"
#include "synodict_ext.h"

namespace synodict::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so `pattern` has to be
  // writable and holds the real name afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/synodict-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  root = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads are used because an exception leaving a destructor would end the
  // whole test run.
  std::error_code ignored;
  // Tests may leave read-only files or directories behind.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This also catches a failed open, since writing to an unopened stream sets its error state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so a caller cannot tell a missing file
  // from an empty one.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // A directory that cannot be opened gives an empty list: the iterator then starts out equal to
  // the end.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

BuildOutcome buildFrom(const TempDir& dir, const std::string& source, const std::string& name) {
  const std::string sourcePath = dir.path(name + ".txt");
  const std::string dictPath = dir.path(name);
  writeFile(sourcePath, source);
  BuildOutcome outcome{};
  // A marker value, so that a test can see whether the call wrote the count at all.
  outcome.lineCount = 0xBEEF;
  outcome.status = createSynoDictAPI(sourcePath.c_str(), dictPath.c_str(), &outcome.lineCount);
  // Read whatever the status, so that tests can also check what a failed build left at the path.
  outcome.file = readFile(dictPath);
  if (outcome.status == DICT_OK) {
    // A sample spread over the whole of a large source keeps this quick.
    std::vector<std::string> queries = queriesFor(source);
    // The step keeps the sample at 1000 words or fewer: 999 queries give step 1 and are all asked,
    // 2500 give step 3 and 834 are asked.
    const std::size_t step = queries.size() / 1000 + 1;
    std::vector<std::string> sample;
    for (std::size_t i = 0; i < queries.size(); i += step) sample.push_back(queries[i]);
    expectHandleAgrees(dictPath, sample);
  }
  return outcome;
}

std::uint16_t buildWithOptions(const TempDir& dir, const std::string& source,
                               std::uint32_t encoding, std::uint32_t flags,
                               const char* encodingName, const std::string& sourceName) {
  writeFile(dir.path(sourceName), source);
  SynoDictBuildOptions options{};
  options.size = sizeof options;
  options.encoding = encoding;
  options.flags = flags;
  options.encodingName = encodingName;
  return buildSynoDictAPI(dir.path(sourceName).c_str(), dir.path("dict").c_str(), &options,
                          nullptr);
}

bool homeForNobody(const TempDir& dir, const std::string& home, ChildLimits& limits) {
  if (::geteuid() != 0) return true;
  ::chmod(dir.path(".").c_str(), 0755);
  ::chmod(dir.path("src.txt").c_str(), 0644);
  if (::chown(home.c_str(), NOBODY, NOBODY) != 0) return false;
  // Set only once the chown has succeeded, so a false return leaves `limits` as it was.
  limits.uid = NOBODY;
  return true;
}

LookupOutcome lookup(const std::string& dictPath, const std::string& word) {
  // A word without a group is answered with itself, so the room must also take the word and its
  // NUL. The 0x55 fill holds no NUL, which makes a result left without one show up below.
  std::string buffer(std::max<std::size_t>(SYNODICT_RESULT_BUFFER_BYTES, word.size() + 1), '\x55');
  LookupOutcome outcome{};
  outcome.count = 0xBEEF;
  outcome.status = lookupSynoDictAPI(dictPath.c_str(), word.c_str(), &outcome.count, buffer.data());
  const std::size_t end = buffer.find('\0');
  outcome.result = end == std::string::npos ? "<not terminated>" : buffer.substr(0, end);
  return outcome;
}

std::vector<std::string> queriesFor(const std::string& source) {
  std::vector<std::string> words{"", "a", "zz", "nothere"};
  std::set<std::string> seen;
  std::string word;
  // The added LF ends the last word, so it needs no extra step after the loop. "ab/c" adds "ab",
  // "a", "abb", "c", "" and "cb" to the fixed words.
  for (const char c : source + "\n") {
    if (c == '/' || c == '\n' || c == '\r') {
      // Only whole words are tracked as seen. A shortened or lengthened form may still repeat
      // another query, which costs a lookup and changes no result.
      if (!word.empty() && seen.insert(word).second) {
        words.push_back(word);
        words.push_back(word.substr(0, word.size() - 1));
        words.push_back(word + "b");
      }
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

namespace {

// The batch call's lines for every word of `input`, written into `room`
// bytes at a time: each call must answer at least one word.
void batchInRoom(const SynoDict* dict, const std::string& input, std::size_t room, std::string& out,
                 std::size_t& answered) {
  std::string chunk(room, '\0');
  for (std::size_t at = 0; at < input.size();) {
    std::size_t consumed = 0;
    std::size_t written = 0;
    std::size_t n = 0;
    // A fatal assertion only leaves this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(lookupBatchSynoDictAPI(dict, input.data() + at, input.size() - at, chunk.data(),
                                     chunk.size(), &consumed, &written, &n),
              DICT_OK);
    // Without this check a call that answers nothing and consumes nothing would keep the loop
    // going forever.
    ASSERT_GT(n, 0u);
    out.append(chunk, 0, written);
    // The next call starts at the first word not yet answered, so the joined pieces must equal the
    // output of one large call.
    at += consumed;
    answered += n;
  }
}

}  // namespace

// The path-based lookup sets the reference for each word. The handle's answer is compared at once,
// while the batch input and its expected output are gathered for the two passes after the loop.
void expectHandleAgrees(const std::string& dictPath, const std::vector<std::string>& words) {
  SynoDict* dict = nullptr;
  const std::uint16_t opened = openSynoDictAPI(dictPath.c_str(), &dict);
  ASSERT_EQ(opened, DICT_OK) << dictPath;
  std::string batchInput;
  std::string batchExpected;
  std::string buffer;
  for (const std::string& word : words) {
    const LookupOutcome expected = lookup(dictPath, word);
    buffer.assign(std::max<std::size_t>(SYNODICT_RESULT_BUFFER_BYTES, word.size() + 1), '\x55');
    std::uint16_t count = 0xBEEF;
    EXPECT_EQ(lookupOpenSynoDictAPI(dict, word.c_str(), &count, buffer.data()), DICT_OK);
    EXPECT_EQ(buffer.c_str(), expected.result) << "word " << hex(word);
    EXPECT_EQ(count, expected.count) << "word " << hex(word);
    // The length 3 keeps the NUL in the set. The batch input is split into lines, so a word
    // holding one of these bytes could not stand there as one word.
    if (word.find_first_of(std::string("\n\r\0", 3)) == std::string::npos) {
      batchInput += word + "\n";
      batchExpected += std::to_string(expected.count) + "\t" + expected.result + "\n";
    }
  }
  // Once into room for everything, once a line at a time.
  for (const std::size_t room :
       {batchExpected.size() + 1, std::size_t{SYNODICT_BATCH_LINE_BYTES}}) {
    std::string out;
    std::size_t answered = 0;
    ASSERT_NO_FATAL_FAILURE(batchInRoom(dict, batchInput, room, out, answered));
    // Each word put into the batch input ends in one LF, so the LFs give the number of answers
    // due.
    EXPECT_EQ(answered,
              static_cast<std::size_t>(std::count(batchInput.begin(), batchInput.end(), '\n')));
    EXPECT_EQ(out, batchExpected) << dictPath;
  }
  closeSynoDictAPI(dict);
}

// Every combination of the answer modes, the default's among them.
const std::uint32_t ANSWER_MODES[] = {
    0,
    SYNODICT_OPEN_EVERY_LINE,
    SYNODICT_OPEN_UNIQUE,
    SYNODICT_OPEN_EVERY_LINE | SYNODICT_OPEN_UNIQUE,
    SYNODICT_OPEN_GROUPS,
    SYNODICT_OPEN_GROUPS | SYNODICT_OPEN_EVERY_LINE,
    SYNODICT_OPEN_GROUPS | SYNODICT_OPEN_UNIQUE,
    SYNODICT_OPEN_GROUPS | SYNODICT_OPEN_EVERY_LINE | SYNODICT_OPEN_UNIQUE,
};

// The array has static storage, so the span stays valid for the whole run.
std::span<const std::uint32_t> answerModes() { return ANSWER_MODES; }

ModeAnswer ExpectedInModes::lookup(const std::string& dictPath, const std::string& word,
                                   std::uint32_t flags) const {
  ModeAnswer model = plain.lookup(word, flags);
  if (flags == 0) {
    // The default answers are lookupSynoDictAPI's.
    const LookupOutcome called = test::lookup(dictPath, word);
    // Only text and count are replaced. `found` stays the model's, because lookupSynoDictAPI has
    // no such output.
    model.text = called.result;
    model.count = called.count;
  }
  return model;
}

SynoDict* openInModes(const std::string& dictPath, std::uint32_t flags) {
  SynoDictOpenOptions options{};
  options.size = sizeof options;
  options.flags = flags;
  SynoDict* dict = nullptr;
  // The function returns a value, so a fatal assertion cannot be used here. Callers have to test
  // the handle for null instead.
  EXPECT_EQ(openWithOptionsSynoDictAPI(dictPath.c_str(), &options, &dict), DICT_OK) << dictPath;
  return dict;
}

LookupInto lookupInto(const SynoDict* dict, const std::string& word) {
  LookupInto got;
  std::uint32_t count = 0xBEEF;
  // Neither 0 nor 1, and only 1 is taken as found below.
  int found = -1;
  // Asked for its size first, then into exactly that much room.
  got.sizeStatus =
      lookupIntoSynoDictAPI(dict, word.c_str(), nullptr, 0, &count, &got.needed, &found);
  // `needed` counts the NUL too, so the last byte of this room is where it must land. The fill
  // makes a missing one visible.
  std::string out(got.needed, '\x55');
  got.status = lookupIntoSynoDictAPI(dict, word.c_str(), out.data(), out.size(), &count,
                                     &got.needed, &found);
  got.answer.count = count;
  got.answer.found = found == 1;
  // With no NUL, find gives npos and the whole room becomes the text. `terminated` then reports
  // the failure.
  got.answer.text = out.substr(0, out.find('\0'));
  got.terminated = !out.empty() && out.back() == '\0';
  return got;
}

void expectModesAgree(const std::string& dictPath, const std::vector<std::string>& words,
                      std::uint32_t openFlags) {
  // The model works from the file's bytes, read once, and serves every mode in the loop.
  const ExpectedInModes model(readFile(dictPath));
  for (const std::uint32_t flags : ANSWER_MODES) {
    SCOPED_TRACE("modes " + std::to_string(flags));
    SynoDict* const dict = openInModes(dictPath, flags | openFlags);
    // openInModes has already recorded the failure, so returning is enough.
    if (dict == nullptr) return;
    std::string batchInput;
    std::string batchExpected;
    std::size_t longestLine = 0;
    for (const std::string& given : words) {
      // The calls read a word up to its NUL.
      const std::string word = given.c_str();
      const ModeAnswer expected = model.lookup(dictPath, word, flags);
      const LookupInto got = lookupInto(dict, word);
      // Asking with no room is expected to be refused and still to set `needed`, which the second
      // call depends on.
      EXPECT_EQ(got.sizeStatus, DICT_ERR_INVALID_ARGUMENT);
      EXPECT_EQ(got.status, DICT_OK);
      EXPECT_TRUE(got.terminated);
      EXPECT_EQ(got.answer, expected) << "word " << hex(word) << " got " << hex(got.answer.text)
                                      << " expected " << hex(expected.text);
      // The per-word call of the first version answers what fits it.
      std::string buffer(std::max<std::size_t>(SYNODICT_RESULT_BUFFER_BYTES, word.size() + 1),
                         '\x55');
      std::uint16_t count = 0;
      // This call reports its count in 16 bits and its text in a limited buffer, so an answer past
      // either limit does not fit.
      const bool fits = expected.text.size() <= MAX_RESULT_BYTES && expected.count <= 0xFFFF;
      // The || binds before the ?:, so a word that is itself longer than MAX_RESULT_BYTES also
      // expects DICT_OK. Its text is not compared then, since `fits` is false.
      EXPECT_EQ(lookupOpenSynoDictAPI(dict, word.c_str(), &count, buffer.data()),
                fits || word.size() > MAX_RESULT_BYTES ? DICT_OK : DICT_ERR_INVALID_ARGUMENT);
      if (fits) {
        EXPECT_EQ(buffer.c_str(), expected.text) << "word " << hex(word);
        EXPECT_EQ(count, expected.count);
      }
      if (word.find_first_of(std::string("\n\r\0", 3)) == std::string::npos) {
        batchInput += word + "\n";
        const std::string line = std::to_string(expected.count) + "\t" + expected.text + "\n";
        // The longest line is the smallest room in which every word can still be answered, as
        // batchInRoom demands progress from each call.
        longestLine = std::max(longestLine, line.size());
        batchExpected += line;
      }
    }
    // Once into room for everything, once into room for the longest line.
    for (const std::size_t room : {batchExpected.size() + 1, longestLine}) {
      std::string out;
      std::size_t answered = 0;
      ASSERT_NO_FATAL_FAILURE(batchInRoom(dict, batchInput, room, out, answered));
      // Compared inside EXPECT_TRUE so that a mismatch does not print both outputs, which can be
      // very long.
      EXPECT_TRUE(out == batchExpected) << dictPath << " room " << room;
    }
    closeSynoDictAPI(dict);
  }
}

// Two pipes join parent and child: one carries the child's stderr, the other a leak flag followed
// by the body's string. The parent reads both until they end or time runs out, then reaps the
// child. `ran` stays false unless the child exited with 0 in time and reported.
ChildRun runInChild(const std::function<std::string()>& body, const ChildLimits& limits) {
  ChildRun run;
  int err[2];
  int report[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return run;
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(err[0]);
    ::close(err[1]);
    return run;
  }
  // Text still buffered at the fork would be copied into the child and could be written twice.
  std::fflush(stderr);
  const pid_t child = ::fork();
  // The child branch leaves through _exit, which skips the exit handlers and stdio buffers
  // inherited from the test process.
  if (child == 0) {
    if (limits.fileSizeLimit) {
      std::signal(SIGXFSZ, SIG_IGN);
      // The hard limit is lowered along with the soft one, so an unprivileged body cannot raise it
      // again.
      const rlimit rl{static_cast<rlim_t>(*limits.fileSizeLimit),
                      static_cast<rlim_t>(*limits.fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(3);
    }
    // The order matters: after setuid the process no longer has the right to change its groups.
    // The uid serves as the group id too.
    if (limits.uid != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(limits.uid) != 0 || ::setuid(limits.uid) != 0)) {
      ::_exit(4);
    }
    ::dup2(err[1], 2);
    // Counted after the pipes and stderr are in place, so only what the body opens or closes makes
    // a difference.
    const int descriptors = openDescriptorCount();
    std::string message = body();
    // The flag comes first, so even an empty result sends one byte. The parent can thus tell an
    // empty result from no report.
    message.insert(message.begin(), openDescriptorCount() != descriptors ? '1' : '0');
    std::size_t at = 0;
    // A pipe may take only part of a long message, so the rest is sent in further writes.
    while (at < message.size()) {
      const ssize_t n = ::write(report[1], message.data() + at, message.size() - at);
      if (n <= 0) ::_exit(1);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(err[1]);
  ::close(report[1]);
  if (child < 0) {
    ::close(err[0]);
    ::close(report[0]);
    return run;
  }
  std::string message;
  // Both pipes are watched together. Reading one to its end first could leave the child blocked on
  // the other once that is full.
  pollfd fds[2] = {{err[0], POLLIN, 0}, {report[0], POLLIN, 0}};
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(limits.timeoutSeconds);
  bool killed = false;
  // A pipe ends only when its last write end is closed, which is why the parent closed its own
  // copies above.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds down to 0 and counts as expired. A negative timeout must
    // not reach poll, which would then wait without limit.
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP, and the
      // read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[8192];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run.diagnostic : message).append(buffer, static_cast<std::size_t>(n));
      } else {
        // poll skips negative descriptors, so this retires the pipe while the other is still read.
        fds[i].fd = -1;
      }
    }
  }
  ::close(err[0]);
  ::close(report[0]);
  int wstatus = 0;
  rusage usage{};
  // Waiting after a kill as well leaves no zombie behind, and fills `usage` for failed runs too.
  const bool exited = ::wait4(child, &wstatus, 0, &usage) == child && WIFEXITED(wstatus) &&
                      WEXITSTATUS(wstatus) == 0;
  run.maxRssKilobytes = usage.ru_maxrss;
  // `killed` is tested separately because the child may have exited with 0 just before the signal
  // was sent.
  if (exited && !killed && !message.empty()) {
    run.ran = true;
    // A body that returned "ok" and left a file open arrives as "1ok".
    run.descriptorsLeaked = message[0] != '0';
    run.output = message.substr(1);
  }
  return run;
}

LimitedBuild buildUnderFileSizeLimit(const std::string& sourcePath, const std::string& dictPath,
                                     std::uint64_t limit) {
  ChildLimits limits;
  limits.fileSizeLimit = limit;
  const ChildRun run = runInChild(
      [&] {
        // The child works on a copy of memory, so results stored in captured variables would be
        // lost. They travel back as text.
        std::uint16_t lineCount = 0;
        const std::uint16_t status =
            createSynoDictAPI(sourcePath.c_str(), dictPath.c_str(), &lineCount);
        return std::to_string(status) + " " + std::to_string(lineCount);
      },
      limits);
  LimitedBuild outcome;
  outcome.diagnostic = run.diagnostic;
  if (run.ran) {
    unsigned status = 0;
    unsigned lineCount = 0;
    // Both numbers must parse before the build counts as run. The diagnostic is kept either way.
    if (std::sscanf(run.output.c_str(), "%u %u", &status, &lineCount) == 2) {
      outcome.ran = true;
      outcome.status = static_cast<std::uint16_t>(status);
      outcome.lineCount = static_cast<std::uint16_t>(lineCount);
      outcome.descriptorsLeaked = run.descriptorsLeaked;
    }
  }
  return outcome;
}

std::string pathOfLength(const std::string& base, std::size_t length, bool make) {
  std::string path = base;
  // `length` must exceed the size of `base`, as the subtraction is unsigned. Each round adds 201
  // bytes: from a base of 10 to a length of 500 the path grows to 211, then 412, and the last
  // component is a slash and 87 letters.
  while (length - path.size() > 250) {
    path += "/" + std::string(200, 'd');
    // Parents are made before their children. The final component is never created, even with
    // `make`.
    if (make) ::mkdir(path.c_str(), 0755);
  }
  return path + "/" + std::string(length - path.size() - 1, 'f');
}

std::string diagnosticLine(const char* format, const std::string& path, int error,
                           const char* reason) {
  std::string message = format;
  // `format` must contain "%s"; otherwise find gives npos and replace throws.
  message.replace(message.find("%s"), 2, path);
  // The cut comes before the reason is added, so a long path shortens the message but never the
  // reason or the LF.
  message.resize(std::min(message.size(), MESSAGE_BUFFER_BYTES - 1));
  return message + ": " + (reason != nullptr ? reason : std::strerror(error)) + "\n";
}

int openDescriptorCount() {
  int n = 0;
  // The iterator holds a descriptor of its own while it counts, so the result includes it.
  // Comparing two counts cancels this out.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

std::string hex(const std::string& bytes) {
  std::string out;
  // Two digits, a space and the NUL fill the four bytes exactly.
  char piece[4];
  // Taken as unsigned, since a negative char would be widened and print as "ffffff..." instead of
  // two digits.
  for (unsigned char c : bytes) {
    std::snprintf(piece, sizeof piece, "%02x ", c);
    out += piece;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace synodict::test
