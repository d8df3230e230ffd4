// file_helpers.cc: descriptors, file tests, opens, the lock and diagnostics.
#include "io/file_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace synodict {

// Descriptors are owned here, and files are opened, locked, created and read whole, with failures
// turned into FILE_ERR_ codes. The open functions put their descriptor into the caller's UniqueFd
// and leave it empty when they fail. reportFileError takes its reason from errno, so each failure
// path has to keep or restore errno until that call.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int old = fd;
  fd = -1;
  return old;
}

void UniqueFd::reset(int replacement) {
  if (fd >= 0) ::close(fd);
  fd = replacement;
}

void reportFileError(const char* format, const char* path) {
  // Formatting and writing can change errno, so it is saved first and put back at the end for the
  // caller.
  const int error = errno;
  char message[MESSAGE_BUFFER_BYTES];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  std::snprintf(message, sizeof message, format, path);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  char text[256];
  // The GNU strerror_r may return a static string instead of filling text.
  const char* reason = strerror_r(error, text, sizeof text);
  // The 4 extra bytes are the colon and space, the newline and the NUL.
  char line[MESSAGE_BUFFER_BYTES + sizeof text + 4];
  const int n = std::snprintf(line, sizeof line, "%s: %s\n", message, reason);
  // One write keeps lines from concurrent calls whole; a host without
  // stderr simply loses the line.
  if (n > 0) {
    // snprintf returns the length it wanted, not what it stored, so a cut line is written only up
    // to its NUL.
    std::fwrite(line, 1, std::min(static_cast<std::size_t>(n), sizeof line - 1), stderr);
  }
  errno = error;
}

bool fileExists(const char* path) { return ::access(path, F_OK) == 0; }

int openForRead(UniqueFd& fd, const char* path, bool nonBlocking, bool* missing) {
  if (missing != nullptr) *missing = false;
  fd.reset(::open(path, O_RDONLY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)));
  if (!fd) {
    // fileExists calls access, which overwrites errno; the reason open failed must outlive it.
    const int error = errno;
    if (missing != nullptr && !fileExists(path)) {
      *missing = true;
      return FILE_ERR_OPEN;
    }
    errno = error;
    reportFileError("Open %s for read error", path);
    return FILE_ERR_OPEN;
  }
  struct stat st;
  const bool statted = ::fstat(fd.get(), &st) == 0;
  // A read-only open of a directory succeeds, so it has to be refused here by its type.
  if (!statted || S_ISDIR(st.st_mode)) {
    const int error = statted ? EISDIR : errno;
    fd.reset();
    // Set after reset, because close may change errno.
    errno = error;
    reportFileError("Open %s for read error", path);
    return FILE_ERR_OPEN;
  }
  return 0;
}

int openForWriteLocked(UniqueFd& fd, const char* path) {
  fd.reset(::open(path, O_RDWR | O_CLOEXEC));
  if (!fd) {
    reportFileError("Open %s for write error", path);
    return FILE_ERR_OPEN;
  }
  struct stat st;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // A length of 0 locks to the end of the file however far it grows, which is also what a failed
  // fstat falls back to.
  lock.l_len = ::fstat(fd.get(), &st) == 0 ? st.st_size : 0;
  if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
    reportFileError("lock %s for write error", path);
    fd.reset();
    return FILE_ERR_LOCK;
  }
  return 0;
}

int createIfMissing(const char* path) {
  if (fileExists(path)) return 0;
  UniqueFd fd(::open(path, O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!fd) {
    reportFileError("Creat file %s error", path);
    return FILE_ERR_CREATE;
  }
  return 0;
}

int readWholeFile(int fd, const char* path, std::vector<unsigned char>& text) {
  struct stat st;
  std::size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = static_cast<std::size_t>(st.st_size);
  }
  // Room for the expected bytes and the NUL; pipes and files that grow
  // while they are read get more as they need it.
  text.resize(expected + 1);
  std::size_t used = 0;
  for (;;) {
    // One byte stays free for the NUL. A 10-byte file gives 11 bytes of text; after reading 10,
    // used + 1 is 11 and the probe finds the end.
    if (used + 1 == text.size()) {
      // Full: probe for more before growing, so a file of the expected
      // length costs no extra memory.
      unsigned char probe[4096];
      ssize_t n;
      do {
        n = ::read(fd, probe, sizeof probe);
      } while (n < 0 && errno == EINTR);
      if (n < 0) break;
      if (n == 0) {
        text[used] = '\0';
        return 0;
      }
      // Doubling alone may be too little: from an empty text of 1 byte, a probe of 4096 needs
      // 4097, not 2.
      text.resize(std::max(text.size() * 2, used + 1 + static_cast<std::size_t>(n)));
      std::memcpy(text.data() + used, probe, static_cast<std::size_t>(n));
      used += static_cast<std::size_t>(n);
      continue;
    }
    const ssize_t n = ::read(fd, text.data() + used, text.size() - 1 - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      text.resize(used + 1);
      text[used] = '\0';
      return 0;
    }
    used += static_cast<std::size_t>(n);
  }
  reportFileError("Read %s error", path);
  return FILE_ERR_READ;
}

}  // namespace synodict
