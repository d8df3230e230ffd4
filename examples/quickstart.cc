// quickstart.cc: the C++ side of quickstart.c. Compile a synonym source,
// then print each word's synonyms one per line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "synodict.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOURCE DICT [WORD...]\n", argv[0]);
    return 2;
  }
  std::uint16_t lines = 0;
  if (const auto status = createSynoDictAPI(argv[1], argv[2], &lines); status != DICT_OK) {
    std::fprintf(stderr, "build %s: status %u\n", argv[2], unsigned{status});
    return 3;
  }
  std::printf("%s: %u lines\n", argv[2], unsigned{lines});

  for (int i = 3; i < argc; ++i) {
    const std::string word = argv[i];
    // The result needs room for the longest answer, or for the word itself.
    std::vector<char> result(std::max<std::size_t>(SYNODICT_RESULT_BUFFER_BYTES, word.size() + 1));
    std::uint16_t count = 0;
    if (lookupSynoDictAPI(argv[2], word.c_str(), &count, result.data()) != DICT_OK) {
      std::fprintf(stderr, "%s: lookup failed\n", word.c_str());
      return 3;
    }
    std::printf("%s\t%u\t%s\n", word.c_str(), unsigned{count}, result.data());
  }
  return 0;
}
