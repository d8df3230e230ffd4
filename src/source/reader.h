// reader.h: the one reader of a build's source, bounded so that a source
// that never ends (a device, a FIFO nobody closes, a /proc file) cannot
// exhaust memory.
#ifndef SYNODICT_SOURCE_READER_H_
#define SYNODICT_SOURCE_READER_H_

#include <cstddef>
#include <vector>

#include "io/descriptors.h"
#include "io/diagnostics.h"

namespace synodict {

struct SourceBytes {
  // The bytes read and one NUL after them.
  std::vector<unsigned char> bytes;
  // The source held more than the limit: `bytes` keeps its whole lines
  // within it, so that a fault there is still the one the source gives.
  bool tooLarge = false;

  std::size_t length() const { return bytes.empty() ? 0 : bytes.size() - 1; }
  const unsigned char* data() const { return bytes.data(); }
};

// Opens `path` (diagnostics name it) and reads it whole, never more than
// `limit` bytes. With `stop`, bytes past the length the file reports end
// just after the first one it flags (see readWholeFile), unless
// `unlessWideMark` and the source begins with the byte order mark of
// UTF-16 or UTF-32, whose text holds any byte. Returns 0, FILE_ERR_OPEN or
// FILE_ERR_READ, each with its diagnostic line. Throws std::bad_alloc.
int readSource(const Diagnostics& diagnostics, const char* path, std::size_t limit,
               const StopBytes* stop, bool unlessWideMark, SourceBytes& out);

}  // namespace synodict

#endif  // SYNODICT_SOURCE_READER_H_
