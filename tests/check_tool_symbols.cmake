cmake_minimum_required(VERSION 3.25)
# Fails when the tool's binary defines a symbol of the library's core or
# one of the exported calls: it must call the shared libraries, not carry a
# copy of their code. CORE is the internal archive, every object of the
# libraries; TOOL the binary.
function(defined_names binary out)
  execute_process(COMMAND ${NM} --defined-only -C ${binary}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "nm failed on ${binary}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  set(names)
  foreach(line IN LISTS lines)
    # Ours are the names in namespace synodict and the C calls. A name in an
    # anonymous namespace belongs to one source file, so two files' local
    # types of one name (the tool's Line and the library's) are not a copy;
    # without inlining their template instances are defined in both.
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.*)$")
      set(name "${CMAKE_MATCH_1}")
      if(name MATCHES "\\(anonymous namespace\\)")
        continue()
      endif()
      if(name MATCHES "^synodict::" OR name MATCHES "SynoDictAPI$")
        list(APPEND names "${name}")
      endif()
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

defined_names(${CORE} core)
defined_names(${TOOL} tool)
list(REMOVE_DUPLICATES core)
set(shared)
foreach(name IN LISTS tool)
  if(name IN_LIST core)
    list(APPEND shared "${name}")
  endif()
endforeach()
if(shared)
  list(REMOVE_DUPLICATES shared)
  list(JOIN shared "\n  " text)
  message(FATAL_ERROR "the tool defines symbols of the library:\n  ${text}")
endif()
list(LENGTH tool count)
message(STATUS "the tool's ${count} symbols of its own are none of the library's")
