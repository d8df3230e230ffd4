// reader.cc: readSource.
#include "source/reader.h"

#include <cstring>

namespace synodict {

int readSource(const Diagnostics& diagnostics, const char* path, std::size_t limit,
               const StopBytes* stop, SourceBytes& out) {
  out = SourceBytes{};
  UniqueFd source;
  if (openForRead(diagnostics, source, path) != 0) return FILE_ERR_OPEN;
  const int read = readWholeFile(diagnostics, source.get(), path, out.bytes, limit, stop);
  if (read == FILE_ERR_READ) return FILE_ERR_READ;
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
