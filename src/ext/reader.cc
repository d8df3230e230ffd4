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
#include "dict/trailer.h"
#include "dict/verify.h"
#include "ext/answer_table.h"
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

// More than a handle's fields take besides its table or copy of the file:
// the handle itself and its path, at most PATH_MAX bytes.
constexpr std::size_t HANDLE_FIELD_BYTES = 64 * 1024;
static_assert(sizeof(SynoDict) + 4096 + 256 < HANDLE_FIELD_BYTES);

// One diagnostic line in the form perror prints, written whole.
void reportLine(const char* what, const char* path, const char* detail) {
  char line[MESSAGE_BUFFER_BYTES + 256];
  const int n = std::snprintf(line, sizeof line, what, path, detail);
  if (n > 0) {
    std::fwrite(line, 1, std::min(static_cast<std::size_t>(n), sizeof line - 1), stderr);
  }
}

// Reads up to `size` bytes from offset 0: fewer when the file was cut
// meanwhile. False on a read error, with errno set.
bool readFile(int fd, unsigned char* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

Status openDictionary(const char* dictPath, std::unique_ptr<SynoDict>& dict) {
  dict.reset(new SynoDict);
  dict->path = dictPath;
  // Not blocking: a FIFO at the path must not hold the host until a writer
  // comes; it is refused below like every file that is not regular.
  dict->fd.reset(::open(dictPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!dict->fd) {
    reportFileError("Open %s for read error", dictPath);
    return DICT_ERR_FILE;
  }
  struct stat st;
  if (::fstat(dict->fd.get(), &st) != 0) {
    reportFileError("Open %s for read error", dictPath);
    return DICT_ERR_FILE;
  }
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      reportFileError("Open %s for read error", dictPath);
    } else {
      reportLine("Open %.500s for read error: %s\n", dictPath, "not a regular file");
    }
    return DICT_ERR_FILE;
  }
  if (static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES) {
    reportLine("Check %.500s error: %s\n", dictPath, "damaged at offset 0: file larger than 4 GiB");
    return DICT_ERR_DAMAGED;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // Walked and read at random while the answers are made.
  HugeBlock data(size + 1);
  std::size_t got = 0;
  if (!readFile(dict->fd.get(), data.data(), size, got)) {
    reportFileError("Read %s error", dictPath);
    return DICT_ERR_FILE;
  }

  const VerifyResult verified = verifyDictionary(data.data(), got, nullptr, WalkDepth::STRUCTURE);
  std::uint64_t faultOffset = verified.faultOffset;
  const char* fault = verified.fault.c_str();
  if (verified.ok && verified.hasTrailer &&
      !trailerHashMatches(data.data(), verified.contentBytes, verified.trailer)) {
    faultOffset = verified.contentBytes;
    fault = "the content does not match the trailer's hash";
  } else if (verified.ok) {
    if (verified.hasTrailer) dict->encoding = verified.trailer.encodingName;
    // The trailer is no part of what a lookup reads.
    // The handle's own fields (the prefix bitmap, the path) take part of
    // its bound's fixed amount.
    const std::size_t budget = handleBytesBound(size) - HANDLE_FIELD_BYTES;
    if (!dict->answers.build(data, verified.contentBytes, verified.firstLine, verified.postings,
                             budget)) {
      dict->content = std::move(data);
      dict->contentBytes = verified.contentBytes;
    }
    return DICT_OK;
  }
  char detail[256];
  std::snprintf(detail, sizeof detail, "damaged at offset %" PRIu64 ": %s", faultOffset, fault);
  reportLine("Check %.500s error: %s\n", dictPath, detail);
  return DICT_ERR_DAMAGED;
}

// Digits of the largest count, 65,535.
constexpr std::size_t MAX_COUNT_DIGITS = 5;

std::size_t decimal(char* out, std::uint16_t n) {
  char digits[MAX_COUNT_DIGITS];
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
  *count = 1;
  if (word[0] == '\0' || !dict->answers.mayHold(synodict::prefixOfWord(word))) {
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

namespace synodict {
namespace {

// Writes the line "count TAB answer LF" at `p` when it fits in `room`
// bytes; returns its length, 0 when it does not fit. `inPlace`: the answer
// is one piece already in `p`, after room for the count.
std::size_t writeLine(char* p, std::size_t room, const AnswerTable::Answer& answer,
                      bool inPlace = false) {
  char digits[MAX_COUNT_DIGITS];
  const std::size_t digitCount = decimal(digits, answer.count);
  const std::size_t line = digitCount + 1 + answer.length() + 1;
  if (line > room) return 0;
  if (inPlace) {
    std::memmove(p + digitCount + 1, answer.first, answer.firstLength);
  } else {
    answer.copyTo(p + digitCount + 1);
  }
  std::memcpy(p, digits, digitCount);
  p[digitCount] = '\t';
  p[line - 1] = '\n';
  return line;
}

// Room for the longest count and a TAB before an answer searched for in
// place.
constexpr std::size_t COUNT_ROOM = MAX_COUNT_DIGITS + 1;

// The line of a word searched for in the handle's copy of the file, when
// less room is left than the search may write: worked out here first.
[[gnu::noinline]] std::size_t searchedLineInScratch(const SynoDict* dict, const char* word,
                                                    std::size_t length, char* p, std::size_t room) {
  char text[SYNODICT_RESULT_BUFFER_BYTES];
  std::uint16_t count = 0;
  lookupInMemory(dict->content.data(), dict->contentBytes, word, length, &count, text);
  return writeLine(p, room, AnswerTable::Answer{text, std::strlen(text), nullptr, 0, count});
}

// The answer line of word[0, length) at `p`, in at most `room` bytes: its
// length, 0 when it does not fit. Both kinds of handle give the same line.
std::size_t answerLine(const SynoDict* dict, const char* word, std::size_t length, char* p,
                       std::size_t room) {
  // A word that holds a NUL can stand in no dictionary: it comes back as it
  // is, like every word that matches nothing.
  const bool searchable =
      length > 0 && length <= MAX_WORD_BYTES && std::memchr(word, '\0', length) == nullptr;
  if (dict->content.data() != nullptr && searchable) {
    if (room < COUNT_ROOM + SYNODICT_RESULT_BUFFER_BYTES) {
      return searchedLineInScratch(dict, word, length, p, room);
    }
    // Searched for straight into its place in `out`, after room for the
    // count, then moved up to it.
    char* const text = p + COUNT_ROOM;
    std::uint16_t count = 0;
    lookupInMemory(dict->content.data(), dict->contentBytes, word, length, &count, text);
    return writeLine(p, room, AnswerTable::Answer{text, std::strlen(text), nullptr, 0, count},
                     true);
  }
  AnswerTable::Answer answer{word, length, nullptr, 0, 1};
  if (searchable) dict->answers.find(word, length, answer);
  return writeLine(p, room, answer);
}

}  // namespace
}  // namespace synodict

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
    const std::size_t line =
        synodict::answerLine(dict, word, length, out + used, outCapacity - used);
    if (line == 0) {
      if (done == 0) {
        *consumed = 0;
        *written = 0;
        *answered = 0;
        return DICT_ERR_INVALID_ARGUMENT;
      }
      break;
    }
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
