// entry_points.cc: createSynoDictAPI and lookupSynoDictAPI, the library's
// only exported functions. Nothing thrown inside crosses them.
#include <cstring>

#include "build/build_file.h"
#include "io/descriptors.h"
#include "lookup/lookup.h"
#include "synodict.h"

namespace synodict {
namespace {

std::uint16_t narrowLines(std::uint32_t lines) {
  return static_cast<std::uint16_t>(lines > MAX_LINES ? MAX_LINES : lines);
}

}  // namespace
}  // namespace synodict

extern "C" SYNODICT_EXPORT std::uint16_t createSynoDictAPI(const char* sourcePath,
                                                           const char* dictPath,
                                                           std::uint16_t* lineCount) noexcept {
  if (sourcePath == nullptr || dictPath == nullptr || lineCount == nullptr) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  synodict::FileBuildRequest request;
  request.sourcePath = sourcePath;
  request.dictPath = dictPath;
  request.mode = synodict::WriteMode::IN_PLACE;
  // This library's diagnostics are its interface, byte for byte.
  request.diagnostics = synodict::Diagnostics::standardError();
  const synodict::FileBuildResult built = synodict::buildDictionaryFile(request);
  if (built.sourceRead) *lineCount = synodict::narrowLines(built.lines);
  return built.status;
}

extern "C" SYNODICT_EXPORT std::uint16_t lookupSynoDictAPI(const char* dictPath, const char* word,
                                                           std::uint16_t* count,
                                                           char* result) noexcept {
  if (dictPath == nullptr || word == nullptr || count == nullptr || result == nullptr) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  // "Missing" is what the open itself says, so that a dictionary replaced
  // between an open and a test of its name cannot read as unreadable, nor
  // an unreadable one as missing. A FIFO at the path would hold the host
  // until some writer came: opened without blocking, it reads as nothing
  // and the word comes back alone.
  synodict::UniqueFd dictFile;
  bool missing = false;
  if (synodict::openForRead(synodict::Diagnostics::standardError(), dictFile, dictPath, true,
                            &missing) != 0) {
    if (!missing) return DICT_ERR_FILE;
    std::memmove(result, word, std::strlen(word) + 1);
    *count = 0;
    return DICT_OK;
  }
  return synodict::lookupWord(dictFile.get(), word, count, result);
}
