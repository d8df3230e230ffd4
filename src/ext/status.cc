// status.cc: statusTextSynoDictAPI, over the table generated from the list
// of codes in synodict.h.
#include <cstdint>

#include "synodict_ext.h"

namespace {

struct StatusRow {
  std::uint16_t code;
  const char* name;
  const char* meaning;
};

constexpr StatusRow STATUS_ROWS[] = {
#include "status_table.inc"
};

}  // namespace

extern "C" SYNODICT_EXPORT const char* statusTextSynoDictAPI(std::uint16_t status) noexcept {
  for (const StatusRow& row : STATUS_ROWS) {
    if (row.code == status) return row.meaning;
  }
  return "unknown status code";
}
