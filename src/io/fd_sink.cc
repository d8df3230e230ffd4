// fd_sink.cc: FdSink and writeDictionary to a descriptor.
#include "io/fd_sink.h"

#include "io/fdio.h"

namespace synodict {

bool FdSink::put(const unsigned char* data, std::size_t n) {
  const bool ok = writeAll(fd, data, n, offset);
  offset += n;
  return ok;
}

Status writeDictionary(DictionaryPlan& plan, int fd) {
  FdSink sink(fd);
  return writeDictionary(plan, sink);
}

}  // namespace synodict
