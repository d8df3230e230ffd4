// mapping.h: a read-only shared mapping of a whole file, and the read lock
// a reader holds on a file it maps.
//
// A mapped file that shrinks under its mapping faults the reader (SIGBUS)
// at the first page past the new end. The builds of this library that
// rewrite a file in place take an open file description's write lock on it
// first, which a reader's read lock refuses: such a build then fails with
// its lock status and leaves the file whole. Other programs that truncate a
// file take no such lock.
#ifndef SYNODICT_IO_MAPPING_H_
#define SYNODICT_IO_MAPPING_H_

#include <cstddef>
#include <utility>

namespace synodict {

class MappedFile {
 public:
  MappedFile() = default;
  // Maps the first `size` bytes (at least 1) of `fd` read-only and shared,
  // its pages entered at once (the open reads all of them to check the
  // hash); false, with errno set, when the kernel refuses.
  bool map(int fd, std::size_t size);
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { release(); }

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void release();

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Takes a shared read lock on all of `fd`'s file for its open file
// description, without waiting: false when a writer holds a lock on it
// (errno EAGAIN or EACCES) or locks are not to be had. The lock goes with the
// description's last close.
bool lockForRead(int fd);

// Gives back the lock lockForRead took.
void unlock(int fd);

}  // namespace synodict

#endif  // SYNODICT_IO_MAPPING_H_
