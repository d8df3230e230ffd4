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

// What a companion call's diagnostic line (perror-style, "Open words.dict
// for read error: No such file or directory") says went wrong: the text
// after the " error: " that follows `path`, or "" for no line. The line
// cuts a long path short, and a path may hold " error: " itself.
inline std::string reasonOf(const char* message, const std::string& path) {
  const std::string line = message;
  const std::size_t named = line.find(path);
  const std::size_t at =
      line.find(" error: ", named == std::string::npos ? 0 : named + path.size());
  return at == std::string::npos ? line : line.substr(at + 8);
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
