# Fails when the shared library LIBRARY needs a library (a NEEDED entry of
# its dynamic section) that is not in ALLOWED (comma-separated) and not a
# sanitizer's runtime: the first library must gain none, so that hosts and
# packages that link it need nothing new.
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]*\\]" entries "${dynamic}")
string(REPLACE "," ";" allowed "${ALLOWED}")
set(needed)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" name "${entry}")
  list(APPEND needed ${name})
  list(FIND allowed ${name} at)
  if(at EQUAL -1 AND NOT name MATCHES "^lib(a|ub|t|l|hwa)san\\.so")
    message(FATAL_ERROR "${LIBRARY} needs ${name}, which is not among ${ALLOWED}")
  endif()
endforeach()
message(STATUS "needed: ${needed}")
