// diagnostics.cc: Diagnostics.
#include "io/diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace synodict {

Diagnostics::Diagnostics(char* buffer, std::size_t capacity)
    : toStandardError(false), buffer(capacity > 0 ? buffer : nullptr), capacity(capacity) {
  if (this->buffer != nullptr) this->buffer[0] = '\0';
}

void Diagnostics::write(const char* line, std::size_t length) const {
  if (toStandardError) {
    // One write keeps lines from concurrent calls whole; a host without
    // stderr simply loses the line.
    std::fwrite(line, 1, length, stderr);
    return;
  }
  // The first line names the cause; what follows it comes of that.
  if (buffer == nullptr || buffer[0] != '\0') return;
  if (length > 0 && line[length - 1] == '\n') --length;
  const std::size_t kept = std::min(length, capacity - 1);
  std::memcpy(buffer, line, kept);
  buffer[kept] = '\0';
}

}  // namespace synodict
