// dictionary_file.cc: loadDictionary.
#include "ext/dictionary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "dict/rebuild_check.h"
#include "ext/encoding_check.h"
#include "ext/fold.h"

namespace synodict {
namespace {

constexpr const char* OPEN_STEP = "Open %s for read error";
constexpr const char* READ_STEP = "Read %s error";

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

Status systemFault(LoadFault& fault, const char* step, int error) {
  fault.step = step;
  fault.systemError = error;
  char text[256];
  // The GNU strerror_r may return a static string instead of filling text.
  fault.what = strerror_r(error, text, sizeof text);
  return DICT_ERR_FILE;
}

}  // namespace

Status openDictionaryFile(const char* path, UniqueFd& fd, struct stat& st, LoadFault& fault) {
  // Not blocking: a FIFO at the path must not hold the host until a writer
  // comes; it is refused below like every file that is not regular.
  fd.reset(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return systemFault(fault, OPEN_STEP, errno);
  if (::fstat(fd.get(), &st) != 0) return systemFault(fault, OPEN_STEP, errno);
  if (S_ISDIR(st.st_mode)) return systemFault(fault, OPEN_STEP, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    fault.step = OPEN_STEP;
    fault.what = "not a regular file";
    return DICT_ERR_FILE;
  }
  if (static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES) {
    fault.what = "file larger than 4 GiB";
    return DICT_ERR_DAMAGED;
  }
  return DICT_OK;
}

Status readOpenedDictionary(LoadedDictionary& out, LoadFault& fault) {
  out.fileBytes = static_cast<std::uint64_t>(out.opened.st_size);
  const auto size = static_cast<std::size_t>(out.opened.st_size);
  // Walked, and read at random while a handle works out its answers.
  out.data = HugeBlock(size + 1);
  if (!readFile(out.fd.get(), out.data.data(), size, out.size)) {
    return systemFault(fault, READ_STEP, errno);
  }
  out.walk = checkAsOpened(out.data.data(), out.size);
  if (!out.walk.ok) {
    fault.offset = out.walk.faultOffset;
    fault.what = out.walk.fault;
    return DICT_ERR_DAMAGED;
  }
  return DICT_OK;
}

Status loadDictionary(const char* path, LoadedDictionary& out, LoadFault& fault) {
  const Status opened = openDictionaryFile(path, out.fd, out.opened, fault);
  if (opened != DICT_OK) {
    if (opened == DICT_ERR_DAMAGED) out.fileBytes = static_cast<std::uint64_t>(out.opened.st_size);
    return opened;
  }
  return readOpenedDictionary(out, fault);
}

Status readTrailerOf(int fd, std::uint64_t size, Trailer& trailer, bool& present,
                     LoadFault& fault) {
  present = false;
  unsigned char tail[TRAILER_V2_BYTES] = {};
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof tail));
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd, tail + got, want - got, static_cast<off_t>(size - want + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemFault(fault, READ_STEP, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (!endsInTrailerMagic(tail, got)) return DICT_OK;
  if (got != want || !readTrailerTail(tail, got, size, trailer)) {
    fault.offset = size >= TRAILER_BYTES ? size - TRAILER_BYTES : 0;
    fault.what = "trailer of an unknown version or form";
    return DICT_ERR_DAMAGED;
  }
  present = true;
  return DICT_OK;
}

Status checkIndexed(const unsigned char* data, std::size_t size, const Trailer& trailer,
                    StoredIndex& index, LoadFault& fault) {
  if (!trailerHashMatches(data, size - trailer.size(), trailer)) {
    // The walk's fault first, as a file read whole gets it.
    const WalkResult walk = checkAsOpened(data, size);
    fault.offset = walk.faultOffset;
    fault.what = walk.fault;
    return DICT_ERR_DAMAGED;
  }
  if (!index.open(data, static_cast<std::size_t>(trailer.indexOffset), trailer.indexOffset,
                  trailer.indexLength, fault.what)) {
    fault.offset = trailer.indexOffset;
    return DICT_ERR_DAMAGED;
  }
  return DICT_OK;
}

Status checkWhole(const LoadedDictionary& file, CheckResult& verdict) {
  // The recorded encoding's characters, as the build that wrote the file
  // checked them; a name iconv does not know checks nothing here.
  std::unique_ptr<IconvEncodingCheck> encoding;
  const Trailer& trailer = file.walk.trailer;
  if (file.walk.hasTrailer && isRecordableEncodingName(trailer.encodingName)) {
    IconvEncodingCheck::Opened opened = IconvEncodingCheck::Opened::OK;
    encoding = IconvEncodingCheck::open(trailer.encodingName, trailer.bytes, &opened);
    if (opened == IconvEncodingCheck::Opened::NO_MEMORY) return DICT_ERR_NO_MEMORY;
  }
  const Utf8procFolder folder;
  std::uint8_t tables[3];
  foldingUnicodeVersion(tables);
  const AnswerIndexWriter indexer;
  verdict = checkDictionary(file.data.data(), file.size, encoding.get(), &folder, tables, &indexer);
  return DICT_OK;
}

}  // namespace synodict
