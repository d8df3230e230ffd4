// dictionary_file.cc: loadDictionary.
#include "ext/dictionary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dict/rebuild_check.h"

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

Status loadDictionary(const char* path, LoadedDictionary& out, LoadFault& fault) {
  // Not blocking: a FIFO at the path must not hold the host until a writer
  // comes; it is refused below like every file that is not regular.
  out.fd.reset(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!out.fd) return systemFault(fault, OPEN_STEP, errno);
  struct stat& st = out.opened;
  if (::fstat(out.fd.get(), &st) != 0) return systemFault(fault, OPEN_STEP, errno);
  if (S_ISDIR(st.st_mode)) return systemFault(fault, OPEN_STEP, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    fault.step = OPEN_STEP;
    fault.what = "not a regular file";
    return DICT_ERR_FILE;
  }
  out.fileBytes = static_cast<std::uint64_t>(st.st_size);
  if (out.fileBytes > MAX_FILE_BYTES) {
    fault.what = "file larger than 4 GiB";
    return DICT_ERR_DAMAGED;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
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

}  // namespace synodict
