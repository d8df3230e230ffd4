cmake_minimum_required(VERSION 3.25)
# Fails when a file under tools/ includes a header of the library's own
# sources: the tool reaches the libraries through include/ alone. An
# include names a src/ header when it spells a path into src/, climbs out
# of tools/, or names a file that src/ holds (as "dict/format.h" would
# with src/ on the include path).
file(GLOB_RECURSE files ${SOURCE_DIR}/tools/*.cc ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.c)
set(violations)
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" name "${line}")
    if(name MATCHES "(^|/)src/" OR name MATCHES "(^|/)\\.\\./" OR EXISTS ${SOURCE_DIR}/src/${name})
      file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
      list(APPEND violations "${shown}: ${line}")
    endif()
  endforeach()
endforeach()
if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "tools/ includes the library's own headers:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "no src/ header in the ${count} files under tools/")
