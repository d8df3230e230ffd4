// fuzz_support.h: what both fuzz targets share: a private directory for the
// files they write, whole-file I/O, and a check that aborts with its reason
// (libFuzzer and the replay driver both report an abort as a crash).
#ifndef SYNODICT_FUZZ_FUZZ_SUPPORT_H_
#define SYNODICT_FUZZ_FUZZ_SUPPORT_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace synodict::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::synodict::fuzz::fail(#condition, __FILE__, __LINE__))

// One directory per process, so that parallel fuzzers and ctest runs never
// share a file; removed when the process exits normally.
inline const std::string& workDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/synodict-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", __FILE__, __LINE__);
    return pattern;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(workDir(), ignored);
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

inline std::string pathIn(const char* name) { return workDir() + "/" + name; }

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  FUZZ_CHECK(out.good());
}

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace synodict::fuzz

#endif  // SYNODICT_FUZZ_FUZZ_SUPPORT_H_
