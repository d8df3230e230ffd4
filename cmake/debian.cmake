# The CPack settings of the Debian packages (component names: install.cmake).
set(CPACK_PACKAGE_NAME synodict)
set(CPACK_PACKAGE_VENDOR "libsynodict developers")
set(CPACK_PACKAGE_CONTACT "${SYNODICT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SYNODICT_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description starts with its own synopsis. CPack would put
# a shared summary line above it unless the summary is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SYNODICT_DEB_RELEASE})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${SYNODICT_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://synodict.invalid/")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Control files with the modes dpkg expects (0644, scripts 0755).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Run-time dependencies of what each package links, found by dpkg-shlibdeps;
# the dependencies on our own libraries are stated, version for version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/bindings/sqlite)

set(synodict_deb_version "${PROJECT_VERSION}-${SYNODICT_DEB_RELEASE}")
set(synodict_lib_dep "libsynodict1 (>= ${PROJECT_VERSION})")
set(synodict_ext_dep "libsynodict-ext1 (>= ${SYNODICT_EXT_VERSION})")

set(summary_lib "synonym dictionary library with a C ABI")
set(body "libsynodict compiles synonym source texts (one group of synonyms a line)
into compact dictionary files and looks words up in them: for a word,
every word of every group it belongs to.")

foreach(component IN LISTS SYNODICT_DEB_COMPONENTS)
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${SYNODICT_DEB_NAME_${component}})
  set(CPACK_DEBIAN_${C}_FILE_NAME DEB-DEFAULT)
endforeach()

# The libraries' packages update the loader's cache through libc's trigger
# and tell dpkg-shlibdeps which package a program linking them needs: the
# shlibs file by soname, the symbols file function by function, from the
# version script that decides the exports. They are written here, not by
# CPack, which would also look for a soname in the SQLite module and warn
# that it has none.
foreach(component lib ext)
  if(component STREQUAL "lib")
    set(soname libsynodict.so.${SYNODICT_SOVERSION})
    set(shlibs "libsynodict ${SYNODICT_SOVERSION} ${synodict_lib_dep}")
    set(map ${PROJECT_SOURCE_DIR}/src/api/libsynodict.map)
    set(since ${PROJECT_VERSION})
  else()
    set(soname libsynodict-ext.so.${SYNODICT_EXT_SOVERSION})
    set(shlibs "libsynodict-ext ${SYNODICT_EXT_SOVERSION} ${synodict_ext_dep}")
    set(map ${PROJECT_SOURCE_DIR}/src/ext/libsynodict-ext.map)
    set(since ${SYNODICT_EXT_VERSION})
  endif()
  set(dir ${PROJECT_BINARY_DIR}/debian/${component})
  file(WRITE ${dir}/shlibs "${shlibs}\n")
  file(STRINGS ${map} exports REGEX "^ +[A-Za-z_][A-Za-z0-9_]*;$")
  set(symbols "${soname} ${SYNODICT_DEB_NAME_${component}} #MINVER#\n")
  string(APPEND symbols "* Build-Depends-Package: libsynodict-dev\n")
  foreach(name IN LISTS exports)
    string(STRIP "${name}" name)
    string(REPLACE ";" "" name "${name}")
    string(APPEND symbols " ${name}@Base ${since}\n")
  endforeach()
  file(WRITE ${dir}/symbols "${symbols}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map})
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${dir}/shlibs ${dir}/symbols)
endforeach()

set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIB_DESCRIPTION "${summary_lib}
${body}
.
This package holds the shared library libsynodict.so.1 with its two
functions, createSynoDictAPI and lookupSynoDictAPI.")

set(CPACK_DEBIAN_EXT_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_EXT_DESCRIPTION "synonym dictionary library, companion calls
${body}
.
This package holds libsynodict-ext.so.1: a build call with options
(UTF-8 sources, atomic replacement, larger limits, every fault of a source
reported), a reader handle that answers from memory, and status texts.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The headers and links fit the libraries of the same build only.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libsynodict1 (= ${synodict_deb_version}), libsynodict-ext1 (= ${synodict_deb_version})")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DEV_DESCRIPTION "synonym dictionary library, development files
${body}
.
This package holds the headers synodict.h and synodict_ext.h, the
links to both shared libraries, their pkg-config files (synodict,
synodict-ext), the CMake package (find_package(synodict CONFIG), targets
synodict::synodict and synodict::ext) and the manual pages of every
call.")

set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${synodict_lib_dep}, ${synodict_ext_dep}")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "build, query and check synonym dictionaries
${body}
.
This package holds the synodict command-line tool (build, lookup, check,
dump) and the manual page of the dictionary file format.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, ${synodict_lib_dep}, ${synodict_ext_dep}")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "synonym dictionaries for Python 3
${body}
.
This package holds the synodict module, which builds dictionaries and
looks words up through the shared libraries.")

set(CPACK_DEBIAN_SQLITE_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_SQLITE_PACKAGE_DEPENDS "${synodict_ext_dep}")
# Loaded into a host that has SQLite already; it links no SQLite itself.
set(CPACK_DEBIAN_SQLITE_PACKAGE_ENHANCES "libsqlite3-0, sqlite3")
set(CPACK_COMPONENT_SQLITE_DESCRIPTION "synonym search for SQLite's FTS5
${body}
.
This package holds libsynodict-fts5.so, a loadable SQLite extension with
an FTS5 tokenizer that adds a word's synonyms to full-text queries, and
the SQL function synodict_status; and the CMake package's fts5 component
that locates it.")

set(CPACK_DEBIAN_POSTGRESQL_PACKAGE_SECTION database)
set(CPACK_DEBIAN_POSTGRESQL_PACKAGE_DEPENDS "${synodict_ext_dep}, postgresql-${SYNODICT_PG_MAJOR}")
set(CPACK_COMPONENT_POSTGRESQL_DESCRIPTION "synonyms for PostgreSQL full-text search
${body}
.
This package holds the PostgreSQL ${SYNODICT_PG_MAJOR} extension synodict: a
text-search dictionary template that answers a word with its synonyms,
each an alternative of a query, from a dictionary file in the server's
tsearch_data directory, the SQL function synodict_status and the manual
page synodict-postgresql(7).")

include(CPack)
