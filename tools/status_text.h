// status_text.h: the name and meaning of every status code the library
// returns, for messages. Header-only so that the tool and the tests share
// one table without it ever reaching the shared library's exports.
#ifndef SYNODICT_TOOLS_STATUS_TEXT_H_
#define SYNODICT_TOOLS_STATUS_TEXT_H_

#include <cstdint>
#include <string>

#include "synodict.h"

namespace synodict {

struct StatusText {
  std::uint16_t code;
  const char* name;
  const char* meaning;
};

// Generated from the list of codes in synodict.h, so the two cannot drift.
inline constexpr StatusText STATUS_TEXTS[] = {
#include "status_table.inc"
};

inline const StatusText* findStatusText(std::uint16_t code) {
  for (const StatusText& entry : STATUS_TEXTS) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// "DICT_ERR_BAD_SOURCE: the source holds an invalid byte or an empty word",
// or, for a code this table does not know, "status 1234".
inline std::string describeStatus(std::uint16_t code) {
  const StatusText* entry = findStatusText(code);
  if (entry == nullptr) return "status " + std::to_string(code);
  return std::string(entry->name) + ": " + entry->meaning;
}

}  // namespace synodict

#endif  // SYNODICT_TOOLS_STATUS_TEXT_H_
