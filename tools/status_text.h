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

// Spelling each name once, through the macro, keeps name and value in step.
#define SYNODICT_STATUS_TEXT(code, meaning) \
  StatusText { code, #code, meaning }
inline constexpr StatusText STATUS_TEXTS[] = {
    SYNODICT_STATUS_TEXT(DICT_OK, "success"),
    SYNODICT_STATUS_TEXT(DICT_ERR_NO_MEMORY, "a memory allocation failed"),
    SYNODICT_STATUS_TEXT(DICT_ERR_FILE,
                         "a file cannot be opened or read, or the dictionary "
                         "file cannot be locked"),
    SYNODICT_STATUS_TEXT(DICT_ERR_CREATE, "the dictionary file cannot be created"),
    SYNODICT_STATUS_TEXT(DICT_ERR_WRITE,
                         "writing the dictionary file failed; it was left "
                         "empty"),
    SYNODICT_STATUS_TEXT(DICT_ERR_TOO_MANY_PREFIXES,
                         "the source has more than 6,000 distinct two-byte "
                         "word prefixes"),
    SYNODICT_STATUS_TEXT(DICT_ERR_BAD_SOURCE, "the source holds an invalid byte or an empty word"),
    SYNODICT_STATUS_TEXT(DICT_ERR_TOO_MANY_LINES, "the source has more than 65,535 lines"),
    SYNODICT_STATUS_TEXT(DICT_ERR_TOO_MANY_WORDS,
                         "more than 65,535 words of the source share one "
                         "two-byte prefix"),
    SYNODICT_STATUS_TEXT(DICT_ERR_LINE_TOO_LONG,
                         "a source line holds more than 65,535 bytes without "
                         "its CRs"),
    SYNODICT_STATUS_TEXT(DICT_ERR_TOO_LARGE, "the dictionary would be larger than 4 GiB"),
};
#undef SYNODICT_STATUS_TEXT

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
