// huge_block.h: one block of memory that the kernel may back with huge
// pages. The reader's tables are looked up at random: on 4 KiB pages nearly
// every lookup would also miss the TLB, on 2 MiB pages almost none does.
//
// A huge page is resident whole once touched, so a block laid on huge
// pages holds up to a page more than it was asked for. Only blocks of
// HUGE_FROM bytes or more are, where that is at most an eighth of them;
// a smaller block takes the bytes asked for and no more.
#ifndef SYNODICT_LOOKUP_HUGE_BLOCK_H_
#define SYNODICT_LOOKUP_HUGE_BLOCK_H_

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <utility>

namespace synodict {

class HugeBlock {
 public:
  static constexpr std::size_t PAGE = std::size_t{2} << 20;
  static constexpr std::size_t HUGE_FROM = 8 * PAGE;
  // Below HUGE_FROM: a cache line.
  static constexpr std::size_t LINE = 64;

  // The bytes a block asked for `bytes` holds. Throws std::bad_alloc when
  // that does not fit a size_t.
  static std::size_t bytesFor(std::size_t bytes) {
    if (bytes < HUGE_FROM) return bytes == 0 ? LINE : bytes;
    const std::size_t rounded = (bytes + PAGE - 1) / PAGE * PAGE;
    if (rounded < bytes) throw std::bad_alloc();
    return rounded;
  }

  HugeBlock() = default;
  // Throws std::bad_alloc. The bytes are not cleared.
  explicit HugeBlock(std::size_t bytes) : size_(bytesFor(bytes)) {
    data_ = static_cast<unsigned char*>(::operator new (size_, std::align_val_t{alignment()}));
    // Advice only: without huge pages the block works the same, slower.
    if (size_ >= HUGE_FROM) ::madvise(data_, size_, MADV_HUGEPAGE);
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
  std::size_t alignment() const { return size_ >= HUGE_FROM ? PAGE : LINE; }
  void release() {
    if (data_ != nullptr) ::operator delete (data_, std::align_val_t{alignment()});
  }

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace synodict

#endif  // SYNODICT_LOOKUP_HUGE_BLOCK_H_
