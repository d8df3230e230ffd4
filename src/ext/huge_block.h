// huge_block.h: one block of memory that the kernel may back with huge
// pages. The reader's tables are looked up at random: on 4 KiB pages nearly
// every lookup would also miss the TLB, on 2 MiB pages almost none does.
#ifndef SYNODICT_EXT_HUGE_BLOCK_H_
#define SYNODICT_EXT_HUGE_BLOCK_H_

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <utility>

namespace synodict {

class HugeBlock {
 public:
  static constexpr std::size_t PAGE = std::size_t{2} << 20;

  HugeBlock() = default;
  // Throws std::bad_alloc. The bytes are not cleared.
  explicit HugeBlock(std::size_t bytes) {
    const std::size_t rounded = (bytes + PAGE - 1) / PAGE * PAGE;
    if (rounded < bytes) throw std::bad_alloc();
    size_ = rounded == 0 ? PAGE : rounded;
    data_ = static_cast<unsigned char*>(::operator new (size_, std::align_val_t{PAGE}));
    // Advice only: without huge pages the block works the same, slower.
    ::madvise(data_, size_, MADV_HUGEPAGE);
  }
  HugeBlock(HugeBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  HugeBlock& operator=(HugeBlock&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  HugeBlock(const HugeBlock&) = delete;
  HugeBlock& operator=(const HugeBlock&) = delete;
  ~HugeBlock() { release(); }

  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void release() {
    if (data_ != nullptr) ::operator delete (data_, std::align_val_t{PAGE});
  }

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace synodict

#endif  // SYNODICT_EXT_HUGE_BLOCK_H_
