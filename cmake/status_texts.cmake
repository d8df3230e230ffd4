# Generates the table behind statusTextSynoDictAPI from the status list in
# synodict.h, so that the header's one-line meanings are the texts.
set(SYNODICT_STATUS_HEADER ${PROJECT_SOURCE_DIR}/include/synodict.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SYNODICT_STATUS_HEADER})
file(STRINGS ${SYNODICT_STATUS_HEADER} SYNODICT_STATUS_LINES
     REGEX "^#define DICT_[A-Z_]+ [0-9]+ /\\* .* \\*/$")
set(SYNODICT_STATUS_ROWS "")
foreach(line IN LISTS SYNODICT_STATUS_LINES)
  string(REGEX REPLACE "^#define (DICT_[A-Z_]+) ([0-9]+) /\\* (.*) \\*/$" "\\1;\\2;\\3" row "${line}")
  list(GET row 0 name)
  list(GET row 2 meaning)
  string(REPLACE "\\" "\\\\" meaning "${meaning}")
  string(REPLACE "\"" "\\\"" meaning "${meaning}")
  string(APPEND SYNODICT_STATUS_ROWS "    {${name}, \"${name}\", \"${meaning}\"},\n")
endforeach()
list(LENGTH SYNODICT_STATUS_LINES SYNODICT_STATUS_COUNT)
if(SYNODICT_STATUS_COUNT LESS 10)
  message(FATAL_ERROR "found only ${SYNODICT_STATUS_COUNT} status codes in synodict.h")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/status_table.inc
     CONTENT "// Generated from include/synodict.h; edit the list there.\n${SYNODICT_STATUS_ROWS}")
