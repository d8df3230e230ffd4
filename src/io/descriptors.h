// descriptors.h: owned descriptors, opens for reading, the write lock, whole
// reads, and the library's diagnostics. Every failure writes one line to
// the caller's Diagnostics in the form perror() prints: "<message with the
// path>: <error text>\n".
#ifndef SYNODICT_IO_DESCRIPTORS_H_
#define SYNODICT_IO_DESCRIPTORS_H_

#include <array>
#include <cstddef>
#include <vector>

#include "io/diagnostics.h"

namespace synodict {

inline constexpr int FILE_ERR_OPEN = 6;
inline constexpr int FILE_ERR_LOCK = 13;
inline constexpr int FILE_ERR_READ = 7;
inline constexpr int FILE_TOO_LARGE = 8;

// Messages are formed here before they are written; a longer path is cut.
inline constexpr std::size_t MESSAGE_BUFFER_BYTES = 500;

// Owns one descriptor and closes it on every path.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { reset(); }

  int get() const { return fd; }
  explicit operator bool() const { return fd >= 0; }
  int release();
  void reset(int replacement = -1);

 private:
  int fd = -1;
};

// Writes `format` (one %s, given the path) as a perror-style line, with the
// text of the current errno, which it leaves as it was.
void reportFileError(const Diagnostics& diagnostics, const char* format, const char* path);

// The same line with `reason` in place of an errno's text, for faults that
// have no errno of their own.
void reportFileFault(const Diagnostics& diagnostics, const char* format, const char* path,
                     const char* reason);

// Opens for reading only. A directory is refused with EISDIR. With
// `nonBlocking`, a FIFO opens at once instead of waiting for a writer. With
// `missing`, an open that fails because nothing is at the path (ENOENT,
// ENOTDIR) is no error to report: *missing is set and no line is written.
// The open's own errno decides, so a file that appears or goes in between
// cannot turn one answer into the other.
int openForRead(const Diagnostics& diagnostics, UniqueFd& fd, const char* path,
                bool nonBlocking = false, bool* missing = nullptr);

// One non-blocking attempt at an exclusive lock over the whole file, held
// by the open file description until it is closed. Returns 0, or
// FILE_ERR_LOCK with its diagnostic line naming `path`.
int lockForWrite(const Diagnostics& diagnostics, int fd, const char* path);

// Bytes at which a read may stop early: true for a byte that no source can
// hold, so that the scan of what was read meets the fault the whole file
// would give.
using StopBytes = std::array<bool, 256>;

// Reads the file to its end, whatever length it reports, and appends one
// NUL. With `stop`, the bytes past the length the file reports (all of a
// pipe's or a device's) end just after the first one it flags, which is
// kept: a source that never ends stops there. The buffer never grows past `limit` bytes and the
// NUL: a file that holds more returns FILE_TOO_LARGE with its first `limit` bytes read. Returns 0,
// FILE_TOO_LARGE or FILE_ERR_READ (with its diagnostic line). Throws std::bad_alloc.
int readWholeFile(const Diagnostics& diagnostics, int fd, const char* path,
                  std::vector<unsigned char>& text, std::size_t limit,
                  const StopBytes* stop = nullptr);

}  // namespace synodict

#endif  // SYNODICT_IO_DESCRIPTORS_H_
