// test_util.cc: helpers shared by the tests.
#include "test_util.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "synodict.h"
#include "synodict_ext.h"

namespace synodict::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/synodict-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  root = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only files or directories behind.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

BuildOutcome buildFrom(const TempDir& dir, const std::string& source, const std::string& name) {
  const std::string sourcePath = dir.path(name + ".txt");
  const std::string dictPath = dir.path(name);
  writeFile(sourcePath, source);
  BuildOutcome outcome{};
  outcome.lineCount = 0xBEEF;
  outcome.status = createSynoDictAPI(sourcePath.c_str(), dictPath.c_str(), &outcome.lineCount);
  outcome.file = readFile(dictPath);
  if (outcome.status == DICT_OK) {
    // A sample spread over the whole of a large source keeps this quick.
    std::vector<std::string> queries = queriesFor(source);
    const std::size_t step = queries.size() / 1000 + 1;
    std::vector<std::string> sample;
    for (std::size_t i = 0; i < queries.size(); i += step) sample.push_back(queries[i]);
    expectHandleAgrees(dictPath, sample);
  }
  return outcome;
}

LookupOutcome lookup(const std::string& dictPath, const std::string& word) {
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
  for (const char c : source + "\n") {
    if (c == '/' || c == '\n' || c == '\r') {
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
    if (word.find_first_of(std::string("\n\r\0", 3)) == std::string::npos) {
      batchInput += word + "\n";
      batchExpected += std::to_string(expected.count) + "\t" + expected.result + "\n";
    }
  }
  // Once into room for everything, once a line at a time.
  for (const std::size_t room :
       {batchExpected.size() + 1, std::size_t{SYNODICT_BATCH_LINE_BYTES}}) {
    std::string out;
    std::string chunk(room, '\0');
    std::size_t at = 0;
    std::size_t answered = 0;
    while (at < batchInput.size()) {
      std::size_t consumed = 0;
      std::size_t written = 0;
      std::size_t n = 0;
      ASSERT_EQ(lookupBatchSynoDictAPI(dict, batchInput.data() + at, batchInput.size() - at,
                                       chunk.data(), chunk.size(), &consumed, &written, &n),
                DICT_OK);
      ASSERT_GT(n, 0u);
      out.append(chunk, 0, written);
      at += consumed;
      answered += n;
    }
    EXPECT_EQ(answered,
              static_cast<std::size_t>(std::count(batchInput.begin(), batchInput.end(), '\n')));
    EXPECT_EQ(out, batchExpected) << dictPath;
  }
  closeSynoDictAPI(dict);
}

LimitedBuild buildUnderFileSizeLimit(const std::string& sourcePath, const std::string& dictPath,
                                     std::uint64_t limit) {
  LimitedBuild outcome;
  int err[2];
  int report[2];
  if (::pipe(err) != 0) return outcome;
  if (::pipe(report) != 0) {
    ::close(err[0]);
    ::close(err[1]);
    return outcome;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    ::dup2(err[1], 2);
    const int descriptors = openDescriptorCount();
    std::uint16_t lineCount = 0;
    const std::uint16_t status =
        createSynoDictAPI(sourcePath.c_str(), dictPath.c_str(), &lineCount);
    const std::uint16_t message[3] = {
        status, lineCount, static_cast<std::uint16_t>(openDescriptorCount() != descriptors)};
    const bool sent = ::write(report[1], message, sizeof message) == sizeof message;
    ::_exit(sent ? 0 : 1);
  }
  ::close(err[1]);
  ::close(report[1]);
  if (child > 0) {
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(err[0], buffer, sizeof buffer)) > 0) {
      outcome.diagnostic.append(buffer, static_cast<std::size_t>(n));
    }
    std::uint16_t message[3];
    const bool received = ::read(report[0], message, sizeof message) == sizeof message;
    int wstatus = 0;
    const bool exited =
        ::waitpid(child, &wstatus, 0) == child && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
    if (received && exited) {
      outcome.ran = true;
      outcome.status = message[0];
      outcome.lineCount = message[1];
      outcome.descriptorsLeaked = message[2] != 0;
    }
  }
  ::close(err[0]);
  ::close(report[0]);
  return outcome;
}

int openDescriptorCount() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char piece[4];
  for (unsigned char c : bytes) {
    std::snprintf(piece, sizeof piece, "%02x ", c);
    out += piece;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace synodict::test
