// fdio.cc: writeAll and readAt.
#include "io/fdio.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace synodict {

// Positioned reads and writes loop over pread and pwrite until the request is met, retrying after
// EINTR. Both leave the descriptor's own file position alone, so calls sharing a descriptor do not
// disturb each other's offsets.
bool writeAll(int fd, const void* data, std::size_t n, std::uint64_t offset) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t done = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) {  // no progress and no error: treat as a full device
      errno = ENOSPC;
      return false;
    }
    p += done;
    n -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
  return true;
}

std::size_t readAt(int fd, void* buffer, std::size_t n, std::uint64_t offset) {
  auto* p = static_cast<unsigned char*>(buffer);
  std::size_t total = 0;
  while (total < n) {
    const ssize_t done = ::pread(fd, p + total, n - total, static_cast<off_t>(offset + total));
    if (done < 0) {
      if (errno == EINTR) continue;
      // The bytes read before the error still count, so a caller must compare the result with n.
      break;
    }
    if (done == 0) break;
    total += static_cast<std::size_t>(done);
  }
  return total;
}

}  // namespace synodict
