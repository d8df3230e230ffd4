// file_helpers.h: the library's only contact with paths, and the only place
// that writes diagnostics. Every failure writes one line to stderr in the
// form perror() prints: "<message with the path>: <error text>\n".
#ifndef SYNODICT_IO_FILE_HELPERS_H_
#define SYNODICT_IO_FILE_HELPERS_H_

#include <cstddef>
#include <vector>

namespace synodict {

inline constexpr int FILE_ERR_CREATE = 5;
inline constexpr int FILE_ERR_OPEN = 6;
inline constexpr int FILE_ERR_LOCK = 13;
inline constexpr int FILE_ERR_READ = 7;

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
// text of the current errno.
void reportFileError(const char* format, const char* path);

bool fileExists(const char* path);

// Opens for reading only. A directory is refused with EISDIR. With
// `nonBlocking`, a FIFO opens at once instead of waiting for a writer. With
// `missing`, a path where nothing exists is no error to report: *missing is
// set and nothing is written to stderr.
int openForRead(UniqueFd& fd, const char* path, bool nonBlocking = false, bool* missing = nullptr);

// Opens an existing file read-write without creating or truncating it, then
// makes one non-blocking attempt at an exclusive lock from offset 0 over the
// file's current length (0, the whole file, for an empty one). The lock is
// held by the open file description and lasts until it is closed.
int openForWriteLocked(UniqueFd& fd, const char* path);

// Creates the file, mode 0600, unless something exists at the path.
int createIfMissing(const char* path);

// Reads the file to its end, whatever length it reports, and appends one
// NUL. Returns 0 or FILE_ERR_READ (with its diagnostic line). Throws
// std::bad_alloc.
int readWholeFile(int fd, const char* path, std::vector<unsigned char>& text);

}  // namespace synodict

#endif  // SYNODICT_IO_FILE_HELPERS_H_
