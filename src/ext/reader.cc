// reader.cc: the reader handle: openSynoDictAPI and the calls on a handle.
//
// The file is read whole with pread, never mapped, so that whoever truncates
// or rewrites it cannot fault the host; the descriptor stays open so that
// isStaleSynoDictAPI compares inodes that cannot be reused meanwhile. After
// the structural walk every answer is worked out once (AnswerTable), which
// leaves a lookup a hash, a probe and one copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "dict/format.h"
#include "dict/verify.h"
#include "ext/answer_table.h"
#include "ext/dictionary_file.h"
#include "ext/huge_block.h"
#include "io/file_helpers.h"
#include "lookup/lookup.h"
#include "synodict_ext.h"

struct SynoDict {
  synodict::UniqueFd fd;
  std::string path;
  std::string encoding;
  synodict::AnswerTable answers;
  // Set when the answers would not fit the memory bound: lookups then
  // search this copy of the file's content instead.
  synodict::HugeBlock content;
  std::size_t contentBytes = 0;
};

namespace synodict {
namespace {

// One diagnostic line in the form perror prints, written whole.
void reportLine(const char* what, const char* path, const char* detail) {
  char line[MESSAGE_BUFFER_BYTES + 256];
  const int n = std::snprintf(line, sizeof line, what, path, detail);
  if (n > 0) {
    std::fwrite(line, 1, std::min(static_cast<std::size_t>(n), sizeof line - 1), stderr);
  }
}

// The diagnostic line of a refused open, as perror prints it.
void reportRefusal(Status status, const char* dictPath, const LoadFault& fault) {
  if (status == DICT_ERR_DAMAGED) {
    char detail[256];
    std::snprintf(detail, sizeof detail, "damaged at offset %" PRIu64 ": %s", fault.offset,
                  fault.what.c_str());
    reportLine("Check %.500s error: %s\n", dictPath, detail);
  } else if (fault.systemError != 0) {
    errno = fault.systemError;
    reportFileError(fault.step, dictPath);
  } else {
    reportLine("Open %.500s for read error: %s\n", dictPath, fault.what.c_str());
  }
}

Status openDictionary(const char* dictPath, std::unique_ptr<SynoDict>& dict) {
  dict.reset(new SynoDict);
  dict->path = dictPath;
  LoadedDictionary file;
  LoadFault fault;
  const Status loaded = loadDictionary(dictPath, file, fault);
  if (loaded != DICT_OK) {
    reportRefusal(loaded, dictPath, fault);
    return loaded;
  }
  dict->fd = std::move(file.fd);
  const VerifyResult& verified = file.walk;
  if (verified.hasTrailer) dict->encoding = verified.trailer.encodingName;
  // The trailer is no part of what a lookup reads.
  // A handle holds at most three times the file and a fixed amount.
  const std::size_t budget = 3 * file.size + (std::size_t{4} << 20);
  if (!dict->answers.build(file.data, verified.contentBytes, verified.firstLine, verified.postings,
                           budget)) {
    dict->content = std::move(file.data);
    dict->contentBytes = verified.contentBytes;
  }
  return DICT_OK;
}

std::size_t decimal(char* out, std::uint16_t n) {
  char digits[5];
  std::size_t k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n = static_cast<std::uint16_t>(n / 10);
  } while (n != 0);
  for (std::size_t i = 0; i < k; ++i) out[i] = digits[k - 1 - i];
  return k;
}

}  // namespace
}  // namespace synodict

extern "C" SYNODICT_EXPORT std::uint16_t openSynoDictAPI(const char* dictPath,
                                                         SynoDict** dict) noexcept {
  if (dict == nullptr) return DICT_ERR_INVALID_ARGUMENT;
  *dict = nullptr;
  if (dictPath == nullptr) return DICT_ERR_INVALID_ARGUMENT;
  try {
    std::unique_ptr<SynoDict> opened;
    const std::uint16_t status = synodict::openDictionary(dictPath, opened);
    if (status == DICT_OK) *dict = opened.release();
    return status;
  } catch (...) {
    return DICT_ERR_NO_MEMORY;
  }
}

extern "C" SYNODICT_EXPORT std::uint16_t lookupOpenSynoDictAPI(const SynoDict* dict,
                                                               const char* word,
                                                               std::uint16_t* count,
                                                               char* result) noexcept {
  if (dict == nullptr || word == nullptr || count == nullptr || result == nullptr) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  if (dict->content.data() != nullptr) {
    synodict::lookupInMemory(dict->content.data(), dict->contentBytes, word, std::strlen(word),
                             count, result);
    return DICT_OK;
  }
  // Most absent words are told by their first two bytes, before their
  // length is known (a one-byte word's NUL is its second).
  const auto* bytes = reinterpret_cast<const unsigned char*>(word);
  *count = 1;
  if (bytes[0] == 0 || !dict->answers.mayHold(bytes[0], bytes[1])) {
    if (result != word) std::memmove(result, word, std::strlen(word) + 1);
    return DICT_OK;
  }
  const std::size_t length = std::strlen(word);
  synodict::AnswerTable::Answer answer;
  if (length <= MAX_WORD_BYTES && dict->answers.findWithPrefix(word, length, answer)) {
    // The answer lies in the handle, never in the caller's buffers.
    answer.copyTo(result);
    result[answer.length()] = '\0';
    *count = answer.count;
  } else if (result != word) {
    std::memmove(result, word, length + 1);
  }
  return DICT_OK;
}

extern "C" SYNODICT_EXPORT std::uint16_t lookupBatchSynoDictAPI(
    const SynoDict* dict, const char* words, std::size_t wordsLength, char* out,
    std::size_t outCapacity, std::size_t* consumed, std::size_t* written,
    std::size_t* answered) noexcept {
  if (dict == nullptr || (words == nullptr && wordsLength > 0) || out == nullptr ||
      consumed == nullptr || written == nullptr || answered == nullptr) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  std::size_t in = 0;
  std::size_t used = 0;
  std::size_t done = 0;
  while (in < wordsLength) {
    const char* word = words + in;
    const void* lf = std::memchr(word, '\n', wordsLength - in);
    const std::size_t taken =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - word) + 1
                      : wordsLength - in;
    std::size_t length = lf != nullptr ? taken - 1 : taken;
    if (length > 0 && word[length - 1] == '\r') --length;

    if (dict->content.data() != nullptr && length > 0 && length <= MAX_WORD_BYTES &&
        std::memchr(word, '\0', length) == nullptr) {
      // The answer is searched for straight into its place in `out`, after
      // room for the longest count, then moved up to its count.
      if (outCapacity - used < SYNODICT_BATCH_LINE_BYTES) {
        if (done == 0) {
          *consumed = 0;
          *written = 0;
          *answered = 0;
          return DICT_ERR_INVALID_ARGUMENT;
        }
        break;
      }
      char* p = out + used;
      char* const text = p + 6;
      std::uint16_t count = 0;
      synodict::lookupInMemory(dict->content.data(), dict->contentBytes, word, length, &count,
                               text);
      const std::size_t answerLength = std::strlen(text);
      char digits[5];
      const std::size_t digitCount = synodict::decimal(digits, count);
      std::memmove(p + digitCount + 1, text, answerLength);
      std::memcpy(p, digits, digitCount);
      p[digitCount] = '\t';
      p[digitCount + 1 + answerLength] = '\n';
      used += digitCount + 1 + answerLength + 1;
      in += taken;
      ++done;
      continue;
    }
    synodict::AnswerTable::Answer answer{word, length, word, 0, 1};
    // A word that holds a NUL can stand in no dictionary: it comes back as
    // it is, like every word that matches nothing.
    if (std::memchr(word, '\0', length) == nullptr) dict->answers.find(word, length, answer);
    char digits[5];
    const std::size_t digitCount = synodict::decimal(digits, answer.count);
    const std::size_t line = digitCount + 1 + answer.length() + 1;
    if (line > outCapacity - used) {
      if (done == 0) {
        *consumed = 0;
        *written = 0;
        *answered = 0;
        return DICT_ERR_INVALID_ARGUMENT;
      }
      break;
    }
    char* p = out + used;
    std::memcpy(p, digits, digitCount);
    p[digitCount] = '\t';
    answer.copyTo(p + digitCount + 1);
    p[line - 1] = '\n';
    used += line;
    in += taken;
    ++done;
  }
  *consumed = in;
  *written = used;
  *answered = done;
  return DICT_OK;
}

extern "C" SYNODICT_EXPORT std::uint16_t isStaleSynoDictAPI(const SynoDict* dict,
                                                            int* stale) noexcept {
  if (dict == nullptr || stale == nullptr) return DICT_ERR_INVALID_ARGUMENT;
  struct stat held;
  if (::fstat(dict->fd.get(), &held) != 0) {
    synodict::reportFileError("Stat %s error", dict->path.c_str());
    return DICT_ERR_FILE;
  }
  struct stat now;
  if (::stat(dict->path.c_str(), &now) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      synodict::reportFileError("Stat %s error", dict->path.c_str());
      return DICT_ERR_FILE;
    }
    *stale = 1;
    return DICT_OK;
  }
  *stale = held.st_dev != now.st_dev || held.st_ino != now.st_ino ? 1 : 0;
  return DICT_OK;
}

extern "C" SYNODICT_EXPORT const char* encodingSynoDictAPI(const SynoDict* dict) noexcept {
  return dict == nullptr ? "" : dict->encoding.c_str();
}

extern "C" SYNODICT_EXPORT void closeSynoDictAPI(SynoDict* dict) noexcept { delete dict; }
