// build.cc: buildSynoDictAPI.
#include <cstddef>
#include <cstdint>

#include "synodict_ext.h"

extern "C" SYNODICT_EXPORT std::uint16_t buildSynoDictAPI(const char*, const char*,
                                                          const SynoDictBuildOptions*,
                                                          SynoDictBuildReport*) noexcept {
  return DICT_ERR_INVALID_ARGUMENT;  // placeholder until the build call lands
}
