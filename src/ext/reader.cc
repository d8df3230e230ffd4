// reader.cc: the reader handle: openSynoDictAPI and the calls on a handle.
//
// A file with a stored answer index is mapped, read-only and shared, under
// a read lock that our own in-place rewrites respect: its hash is checked
// once, and every lookup reads the index in place, so that every process
// shares one copy of the file in the page cache. Any other file (or any
// file under SYNODICT_OPEN_COPY, or when the lock is refused) is read
// whole with pread, so that whoever truncates or rewrites it cannot fault
// the host; after the structural walk its answers are read from its own
// index or worked out once (AnswerTable), which leaves a lookup a hash, a
// probe and one copy. The descriptor stays open so that the inode
// isStaleSynoDictAPI compares cannot be reused meanwhile.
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
#include <vector>

#include "dict/format.h"
#include "dict/walk.h"
#include "ext/dictionary_file.h"
#include "ext/fold.h"
#include "ext/sized_struct.h"
#include "io/descriptors.h"
#include "io/diagnostics.h"
#include "io/mapping.h"
#include "lookup/answer_index.h"
#include "lookup/answer_modes.h"
#include "lookup/answer_table.h"
#include "lookup/huge_block.h"
#include "lookup/lookup.h"
#include "synodict_ext.h"

namespace synodict {

// The fields of a stat that a rewrite of the file changes: the file itself
// (device and inode), its size, and its modification and change times to
// the nanosecond the file system keeps.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity of(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  bool operator==(const FileIdentity& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
  }
};

}  // namespace synodict

struct SynoDict {
  synodict::UniqueFd fd;
  std::string path;
  // What the descriptor's fstat said before the content was read: a path
  // whose stat differs in any of these no longer names what was read.
  synodict::FileIdentity identity;
  std::string encoding;
  // The words were folded at build: every query is folded the same way.
  bool folds = false;
  // The answer modes it was opened with (SYNODICT_OPEN_*): none, and the
  // answers lie in `answers`; some, and in `modeAnswers`.
  std::uint32_t modes = 0;
  synodict::AnswerTable answers;
  synodict::ModeAnswerTable modeAnswers;
  // Set when the answers would not fit the memory bound: lookups then
  // search this copy of the file's content instead.
  synodict::HugeBlock content;
  std::size_t contentBytes = 0;
  // A file with a stored answer index: its mapping, or its copy, which
  // `index` reads; `indexed` and `indexedBytes` are the content its lines
  // are read from.
  synodict::MappedFile mapping;
  synodict::HugeBlock copy;
  synodict::StoredIndex index;
  const unsigned char* indexed = nullptr;
  std::size_t indexedBytes = 0;
};

namespace synodict {
namespace {

// More than a handle's fields take besides its table or copy of the file:
// the handle itself and its path, at most PATH_MAX bytes.
constexpr std::size_t HANDLE_FIELD_BYTES = 64 * 1024;
static_assert(sizeof(SynoDict) + 4096 + 256 < HANDLE_FIELD_BYTES);

// The first version of SynoDictOpenOptions: nothing smaller holds its
// fields. Past the fields this library knows, a larger struct holds zeros.
constexpr std::uint32_t FIRST_OPEN_OPTIONS_BYTES = sizeof(SynoDictOpenOptions);
constexpr std::uint32_t KNOWN_OPEN_FLAGS = KNOWN_MODES | SYNODICT_OPEN_COPY;
static_assert(MODE_EVERY_LINE == SYNODICT_OPEN_EVERY_LINE && MODE_UNIQUE == SYNODICT_OPEN_UNIQUE &&
              MODE_GROUPS == SYNODICT_OPEN_GROUPS);

// The caller's options, or the defaults for NULL; false when they break
// the rules of the struct.
bool readOpenOptions(const SynoDictOpenOptions* options, SynoDictOpenOptions& o) {
  if (options == nullptr) return true;
  if (!sizedWithZeroTail(options, options->size, FIRST_OPEN_OPTIONS_BYTES, sizeof o)) return false;
  std::memcpy(&o, options, sizeof o);
  return (o.flags & ~KNOWN_OPEN_FLAGS) == 0 && o.reserved == 0;
}

// One diagnostic line in the form perror prints, written whole.
void reportLine(const Diagnostics& diagnostics, const char* what, const char* path,
                const char* detail) {
  char line[MESSAGE_BUFFER_BYTES + 256];
  const int n = std::snprintf(line, sizeof line, what, path, detail);
  if (n > 0) diagnostics.write(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

// The diagnostic line of a refused open, as perror prints it.
void reportRefusal(const Diagnostics& diagnostics, Status status, const char* dictPath,
                   const LoadFault& fault) {
  if (status == DICT_ERR_DAMAGED) {
    char detail[256];
    std::snprintf(detail, sizeof detail, "damaged at offset %" PRIu64 ": %s", fault.offset,
                  fault.what.c_str());
    reportLine(diagnostics, "Check %.500s error: %s\n", dictPath, detail);
  } else if (fault.systemError != 0) {
    errno = fault.systemError;
    reportFileError(diagnostics, fault.step, dictPath);
  } else {
    reportLine(diagnostics, "Open %.500s for read error: %s\n", dictPath, fault.what.c_str());
  }
}

// Maps the file at `file.fd` when it has a stored answer index this
// library reads and the read lock is to be had: DICT_OK with the handle
// answering from the mapping, DICT_ERR_DAMAGED with `fault` for a mapped
// file that fails its hash or whose index does not read, or DICT_OK with
// nothing mapped (no index, no lock, no mapping) for the caller to copy it.
Status mapIndexed(LoadedDictionary& file, SynoDict& dict, LoadFault& fault) {
  const int fd = file.fd.get();
  if (!lockForRead(fd)) return DICT_OK;
  // The size that counts is the one under the lock: no build of ours
  // shrinks the file from here on.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES) {
    unlock(fd);
    return DICT_OK;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  Trailer trailer;
  bool present = false;
  if (readTrailerOf(fd, size, trailer, present, fault) != DICT_OK || !present ||
      trailer.indexVersion != ANSWER_INDEX_VERSION || !dict.mapping.map(fd, size)) {
    // The copy reads (and refuses) it as every other file.
    fault = LoadFault{};
    unlock(fd);
    return DICT_OK;
  }
  file.opened = st;
  const unsigned char* const data = dict.mapping.data();
  // Read again from the mapping, which is what the hash covers.
  if (!readTrailer(data, size, trailer, nullptr) || trailer.indexVersion != ANSWER_INDEX_VERSION) {
    fault.offset = size >= TRAILER_BYTES ? size - TRAILER_BYTES : 0;
    fault.what = "trailer of an unknown version or form";
    return DICT_ERR_DAMAGED;
  }
  const Status checked = checkIndexed(data, size, trailer, dict.index, fault);
  if (checked != DICT_OK) return checked;
  const auto content = static_cast<std::size_t>(trailer.indexOffset);
  dict.indexed = data;
  dict.indexedBytes = content;
  dict.encoding = trailer.encodingName;
  dict.folds = trailer.folded;
  return DICT_OK;
}

Status openDictionary(const char* dictPath, std::uint32_t flags, std::unique_ptr<SynoDict>& dict,
                      const Diagnostics& diagnostics) {
  const std::uint32_t modes = flags & KNOWN_MODES;
  dict.reset(new SynoDict);
  dict->path = dictPath;
  dict->modes = modes;
  LoadedDictionary file;
  LoadFault fault;
  Status loaded = openDictionaryFile(dictPath, file.fd, file.opened, fault);
  if (loaded == DICT_OK && (flags & SYNODICT_OPEN_COPY) == 0) {
    loaded = mapIndexed(file, *dict, fault);
    if (loaded == DICT_OK && dict->index.present()) {
      dict->fd = std::move(file.fd);
      dict->identity = FileIdentity::of(file.opened);
      return DICT_OK;
    }
  }
  if (loaded == DICT_OK) loaded = readOpenedDictionary(file, fault);
  if (loaded != DICT_OK) {
    reportRefusal(diagnostics, loaded, dictPath, fault);
    return loaded;
  }
  dict->fd = std::move(file.fd);
  // Taken before the read: a rewrite that lands during it changes the
  // times after this record, and so shows as stale later.
  dict->identity = FileIdentity::of(file.opened);
  const WalkResult& verified = file.walk;
  if (verified.hasTrailer) dict->encoding = verified.trailer.encodingName;
  dict->folds = verified.hasTrailer && verified.trailer.folded;
  if (verified.hasTrailer && verified.trailer.indexVersion == ANSWER_INDEX_VERSION) {
    // Its own index, read from the copy.
    if (!dict->index.open(file.data.data(), verified.contentBytes, verified.trailer.indexOffset,
                          verified.trailer.indexLength, fault.what)) {
      fault.offset = verified.trailer.indexOffset;
      reportRefusal(diagnostics, DICT_ERR_DAMAGED, dictPath, fault);
      return DICT_ERR_DAMAGED;
    }
    dict->copy = std::move(file.data);
    dict->indexed = dict->copy.data();
    dict->indexedBytes = verified.contentBytes;
    return DICT_OK;
  }
  // The trailer is no part of what a lookup reads.
  // The handle's own fields (the prefix bitmap, the path) take part of
  // its bound.
  const std::size_t budget = handleBytesBound(file.size) - HANDLE_FIELD_BYTES;
  const bool held = modes == 0 ? dict->answers.build(file.data, verified.contentBytes,
                                                     verified.firstLine, verified.postings, budget)
                               : dict->modeAnswers.build(file.data.data(), verified.contentBytes,
                                                         verified.firstLine, modes, budget);
  if (!held) {
    dict->content = std::move(file.data);
    dict->contentBytes = verified.contentBytes;
  }
  return DICT_OK;
}

// The default answer of a word of 1 to MAX_WORD_BYTES bytes from the
// handle's stored index or its table.
bool mayHoldDefault(const SynoDict* dict, std::uint16_t prefix) {
  return dict->index.present() ? dict->index.mayHold(prefix) : dict->answers.mayHold(prefix);
}
bool findDefault(const SynoDict* dict, const char* word, std::size_t length,
                 AnswerTable::Answer& answer) {
  return dict->index.present() ? dict->index.find(word, length, answer)
                               : dict->answers.find(word, length, answer);
}
bool findDefaultWithPrefix(const SynoDict* dict, const char* word, std::size_t length,
                           AnswerTable::Answer& answer) {
  return dict->index.present() ? dict->index.findWithPrefix(word, length, answer)
                               : dict->answers.findWithPrefix(word, length, answer);
}

// Digits of the largest count of a default answer, 65,535.
constexpr std::size_t MAX_COUNT_DIGITS = 5;
// Digits of the largest count of an answer in modes, 4,294,967,295.
constexpr std::size_t MAX_MODE_COUNT_DIGITS = 10;

std::size_t decimal(char* out, std::uint32_t n) {
  char digits[MAX_MODE_COUNT_DIGITS];
  std::size_t k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (std::size_t i = 0; i < k; ++i) out[i] = digits[k - 1 - i];
  return k;
}

AnswerPieces piecesOf(const char* text, std::size_t length) {
  AnswerPieces p;
  p.at[0] = text;
  p.bytes[0] = length;
  return p;
}

AnswerPieces piecesOf(const AnswerTable::Answer& answer) {
  AnswerPieces p = piecesOf(answer.first, answer.firstLength);
  p.at[1] = answer.rest;
  p.bytes[1] = answer.restLength;
  return p;
}

// What an answer that is not held whole in the handle is made in.
struct AnswerScratch {
  std::string text;
  ModeScratch modes;
};

// One answer of a handle: its bytes in two pieces (in the handle, in the
// scratch, or the query's own bytes), its count, and whether a posting of
// the dictionary equals the word.
struct HandleAnswer {
  AnswerPieces pieces{};
  std::uint32_t count = 1;
  bool found = false;
  bool itself = true;  // the pieces are the query, which may lie in `out`
};

// The answer of word[0, length) by the handle's modes: from its table, or
// searched for in its copy of the file. Every call on a handle that answers
// by its modes comes here. Throws std::bad_alloc only for a handle that
// searches its copy of the file.
void answerOf(const SynoDict* dict, const char* word, std::size_t length, AnswerScratch& scratch,
              HandleAnswer& a) {
  a = HandleAnswer{};
  a.pieces = piecesOf(word, length);
  // An empty word, one longer than any word or one that holds a NUL
  // stands in no dictionary: it comes back as it is.
  if (length == 0 || length > MAX_WORD_BYTES || std::memchr(word, '\0', length) != nullptr) return;
  const std::string_view query(word, length);
  std::size_t count = 1;
  if (dict->index.present()) {
    if (dict->modes == 0) {
      AnswerTable::Answer held;
      if (!dict->index.find(word, length, held)) return;
      a.pieces = piecesOf(held);
      a.count = held.count;
      a.found = true;
      a.itself = false;
      if (held.count == 0) {
        // Not stored: made from the word's lines.
        scratch.text.resize(SYNODICT_RESULT_BUFFER_BYTES);
        std::uint16_t count16 = 1;
        dict->index.assemble(word, length, &count16, scratch.text.data());
        scratch.text.resize(std::strlen(scratch.text.c_str()));
        a.pieces = piecesOf(scratch.text.data(), scratch.text.size());
        a.count = count16;
      }
      return;
    }
    // The word's lines, from the index, assembled as the table's answers
    // are when a handle without one opens.
    std::vector<std::uint32_t>& lines = scratch.modes.matches;
    if (!dict->index.linesOf(word, length, lines)) return;
    const SpanReader reader(dict->indexed, dict->indexedBytes);
    assembleInModes(reader, lines.data(), lines.size(), query, dict->modes, scratch.modes,
                    scratch.text, count);
    a.pieces = piecesOf(scratch.text.data(), scratch.text.size());
    a.count = static_cast<std::uint32_t>(count);
    a.found = true;
    a.itself = false;
    return;
  }
  if (dict->content.data() != nullptr) {
    if (dict->modes == 0) {
      scratch.text.resize(SYNODICT_RESULT_BUFFER_BYTES);
      std::uint16_t count16 = 1;
      lookupInMemory(dict->content.data(), dict->contentBytes, word, length, &count16,
                     scratch.text.data());
      scratch.text.resize(std::strlen(scratch.text.c_str()));
      count = count16;
      a.found = postedIn(dict->content.data(), dict->contentBytes, query);
    } else {
      lookupInModes(dict->content.data(), dict->contentBytes, query, dict->modes, scratch.modes,
                    scratch.text, count, a.found);
    }
    a.pieces = piecesOf(scratch.text.data(), scratch.text.size());
    a.count = static_cast<std::uint32_t>(count);
    a.itself = false;
    return;
  }
  if (dict->modes == 0) {
    AnswerTable::Answer held;
    if (dict->answers.find(word, length, held)) {
      a.pieces = piecesOf(held);
      a.count = held.count;
      a.found = true;
      a.itself = false;
    }
    return;
  }
  ModeAnswerTable::Answer held;
  if (dict->modeAnswers.find(query, held)) {
    a.pieces = held.pieces;
    a.count = held.count;
    a.found = true;
    a.itself = false;
  }
}

// answerOf for the query a handle looks up: on a folding dictionary the
// word folded (into `folded`, which the answer may then point into), and
// the word as typed where that answers itself alone, as on every kind of
// handle.
void answerOfQuery(const SynoDict* dict, const char* word, std::size_t length,
                   AnswerScratch& scratch, HandleAnswer& a, char (&folded)[FOLDED_QUERY_BYTES]) {
  std::size_t foldedLength = 0;
  if (!dict->folds || std::memchr(word, '\0', length) != nullptr ||
      !foldQuery(word, length, folded, &foldedLength)) {
    answerOf(dict, word, length, scratch, a);
    return;
  }
  answerOf(dict, folded, foldedLength, scratch, a);
  if (a.itself) {
    a.pieces = piecesOf(word, length);
    return;
  }
  if (a.count == 1 && a.pieces.length() == foldedLength) {
    char alone[FOLDED_QUERY_BYTES];
    a.pieces.copyTo(alone);
    if (std::memcmp(alone, folded, foldedLength) == 0) {
      const bool found = a.found;
      a = HandleAnswer{};
      a.pieces = piecesOf(word, length);
      a.found = found;
    }
  }
}

// Writes the answer's bytes and a NUL to `out`, which the query may lie
// in.
void writeAnswer(const HandleAnswer& a, char* out) {
  if (a.itself) {
    std::memmove(out, a.pieces.at[0], a.pieces.bytes[0]);
  } else {
    a.pieces.copyTo(out);
  }
  out[a.pieces.length()] = '\0';
}

}  // namespace
}  // namespace synodict

extern "C" SYNODICT_EXPORT std::uint16_t openWithOptionsSynoDictAPI(
    const char* dictPath, const SynoDictOpenOptions* options, SynoDict** dict) noexcept {
  if (dict == nullptr) return DICT_ERR_INVALID_ARGUMENT;
  *dict = nullptr;
  SynoDictOpenOptions o{};
  if (dictPath == nullptr || !synodict::readOpenOptions(options, o)) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  const synodict::Diagnostics diagnostics(o.message, o.messageCapacity);
  try {
    std::unique_ptr<SynoDict> opened;
    const std::uint16_t status = synodict::openDictionary(dictPath, o.flags, opened, diagnostics);
    if (status == DICT_OK) *dict = opened.release();
    return status;
  } catch (...) {
    return DICT_ERR_NO_MEMORY;
  }
}

extern "C" SYNODICT_EXPORT std::uint16_t openSynoDictAPI(const char* dictPath,
                                                         SynoDict** dict) noexcept {
  return openWithOptionsSynoDictAPI(dictPath, nullptr, dict);
}

namespace synodict {
namespace {

// lookupOpenSynoDictAPI for the word as it is.
void lookupAsTyped(const SynoDict* dict, const char* word, std::uint16_t* count, char* result) {
  if (dict->content.data() != nullptr) {
    synodict::lookupInMemory(dict->content.data(), dict->contentBytes, word, std::strlen(word),
                             count, result);
    return;
  }
  // Most absent words are told by their first two bytes, before their
  // length is known (a one-byte word's NUL is its second).
  *count = 1;
  if (word[0] == '\0' || !synodict::mayHoldDefault(dict, synodict::prefixOfWord(word))) {
    if (result != word) std::memmove(result, word, std::strlen(word) + 1);
    return;
  }
  const std::size_t length = std::strlen(word);
  synodict::AnswerTable::Answer answer;
  if (length <= MAX_WORD_BYTES && synodict::findDefaultWithPrefix(dict, word, length, answer)) {
    if (answer.count == 0) {
      dict->index.assemble(word, length, count, result);
      return;
    }
    // The answer lies in the handle, never in the caller's buffers.
    answer.copyTo(result);
    result[answer.length()] = '\0';
    *count = answer.count;
  } else if (result != word) {
    std::memmove(result, word, length + 1);
  }
}

// Whether an answer of `count` entries is the query itself alone: the
// answer of a word that matched nothing, and of a word on a line of its
// own. A folding handle gives such a word back as typed, so that both
// read the same on every kind of handle.
bool answersItselfAlone(const char* answer, std::size_t answerLength, std::uint16_t count,
                        const char* query, std::size_t queryLength) {
  return count == 1 && answerLength == queryLength && std::memcmp(answer, query, queryLength) == 0;
}

// answersItselfAlone for an answer of the table.
bool isFoldedWordAlone(const AnswerTable::Answer& answer, const char* folded,
                       std::size_t foldedLength) {
  if (answer.count != 1 || answer.length() != foldedLength) return false;
  return (answer.firstLength == 0 || std::memcmp(answer.first, folded, answer.firstLength) == 0) &&
         (answer.restLength == 0 ||
          std::memcmp(answer.rest, folded + answer.firstLength, answer.restLength) == 0);
}

}  // namespace
}  // namespace synodict

extern "C" SYNODICT_EXPORT std::uint16_t lookupOpenSynoDictAPI(const SynoDict* dict,
                                                               const char* word,
                                                               std::uint16_t* count,
                                                               char* result) noexcept {
  if (dict == nullptr || word == nullptr || count == nullptr || result == nullptr) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  if (dict->modes != 0) {
    try {
      synodict::AnswerScratch scratch;
      synodict::HandleAnswer a;
      char folded[synodict::FOLDED_QUERY_BYTES];
      synodict::answerOfQuery(dict, word, std::strlen(word), scratch, a, folded);
      if (a.count > 0xFFFF || (!a.itself && a.pieces.length() > MAX_RESULT_BYTES)) {
        return DICT_ERR_INVALID_ARGUMENT;
      }
      synodict::writeAnswer(a, result);
      *count = static_cast<std::uint16_t>(a.count);
      return DICT_OK;
    } catch (...) {
      return DICT_ERR_NO_MEMORY;
    }
  }
  if (!dict->folds) {
    synodict::lookupAsTyped(dict, word, count, result);
    return DICT_OK;
  }
  char folded[synodict::FOLDED_QUERY_BYTES];
  std::size_t foldedLength = 0;
  std::size_t length = 0;
  const synodict::AsciiFold ascii = synodict::foldAsciiQuery(word, folded, &length);
  foldedLength = length;
  if (ascii != synodict::AsciiFold::NOT_ASCII ||
      synodict::foldQuery(word, length, folded, &foldedLength)) {
    // A query that folding leaves as it is is read where the caller has
    // it, not from the bytes just written.
    const char* const query = ascii == synodict::AsciiFold::UNCHANGED ? word : folded;
    if (dict->content.data() == nullptr) {
      // The table's answer is looked at before anything is written, so
      // that the typed word stays where the caller has it.
      synodict::AnswerTable::Answer answer;
      const bool held = synodict::mayHoldDefault(dict, synodict::prefixOfWord(query)) &&
                        synodict::findDefaultWithPrefix(dict, query, foldedLength, answer);
      if (held && answer.count == 0) {
        // Made from the lines into `result`, which may hold the typed word.
        char typed[synodict::MAX_FOLDED_QUERY_BYTES + 1];
        std::memcpy(typed, word, length + 1);
        char key[MAX_WORD_BYTES + 1];
        std::memcpy(key, query, foldedLength);
        key[foldedLength] = '\0';
        dict->index.assemble(key, foldedLength, count, result);
        if (synodict::answersItselfAlone(result, std::strlen(result), *count, key, foldedLength)) {
          std::memcpy(result, typed, length + 1);
          *count = 1;
        }
        return DICT_OK;
      }
      if (held && !synodict::isFoldedWordAlone(answer, query, foldedLength)) {
        answer.copyTo(result);
        result[answer.length()] = '\0';
        *count = answer.count;
        return DICT_OK;
      }
    } else {
      // `result` may be the buffer `word` is in: the typed word is kept
      // apart until the answer is known.
      char typed[synodict::MAX_FOLDED_QUERY_BYTES + 1];
      std::memcpy(typed, word, length + 1);
      synodict::lookupAsTyped(dict, folded, count, result);
      if (!synodict::answersItselfAlone(result, std::strlen(result), *count, folded,
                                        foldedLength)) {
        return DICT_OK;
      }
      std::memcpy(result, typed, length + 1);
      *count = 1;
      return DICT_OK;
    }
  }
  if (result != word) std::memmove(result, word, length + 1);
  *count = 1;
  return DICT_OK;
}

extern "C" SYNODICT_EXPORT std::uint16_t lookupIntoSynoDictAPI(
    const SynoDict* dict, const char* word, char* out, std::size_t capacity, std::uint32_t* count,
    std::size_t* needed, int* found) noexcept {
  if (dict == nullptr || word == nullptr || count == nullptr || needed == nullptr ||
      found == nullptr || (out == nullptr && capacity > 0)) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  try {
    synodict::AnswerScratch scratch;
    synodict::HandleAnswer a;
    char folded[synodict::FOLDED_QUERY_BYTES];
    synodict::answerOfQuery(dict, word, std::strlen(word), scratch, a, folded);
    *count = a.count;
    *needed = a.pieces.length() + 1;
    *found = a.found ? 1 : 0;
    if (capacity < *needed) return DICT_ERR_INVALID_ARGUMENT;
    synodict::writeAnswer(a, out);
    return DICT_OK;
  } catch (...) {
    return DICT_ERR_NO_MEMORY;
  }
}

namespace synodict {
namespace {

// Writes the line "count TAB answer LF" at `p` when it fits in `room`
// bytes; returns its length, 0 when it does not fit. `inPlace`: the answer
// is one piece already in `p`, after room for the count.
std::size_t writeLine(char* p, std::size_t room, const AnswerPieces& answer, std::uint32_t count,
                      bool inPlace = false) {
  char digits[MAX_MODE_COUNT_DIGITS];
  const std::size_t digitCount = decimal(digits, count);
  const std::size_t line = digitCount + 1 + answer.length() + 1;
  if (line > room) return 0;
  if (inPlace) {
    std::memmove(p + digitCount + 1, answer.at[0], answer.bytes[0]);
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
  return writeLine(p, room, piecesOf(text, std::strlen(text)), count);
}

// The line of a word whose answer the index does not store, made from its
// lines here first.
[[gnu::noinline]] std::size_t assembledLine(const SynoDict* dict, const char* word,
                                            std::size_t length, char* p, std::size_t room) {
  char text[SYNODICT_RESULT_BUFFER_BYTES];
  std::uint16_t count = 0;
  dict->index.assemble(word, length, &count, text);
  return writeLine(p, room, piecesOf(text, std::strlen(text)), count);
}

// The answer line of word[0, length) at `p`, in at most `room` bytes: its
// length, 0 when it does not fit. Both kinds of handle give the same line.
std::size_t answerLineAsTyped(const SynoDict* dict, const char* word, std::size_t length, char* p,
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
    return writeLine(p, room, piecesOf(text, std::strlen(text)), count, true);
  }
  AnswerTable::Answer answer{word, length, nullptr, 0, 1};
  if (searchable && findDefault(dict, word, length, answer) && answer.count == 0) {
    return assembledLine(dict, word, length, p, room);
  }
  return writeLine(p, room, piecesOf(answer), answer.count);
}

// answerLineAsTyped for the query a handle looks up: on a folding
// dictionary the word folded, and the word as typed where that answers
// itself alone.
std::size_t answerLine(const SynoDict* dict, const char* word, std::size_t length, char* p,
                       std::size_t room, AnswerScratch& scratch) {
  if (dict->modes != 0) {
    HandleAnswer a;
    char folded[FOLDED_QUERY_BYTES];
    answerOfQuery(dict, word, length, scratch, a, folded);
    return writeLine(p, room, a.pieces, a.count);
  }
  if (!dict->folds) return answerLineAsTyped(dict, word, length, p, room);
  char folded[MAX_WORD_BYTES + 1];
  std::size_t foldedLength = 0;
  const bool searchable = std::memchr(word, '\0', length) == nullptr;
  if (searchable && foldQuery(word, length, folded, &foldedLength)) {
    const std::size_t line = answerLineAsTyped(dict, folded, foldedLength, p, room);
    // "1", TAB, the answer, LF.
    if (line == 0 || line != foldedLength + 3 || p[0] != '1' ||
        !answersItselfAlone(p + 2, foldedLength, 1, folded, foldedLength)) {
      return line;
    }
  }
  return writeLine(p, room, piecesOf(word, length), 1);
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
  synodict::AnswerScratch scratch;
  while (in < wordsLength) {
    const char* word = words + in;
    const void* lf = std::memchr(word, '\n', wordsLength - in);
    const std::size_t taken =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - word) + 1
                      : wordsLength - in;
    std::size_t length = lf != nullptr ? taken - 1 : taken;
    if (length > 0 && word[length - 1] == '\r') --length;
    std::size_t line = 0;
    try {
      line = synodict::answerLine(dict, word, length, out + used, outCapacity - used, scratch);
    } catch (...) {
      if (done == 0) {
        *consumed = 0;
        *written = 0;
        *answered = 0;
        return DICT_ERR_NO_MEMORY;
      }
      break;
    }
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
  struct stat now;
  if (::stat(dict->path.c_str(), &now) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      return DICT_ERR_FILE;
    }
    *stale = 1;
    return DICT_OK;
  }
  *stale = synodict::FileIdentity::of(now) == dict->identity ? 0 : 1;
  return DICT_OK;
}

extern "C" SYNODICT_EXPORT const char* encodingSynoDictAPI(const SynoDict* dict) noexcept {
  return dict == nullptr ? "" : dict->encoding.c_str();
}

extern "C" SYNODICT_EXPORT void closeSynoDictAPI(SynoDict* dict) noexcept { delete dict; }

extern "C" SYNODICT_EXPORT std::uint16_t foldSynoDictAPI(const char* word, char* out,
                                                         std::size_t capacity,
                                                         std::size_t* length) noexcept {
  if (word == nullptr || out == nullptr || length == nullptr || capacity == 0) {
    return DICT_ERR_INVALID_ARGUMENT;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(word);
  const std::size_t n = std::strlen(word);
  // Most words fold on the stack; a long one takes its room from the heap.
  const synodict::FoldedWord f =
      synodict::foldWord(bytes, n, reinterpret_cast<unsigned char*>(out), capacity - 1);
  if (!f.wellFormed) return DICT_ERR_INVALID_ARGUMENT;
  if (f.bytes <= capacity - 1) {
    out[f.bytes] = '\0';
    *length = f.bytes;
    return DICT_OK;
  }
  try {
    std::string whole;
    if (!synodict::foldWhole(bytes, n, whole)) return DICT_ERR_INVALID_ARGUMENT;
    *length = whole.size();
    if (whole.size() > capacity - 1) return DICT_ERR_INVALID_ARGUMENT;
    std::memcpy(out, whole.data(), whole.size() + 1);
    return DICT_OK;
  } catch (...) {
    return DICT_ERR_NO_MEMORY;
  }
}
