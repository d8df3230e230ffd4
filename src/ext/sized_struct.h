// sized_struct.h: the rule of the companion's size-versioned structs. A
// caller built against a later header may pass a larger struct; what lies
// past the fields this library knows must then be zero, so that nothing it
// set is silently ignored.
#ifndef SYNODICT_EXT_SIZED_STRUCT_H_
#define SYNODICT_EXT_SIZED_STRUCT_H_

#include <cstddef>
#include <cstdint>

namespace synodict {

// A struct of `size` bytes whose first field is its size: true when it
// holds at least the `first` version's bytes, and nothing but zeros past
// the `known` bytes this library reads.
inline bool sizedWithZeroTail(const void* object, std::uint32_t size, std::size_t first,
                              std::size_t known) {
  if (size < first) return false;
  const auto* bytes = static_cast<const unsigned char*>(object);
  for (std::size_t i = known; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace synodict

#endif  // SYNODICT_EXT_SIZED_STRUCT_H_
