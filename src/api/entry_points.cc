// entry_points.cc: createSynoDictAPI and lookupSynoDictAPI, the library's
// only exported functions. Nothing thrown inside crosses them.
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "dict/builder.h"
#include "io/file_helpers.h"
#include "lookup/lookup.h"
#include "synodict.h"

namespace synodict {
namespace {

std::uint16_t narrowLines(std::uint32_t lines) {
  return static_cast<std::uint16_t>(lines > MAX_LINES ? MAX_LINES : lines);
}

Status writeDictionaryFile(DictionaryPlan& plan, const char* dictPath) {
  // An old file goes first so that the new one is created 0600 and holds
  // nothing stale; one that cannot be removed is overwritten in place.
  if (fileExists(dictPath)) ::unlink(dictPath);
  if (createIfMissing(dictPath) != 0) return DICT_ERR_CREATE;
  UniqueFd dictFile;
  if (openForWriteLocked(dictFile, dictPath) != 0) return DICT_ERR_FILE;
  if (writeDictionary(plan, dictFile.get()) != DICT_OK) {
    reportFileError("Write %s error", dictPath);
    // A reader must never meet half a dictionary.
    if (::ftruncate(dictFile.get(), 0) != 0) {
      // Nothing more can be done; the line above already reported the fault.
    }
    return DICT_ERR_WRITE;
  }
  return DICT_OK;
}

Status createDictionary(const char* sourcePath, const char* dictPath, std::uint16_t* lineCount) {
  std::vector<unsigned char> text;
  {
    UniqueFd source;
    if (openForRead(source, sourcePath) != 0) return DICT_ERR_FILE;
    if (readWholeFile(source.get(), sourcePath, text) != 0) {
      return DICT_ERR_FILE;
    }
  }
  // From here on the source has been read, so every return reports lines.
  std::uint32_t lines = 0;
  try {
    DictionaryPlan plan;
    const Status prepared =
        prepareDictionary(text.data(), text.size() - 1, BuildRules{}, plan, nullptr, &lines);
    *lineCount = narrowLines(lines);
    if (prepared != DICT_OK) return prepared;
    return writeDictionaryFile(plan, dictPath);
  } catch (const std::bad_alloc&) {
    *lineCount = narrowLines(lines);
    return DICT_ERR_NO_MEMORY;
  }
}

}  // namespace
}  // namespace synodict

extern "C" SYNODICT_EXPORT std::uint16_t createSynoDictAPI(const char* sourcePath,
                                                           const char* dictPath,
                                                           std::uint16_t* lineCount) noexcept {
  try {
    return synodict::createDictionary(sourcePath, dictPath, lineCount);
  } catch (...) {
    return DICT_ERR_NO_MEMORY;
  }
}

extern "C" SYNODICT_EXPORT std::uint16_t lookupSynoDictAPI(const char* dictPath, const char* word,
                                                           std::uint16_t* count,
                                                           char* result) noexcept {
  // Opening first, and testing whether the path exists only when the open
  // fails, gives the answers of a test made first for one system call less.
  // A FIFO at the path would hold the host until some writer came: opened
  // without blocking, it reads as nothing and the word comes back alone.
  synodict::UniqueFd dictFile;
  bool missing = false;
  if (synodict::openForRead(dictFile, dictPath, true, &missing) != 0) {
    if (!missing) return DICT_ERR_FILE;
    std::memmove(result, word, std::strlen(word) + 1);
    *count = 0;
    return DICT_OK;
  }
  return synodict::lookupWord(dictFile.get(), word, count, result);
}
