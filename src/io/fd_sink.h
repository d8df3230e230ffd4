// fd_sink.h: a planned dictionary written to a descriptor.
#ifndef SYNODICT_IO_FD_SINK_H_
#define SYNODICT_IO_FD_SINK_H_

#include <cstddef>
#include <cstdint>

#include "dict/builder.h"
#include "scan/scanner.h"

namespace synodict {

// Writes to a descriptor from offset 0.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd(fd) {}
  bool put(const unsigned char* data, std::size_t n) override;

 private:
  int fd;
  std::uint64_t offset = 0;
};

// writeDictionary to `fd`, from offset 0, errno set by a failed write.
Status writeDictionary(DictionaryPlan& plan, int fd);

}  // namespace synodict

#endif  // SYNODICT_IO_FD_SINK_H_
