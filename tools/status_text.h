// status_text.h: how the tool names a status code in its messages. The
// name comes from the table generated from synodict.h, the meaning from
// the companion library, so neither is written down twice.
#ifndef SYNODICT_TOOLS_STATUS_TEXT_H_
#define SYNODICT_TOOLS_STATUS_TEXT_H_

#include <cstdint>
#include <string>

#include "synodict.h"
#include "synodict_ext.h"

namespace synodict {

struct StatusName {
  std::uint16_t code;
  const char* name;
  const char* headerMeaning;  // the comment in synodict.h; messages use the library's
};

inline constexpr StatusName STATUS_NAMES[] = {
#include "status_table.inc"
};

// "DICT_ERR_FILE", or nullptr for a code synodict.h does not define.
inline const char* statusName(std::uint16_t code) {
  for (const StatusName& entry : STATUS_NAMES) {
    if (entry.code == code) return entry.name;
  }
  return nullptr;
}

// "DICT_ERR_BAD_SOURCE: the source holds an invalid byte or an empty word",
// or "status 1234: unknown status code".
inline std::string describeStatus(std::uint16_t code) {
  const char* name = statusName(code);
  return (name != nullptr ? std::string(name) : "status " + std::to_string(code)) + ": " +
         statusTextSynoDictAPI(code);
}

}  // namespace synodict

#endif  // SYNODICT_TOOLS_STATUS_TEXT_H_
