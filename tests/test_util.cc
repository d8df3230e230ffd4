// test_util.cc: helpers shared by the tests.
#include "test_util.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "synodict.h"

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

BuildOutcome buildFrom(const TempDir& dir, const std::string& source,
                       const std::string& name) {
  const std::string sourcePath = dir.path(name + ".txt");
  const std::string dictPath = dir.path(name);
  writeFile(sourcePath, source);
  BuildOutcome outcome{};
  outcome.lineCount = 0xBEEF;
  outcome.status =
      createSynoDictAPI(sourcePath.c_str(), dictPath.c_str(), &outcome.lineCount);
  outcome.file = readFile(dictPath);
  return outcome;
}

LookupOutcome lookup(const std::string& dictPath, const std::string& word) {
  std::string buffer(std::max<std::size_t>(SYNODICT_RESULT_BUFFER_BYTES, word.size() + 1),
                     '\x55');
  LookupOutcome outcome{};
  outcome.count = 0xBEEF;
  outcome.status =
      lookupSynoDictAPI(dictPath.c_str(), word.c_str(), &outcome.count, buffer.data());
  const std::size_t end = buffer.find('\0');
  outcome.result = end == std::string::npos ? "<not terminated>" : buffer.substr(0, end);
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
