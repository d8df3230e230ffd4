// descriptors.cc: descriptors, opens for reading, the lock, whole reads and
// diagnostics.
#include "io/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace synodict {
namespace {

void writeLine(const Diagnostics& diagnostics, const char* format, const char* path,
               const char* reason) {
  char message[MESSAGE_BUFFER_BYTES];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  std::snprintf(message, sizeof message, format, path);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  char line[MESSAGE_BUFFER_BYTES + 256 + 4];
  const int n = std::snprintf(line, sizeof line, "%s: %s\n", message, reason);
  if (n > 0) diagnostics.write(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

// Where in p[0, n) the first byte `stop` flags lies, or n.
std::size_t firstStop(const unsigned char* p, std::size_t n, const StopBytes* stop) {
  if (stop == nullptr) return n;
  for (std::size_t i = 0; i < n; ++i) {
    if ((*stop)[p[i]]) return i;
  }
  return n;
}

}  // namespace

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

void reportFileError(const Diagnostics& diagnostics, const char* format, const char* path) {
  const int error = errno;
  char text[256];
  // The GNU strerror_r may return a static string instead of filling text.
  writeLine(diagnostics, format, path, strerror_r(error, text, sizeof text));
  errno = error;
}

void reportFileFault(const Diagnostics& diagnostics, const char* format, const char* path,
                     const char* reason) {
  const int error = errno;
  writeLine(diagnostics, format, path, reason);
  errno = error;
}

int openForRead(const Diagnostics& diagnostics, UniqueFd& fd, const char* path, bool nonBlocking,
                bool* missing) {
  if (missing != nullptr) *missing = false;
  fd.reset(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | (nonBlocking ? O_NONBLOCK : 0)));
  if (!fd) {
    if (missing != nullptr && (errno == ENOENT || errno == ENOTDIR)) {
      *missing = true;
      return FILE_ERR_OPEN;
    }
    reportFileError(diagnostics, "Open %s for read error", path);
    return FILE_ERR_OPEN;
  }
  struct stat st;
  const bool statted = ::fstat(fd.get(), &st) == 0;
  if (!statted || S_ISDIR(st.st_mode)) {
    const int error = statted ? EISDIR : errno;
    fd.reset();
    errno = error;
    reportFileError(diagnostics, "Open %s for read error", path);
    return FILE_ERR_OPEN;
  }
  return 0;
}

int lockForWrite(const Diagnostics& diagnostics, int fd, const char* path) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however far it grows
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    reportFileError(diagnostics, "lock %s for write error", path);
    return FILE_ERR_LOCK;
  }
  return 0;
}

int readWholeFile(const Diagnostics& diagnostics, int fd, const char* path,
                  std::vector<unsigned char>& text, std::size_t limit, const StopBytes* stop) {
  struct stat st;
  std::size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = std::min(static_cast<std::size_t>(st.st_size), limit);
  }
  // Room for the expected bytes and the NUL; pipes and files that grow
  // while they are read get more as they need it, up to the limit.
  text.reserve(expected + 1);
  text.resize(expected + 1);
  std::size_t used = 0;
  const auto finish = [&](std::size_t length, int result) {
    text.resize(length + 1);
    text[length] = '\0';
    return result;
  };
  for (;;) {
    unsigned char probe[4096];
    const bool full = used + 1 == text.size();
    // Full: probe for more before growing, so a file of the expected length
    // costs no extra memory.
    unsigned char* const into = full ? probe : text.data() + used;
    const std::size_t room = full ? sizeof probe : text.size() - 1 - used;
    const ssize_t n = ::read(fd, into, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) return finish(used, 0);
    const std::size_t got = static_cast<std::size_t>(n);
    // Bytes within the length the file reported are not looked at: that
    // length bounds them already, and the scan finds their faults anyway.
    const std::size_t unchecked = used < expected ? std::min(got, expected - used) : 0;
    const std::size_t stopAt = unchecked + firstStop(into + unchecked, got - unchecked, stop);
    const std::size_t keep = stopAt < got ? stopAt + 1 : got;
    if (full) {
      if (keep > limit - used) {
        // Whatever the rest holds, the text is longer than any dictionary
        // could take; keep what fits for the caller's scan.
        const std::size_t fits = limit - used;
        text.reserve(limit + 1);
        text.resize(limit + 1);
        std::memcpy(text.data() + used, probe, fits);
        return finish(limit, FILE_TOO_LARGE);
      }
      // Grow toward the limit, never past it: reserve takes exactly what
      // it is asked for, where resize alone may take twice the size.
      const std::size_t grown = std::min(std::max(text.size() * 2, used + 1 + keep), limit + 1);
      text.reserve(grown);
      text.resize(grown);
      std::memcpy(text.data() + used, probe, keep);
    }
    used += keep;
    if (keep < got) return finish(used, 0);
  }
  reportFileError(diagnostics, "Read %s error", path);
  return FILE_ERR_READ;
}

}  // namespace synodict
