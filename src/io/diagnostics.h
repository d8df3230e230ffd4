// diagnostics.h: where a call's perror-style lines go. The first library
// writes them to stderr, as it always has; the companion hands each call a
// sink over its caller's buffer, so that the host decides whether and how
// a line is shown and nothing reaches a stderr the host does not own.
#ifndef SYNODICT_IO_DIAGNOSTICS_H_
#define SYNODICT_IO_DIAGNOSTICS_H_

#include <cstddef>

namespace synodict {

class Diagnostics {
 public:
  // Every line written whole to stderr.
  static Diagnostics standardError() { return Diagnostics(); }

  // The first line of the call kept in buffer[0, capacity), without its
  // LF, cut to capacity - 1 bytes and NUL-terminated; the buffer is
  // emptied here. A NULL buffer or a capacity of 0 drops every line.
  Diagnostics(char* buffer, std::size_t capacity);

  // One line of `length` bytes, its LF included.
  void write(const char* line, std::size_t length) const;

 private:
  Diagnostics() = default;

  bool toStandardError = true;
  char* buffer = nullptr;
  std::size_t capacity = 0;
};

}  // namespace synodict

#endif  // SYNODICT_IO_DIAGNOSTICS_H_
