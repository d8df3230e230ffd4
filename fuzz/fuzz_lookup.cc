// fuzz_lookup.cc: any bytes as a dictionary file, any word. The input is
// one length byte n, n bytes of the word (cut at a NUL), then the file.
// Whatever the file holds, a lookup must return DICT_OK with a terminated
// result inside the caller's buffer and an honest count.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "synodict.h"

namespace {

std::size_t entries(const char* list) {
  std::size_t n = 1;
  for (const char* p = list; *p; ++p) n += *p == '/';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using synodict::fuzz::pathIn;
  if (size == 0) return 0;
  const std::size_t wordBytes = std::min<std::size_t>(data[0], size - 1);
  std::string word(reinterpret_cast<const char*>(data + 1), wordBytes);
  word.resize(std::strlen(word.c_str()));
  const std::string dictPath = pathIn("dict");
  synodict::fuzz::writeBytes(
      dictPath,
      std::string(reinterpret_cast<const char*>(data + 1 + wordBytes), size - 1 - wordBytes));

  // Exactly the documented size, so that AddressSanitizer sees a write past it.
  std::vector<char> result(std::max<std::size_t>(SYNODICT_RESULT_BUFFER_BYTES, word.size() + 1),
                           '\x55');
  std::uint16_t count = 0xBEEF;
  const std::uint16_t status =
      lookupSynoDictAPI(dictPath.c_str(), word.c_str(), &count, result.data());
  FUZZ_CHECK(status == DICT_OK);
  // The word is at most 255 bytes here, so the NUL lies in the first 32,768.
  FUZZ_CHECK(std::memchr(result.data(), '\0', SYNODICT_RESULT_BUFFER_BYTES) != nullptr);
  const std::size_t length = std::strlen(result.data());
  FUZZ_CHECK(length <= std::max<std::size_t>(MAX_RESULT_BYTES, word.size()));
  FUZZ_CHECK(count >= 1);
  // A word that matched nothing comes back alone, count 1; any list read
  // from the file has one entry per "/"-separated piece.
  if (word != result.data()) FUZZ_CHECK(count == entries(result.data()));
  // Count 1 is the word alone, or a run cut into words, one of them this.
  if (count == 1 && word != result.data()) {
    const std::string entry = result.data();
    FUZZ_CHECK(entry.size() > MAX_WORD_BYTES);
    FUZZ_CHECK(entry.find(word) != std::string::npos);
  }
  return 0;
}
