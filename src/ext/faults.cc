// faults.cc: publicFault, and the core's numbers held to the header's.
#include "ext/faults.h"

#include <cstring>

#include "dict/format.h"

namespace synodict {

// Copies a core fault into the record a build's caller receives, and stops compilation if the
// core's constants and the public header's drift apart. publicFault hands kind over untranslated,
// so a caller can compare it with the SYNODICT_FAULT_* numbers only while these equalities hold.
static_assert(FAULT_INVALID_BYTE == SYNODICT_FAULT_INVALID_BYTE);
static_assert(FAULT_EMPTY_WORD == SYNODICT_FAULT_EMPTY_WORD);
static_assert(FAULT_LONE_LEAD_BYTE == SYNODICT_FAULT_LONE_LEAD_BYTE);
static_assert(FAULT_INVALID_UTF8 == SYNODICT_FAULT_INVALID_UTF8);
static_assert(FAULT_LINE_TOO_LONG == SYNODICT_FAULT_LINE_TOO_LONG);
static_assert(FAULT_TOO_MANY_PREFIXES == SYNODICT_FAULT_TOO_MANY_PREFIXES);
static_assert(FAULT_TOO_MANY_WORDS == SYNODICT_FAULT_TOO_MANY_WORDS);
static_assert(FAULT_TOO_MANY_LINES == SYNODICT_FAULT_TOO_MANY_LINES);
static_assert(FAULT_TOO_LARGE == SYNODICT_FAULT_TOO_LARGE);
static_assert(FAULT_NOT_IN_ENCODING == SYNODICT_FAULT_NOT_IN_ENCODING);
static_assert(FAULT_NOT_CONVERTIBLE == SYNODICT_FAULT_NOT_CONVERTIBLE);
static_assert(FAULT_NOT_UTF8 == SYNODICT_FAULT_NOT_UTF8);
static_assert(FAULT_BAD_ENTRY == SYNODICT_FAULT_BAD_ENTRY);
static_assert(FAULT_ONE_WAY_MAPPING == SYNODICT_FAULT_ONE_WAY_MAPPING);
static_assert(FAULT_SLASH_IN_WORD == SYNODICT_FAULT_SLASH_IN_WORD);
static_assert(FAULT_WORD_TOO_LONG == SYNODICT_FAULT_WORD_TOO_LONG);
static_assert(FAULT_FOLDS_TOO_LONG == SYNODICT_FAULT_FOLDS_TOO_LONG);
// publicFault copies as many bytes as the public text array holds, so that size is tied to the
// core's.
static_assert(FAULT_TEXT_BYTES == sizeof SynoDictFault{}.text);
// isRecordableEncodingName measures names against the public limit; this keeps it equal to the
// trailer's.
static_assert(TRAILER_ENCODING_NAME_BYTES == SYNODICT_ENCODING_NAME_BYTES);

SynoDictFault publicFault(const Fault& fault) {
  // Value-initialised, so a field not assigned below reaches the caller as zero.
  SynoDictFault out{};
  out.status = fault.status;
  out.kind = fault.kind;
  out.line = fault.line;
  out.column = fault.column;
  out.offset = fault.offset;
  std::memcpy(out.text, fault.text, sizeof out.text);
  return out;
}

}  // namespace synodict
