// mapping.cc: MappedFile and the reader's lock.
#include "io/mapping.h"

#include <fcntl.h>
#include <sys/mman.h>

namespace synodict {

// A file is mapped whole for reading, and open file description locks keep cooperating writers off
// it. The old mapping goes first, so a refused map leaves the object empty.
bool MappedFile::map(int fd, std::size_t size) {
  release();
  void* const p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<const unsigned char*>(p);
  size_ = size;
  return true;
}

void MappedFile::release() {
  if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

bool lockForRead(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Length 0 reaches past the current end, so bytes appended later are covered too.
  lock.l_len = 0;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void unlock(int fd) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  ::fcntl(fd, F_OFD_SETLK, &lock);
}

}  // namespace synodict
