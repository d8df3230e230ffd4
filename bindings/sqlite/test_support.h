// test_support.h: scratch files and dictionaries for the extension's tests.
#ifndef SYNODICT_BINDINGS_SQLITE_TEST_SUPPORT_H_
#define SYNODICT_BINDINGS_SQLITE_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "synodict_ext.h"

namespace synodict_fts5_test {

// A fresh directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = testing::TempDir() + "synodict_fts5_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string toEncoding(const std::string& utf8, const char* encoding) {
  iconv_t converter = iconv_open(encoding, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(utf8.size() * 4, '\0');
  char* input = const_cast<char*>(utf8.data());
  std::size_t inputLeft = utf8.size();
  char* output = out.data();
  std::size_t outputLeft = out.size();
  const std::size_t done = iconv(converter, &input, &inputLeft, &output, &outputLeft);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) return {};
  out.resize(out.size() - outputLeft);
  return out;
}

// How a test dictionary is made.
enum class Build {
  kPlain,  // createSynoDictAPI: double-byte rules, no encoding recorded
  kUtf8,   // buildSynoDictAPI, UTF-8 rules, "UTF-8" recorded
  kGbk,    // buildSynoDictAPI on the GBK text, double-byte rules, "GBK" recorded
};

// Builds `utf8Source` into a file beside `dictPath` and renames it over
// `dictPath`, so that a reader holding the old file sees it replaced.
inline std::uint16_t buildDictionary(const std::string& utf8Source, const std::string& dictPath,
                                     Build build) {
  const std::string source = dictPath + ".txt";
  const std::string fresh = dictPath + ".new";
  writeFile(source, build == Build::kGbk ? toEncoding(utf8Source, "GBK") : utf8Source);
  std::uint16_t status = DICT_OK;
  if (build == Build::kPlain) {
    std::uint16_t lines = 0;
    status = createSynoDictAPI(source.c_str(), fresh.c_str(), &lines);
  } else {
    SynoDictBuildOptions options = {};
    options.size = sizeof options;
    options.encoding = build == Build::kUtf8 ? SYNODICT_UTF8 : SYNODICT_DOUBLE_BYTE;
    options.encodingName = build == Build::kUtf8 ? "UTF-8" : "GBK";
    status = buildSynoDictAPI(source.c_str(), fresh.c_str(), &options, nullptr);
  }
  if (status == DICT_OK && std::rename(fresh.c_str(), dictPath.c_str()) != 0)
    status = DICT_ERR_FILE;
  std::remove(source.c_str());
  return status;
}

}  // namespace synodict_fts5_test

#endif  // SYNODICT_BINDINGS_SQLITE_TEST_SUPPORT_H_
