// dictionary_file.h: a dictionary file read whole into memory and checked
// as the reader's open checks it. The open and checkSynoDictAPI both start
// here, so that a file one refuses the other refuses with the same fault.
#ifndef SYNODICT_EXT_DICTIONARY_FILE_H_
#define SYNODICT_EXT_DICTIONARY_FILE_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dict/format.h"
#include "dict/rebuild_check.h"
#include "dict/trailer.h"
#include "dict/walk.h"
#include "io/descriptors.h"
#include "lookup/answer_index.h"
#include "lookup/huge_block.h"

namespace synodict {

// Why a file was refused, for the caller to word: nothing is written here.
struct LoadFault {
  // Which step failed, for DICT_ERR_FILE: a format with one %s, the path.
  const char* step = "";
  int systemError = 0;       // DICT_ERR_FILE: errno, 0 for a file that is not regular
  std::uint64_t offset = 0;  // DICT_ERR_DAMAGED: where the fault lies
  std::string what;          // the fault, or the error's text
};

struct LoadedDictionary {
  UniqueFd fd;
  HugeBlock data;               // the file's bytes and one more
  std::size_t size = 0;         // bytes read
  std::uint64_t fileBytes = 0;  // the size fstat gave
  struct stat opened {};        // fstat's record, taken before the read
  WalkResult walk;              // checkAsOpened's
};

// Opens `path` (never waiting on a FIFO; anything but a regular file is
// refused), reads it whole with pread and checks it with checkAsOpened.
// Returns DICT_OK, or DICT_ERR_FILE or DICT_ERR_DAMAGED with `fault`; with
// DICT_ERR_DAMAGED `out` holds what was read (nothing of a file larger
// than 4 GiB). Throws std::bad_alloc.
Status loadDictionary(const char* path, LoadedDictionary& out, LoadFault& fault);

// loadDictionary's first step: opens `path` into `fd` and fstats it into
// `st`. DICT_ERR_FILE for anything but a regular file, DICT_ERR_DAMAGED
// for one larger than 4 GiB.
Status openDictionaryFile(const char* path, UniqueFd& fd, struct stat& st, LoadFault& fault);

// loadDictionary's second step, on out.fd with out.opened as its fstat
// gave it: reads the file whole and checks it.
Status readOpenedDictionary(LoadedDictionary& out, LoadFault& fault);

// What the open checks of a file data[0, size) whose well-formed `trailer`
// records a stored answer index of a version this library reads, before
// it answers from the index in place: the hash (a file that fails it gets
// the structural walk's fault where it has one, as a file read whole
// does), then the index's frame, into `index`. The structural walk is not
// run on a file that matches its hash: a lookup checks every offset it
// follows. DICT_OK or DICT_ERR_DAMAGED with `fault`.
Status checkIndexed(const unsigned char* data, std::size_t size, const Trailer& trailer,
                    StoredIndex& index, LoadFault& fault);

// The full check of a file loadDictionary read and passed: every rule of
// the format, then the file built again from its line records under the
// rules its trailer records, the recorded encoding's characters checked
// where iconv knows its name, folded records folded again by this
// library's tables, a stored answer index made again. DICT_OK with
// `verdict`, or DICT_ERR_NO_MEMORY. Throws std::bad_alloc.
Status checkWhole(const LoadedDictionary& file, CheckResult& verdict);

// Reads the trailer of the file of `size` bytes at `fd` alone: DICT_OK
// with `present` false for a file without one, true with `trailer` for a
// well-formed one; DICT_ERR_DAMAGED for a trailer's magic before anything
// else that does not read; DICT_ERR_FILE for a failed read.
Status readTrailerOf(int fd, std::uint64_t size, Trailer& trailer, bool& present, LoadFault& fault);

}  // namespace synodict

#endif  // SYNODICT_EXT_DICTIONARY_FILE_H_
