// replaced_new.h: the global operator new and delete, every form, routed to
// allocate(), allocateAligned() and release(), which the one file that
// includes this defines before it. Each standalone test that watches or fails allocations is its
// own executable, so each holds one replacement.
#ifndef SYNODICT_TESTS_STANDALONE_REPLACED_NEW_H_
#define SYNODICT_TESTS_STANDALONE_REPLACED_NEW_H_

#include <cstddef>
#include <new>

// The replacement allocate() signals failure with null, but a plain new expression never tests for
// null and would construct the object there. The throwing forms therefore turn null into
// std::bad_alloc. No new-handler runs first, so one refused allocation reaches the caller at once.
void* operator new(std::size_t n) {
  void* p = allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) {
  void* p = allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// The nothrow forms pass the null on; the new expression then skips the constructor and itself
// yields null.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
// Types aligned more strictly than the default for operator new arrive here. The align_val_t value
// is a scoped enum, hence the explicit cast.
void* operator new(std::size_t n, std::align_val_t a) {
  void* p = allocateAligned(n, static_cast<std::size_t>(a));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n, std::align_val_t a) {
  void* p = allocateAligned(n, static_cast<std::size_t>(a));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateAligned(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateAligned(n, static_cast<std::size_t>(a));
}
// Blocks of allocate() and allocateAligned() both end in release(), so it must accept either kind,
// and null too. The size and alignment arguments are dropped: release() has to work from the
// pointer alone.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
// A nothrow delete is what a nothrow new expression calls when the constructor throws.
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

#endif  // SYNODICT_TESTS_STANDALONE_REPLACED_NEW_H_
