// fdio.h: whole reads and writes on a descriptor at an offset, retried over
// short transfers and EINTR. Dictionary readers and writers go through these.
#ifndef SYNODICT_IO_FDIO_H_
#define SYNODICT_IO_FDIO_H_

#include <cstddef>
#include <cstdint>

namespace synodict {

// Writes all n bytes at `offset`. False on failure, with errno set.
bool writeAll(int fd, const void* data, std::size_t n, std::uint64_t offset);

// Reads up to n bytes at `offset`, stopping early only at the end of the
// file or on an error. Returns the bytes read; an error reads as a short read.
std::size_t readAt(int fd, void* buffer, std::size_t n, std::uint64_t offset);

}  // namespace synodict

#endif  // SYNODICT_IO_FDIO_H_
