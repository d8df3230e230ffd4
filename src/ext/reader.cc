// reader.cc: the reader handle.
#include <cstddef>
#include <cstdint>

#include "synodict_ext.h"

// Placeholders until the reader lands.
extern "C" SYNODICT_EXPORT std::uint16_t openSynoDictAPI(const char*, SynoDict** dict) noexcept {
  if (dict != nullptr) *dict = nullptr;
  return DICT_ERR_INVALID_ARGUMENT;
}
extern "C" SYNODICT_EXPORT std::uint16_t lookupOpenSynoDictAPI(const SynoDict*, const char*,
                                                               std::uint16_t*, char*) noexcept {
  return DICT_ERR_INVALID_ARGUMENT;
}
extern "C" SYNODICT_EXPORT std::uint16_t lookupBatchSynoDictAPI(const SynoDict*, const char*,
                                                                std::size_t, char*, std::size_t,
                                                                std::size_t*, std::size_t*,
                                                                std::size_t*) noexcept {
  return DICT_ERR_INVALID_ARGUMENT;
}
extern "C" SYNODICT_EXPORT std::uint16_t isStaleSynoDictAPI(const SynoDict*, int*) noexcept {
  return DICT_ERR_INVALID_ARGUMENT;
}
extern "C" SYNODICT_EXPORT const char* encodingSynoDictAPI(const SynoDict*) noexcept { return ""; }
extern "C" SYNODICT_EXPORT void closeSynoDictAPI(SynoDict*) noexcept {}
