// reader.cc: readSource.
#include "source/reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace synodict {

int readSource(const Diagnostics& diagnostics, const char* path, std::size_t limit,
               const StopBytes* stop, bool unlessWideMark, SourceBytes& out) {
  out = SourceBytes{};
  UniqueFd source;
  if (openForRead(diagnostics, source, path) != 0) return FILE_ERR_OPEN;
  // The first bytes decide whether the stop applies: a pipe cannot be
  // read twice.
  unsigned char first[4];
  std::size_t firstBytes = 0;
  if (unlessWideMark && stop != nullptr) {
    while (firstBytes < sizeof first && firstBytes < limit) {
      const ssize_t n = ::read(source.get(), first + firstBytes, sizeof first - firstBytes);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reportFileError(diagnostics, "Read %s error", path);
        return FILE_ERR_READ;
      }
      if (n == 0) break;
      firstBytes += static_cast<std::size_t>(n);
    }
    const bool wide =
        (firstBytes >= 2 &&
         ((first[0] == 0xFF && first[1] == 0xFE) || (first[0] == 0xFE && first[1] == 0xFF))) ||
        (firstBytes == 4 && first[0] == 0 && first[1] == 0 && first[2] == 0xFE && first[3] == 0xFF);
    if (wide) stop = nullptr;
  }
  const int read =
      readWholeFile(diagnostics, source.get(), path, out.bytes, limit - firstBytes, stop);
  if (read == FILE_ERR_READ) return FILE_ERR_READ;
  if (firstBytes > 0) out.bytes.insert(out.bytes.begin(), first, first + firstBytes);
  if (read == FILE_TOO_LARGE) {
    // A fault within the whole lines read is the one the whole source
    // gives; without one, the source is too large.
    const std::size_t length = out.bytes.size() - 1;
    const auto* lastLf =
        static_cast<const unsigned char*>(::memrchr(out.bytes.data(), '\n', length));
    const std::size_t kept =
        lastLf != nullptr ? static_cast<std::size_t>(lastLf - out.bytes.data()) + 1 : 0;
    out.bytes.resize(kept + 1);
    out.bytes[kept] = '\0';
    out.tooLarge = true;
  }
  return 0;
}

}  // namespace synodict
