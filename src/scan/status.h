// status.h: the status a core call returns, one of the codes synodict.h
// lists.
#ifndef SYNODICT_SCAN_STATUS_H_
#define SYNODICT_SCAN_STATUS_H_

#include <cstdint>

#include "synodict.h"

namespace synodict {

using Status = std::uint16_t;

}  // namespace synodict

#endif  // SYNODICT_SCAN_STATUS_H_
