# Install rules and the Debian packages. Every file belongs to one component,
# and each component is one .deb, split the way Debian splits a library:
#   lib     libsynodict1             libsynodict.so.1
#   ext     libsynodict-ext1         libsynodict-ext.so.1
#   dev     libsynodict-dev          headers, .so links, .pc and CMake files, section 3
#   tool    synodict                 the tool, synodict(1), synodict-format(5)
#   python  python3-synodict         the Python module
#   sqlite  libsqlite3-mod-synodict  the SQLite extension, when it is built
#   postgresql  postgresql-15-synodict  the PostgreSQL extension, when it is built
# A plain `cmake --install` installs them all, plus the Python package's
# sources (python_source), from which pip builds a package for this tree.
include(CMakePackageConfigHelpers)

set(SYNODICT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/synodict)
set(SYNODICT_PYTHON_DIR lib/python3/dist-packages CACHE STRING
    "Where the Python module goes, relative to the prefix")
set(SYNODICT_MAINTAINER "libsynodict developers <maintainers@synodict.invalid>")
set(SYNODICT_DEB_RELEASE 1)

find_program(SYNODICT_GZIP gzip REQUIRED)

# SQLite extensions are modules for dlopen, not libraries to link: they go
# into a folder of their own, out of the dynamic loader's search.
set(SYNODICT_SQLITE_DIR ${CMAKE_INSTALL_LIBDIR}/sqlite3)

# A library folder the dynamic loader searches needs no RUNPATH; from any
# other the installed tool and extension find the libraries of their own
# tree by a relative one, wherever the tree is moved to.
if("${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  foreach(target synodict_cli synodict_fts5)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "")
    endif()
  endforeach()
elseif(TARGET synodict_fts5)
  file(RELATIVE_PATH relative /prefix/${SYNODICT_SQLITE_DIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  string(REGEX REPLACE "/$" "" relative "${relative}")
  set_target_properties(synodict_fts5 PROPERTIES INSTALL_RPATH "$ORIGIN/${relative}")
endif()

# ---- Libraries, headers, pkg-config and CMake files ----------------------

set_target_properties(synodict_ext PROPERTIES EXPORT_NAME ext)
install(TARGETS synodict EXPORT synodictTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(TARGETS synodict_ext EXPORT synodict-extTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ext NAMELINK_COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# pkg-config files that find their prefix from where they lie, so that a tree
# installed with `cmake --install --prefix DIR`, or moved, still holds. A
# build for /usr is a system's own (the Debian packages), staged at most
# through DESTDIR and never moved: its files state their paths, which
# pkg-config then leaves out of the flags as the system's own folders.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(SYNODICT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(SYNODICT_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(SYNODICT_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(SYNODICT_PC_PREFIX "/usr")
  else()
    set(SYNODICT_PC_PREFIX "\${pcfiledir}")
    string(REPLACE "/" ";" parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
    foreach(part IN LISTS parts)
      if(NOT part STREQUAL "" AND NOT part STREQUAL ".")
        string(APPEND SYNODICT_PC_PREFIX "/..")
      endif()
    endforeach()
  endif()
  set(SYNODICT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(SYNODICT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
foreach(pc synodict synodict-ext)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

install(EXPORT synodictTargets NAMESPACE synodict::
        DESTINATION ${SYNODICT_CMAKE_DIR} COMPONENT dev)
install(EXPORT synodict-extTargets NAMESPACE synodict::
        DESTINATION ${SYNODICT_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/synodictConfig.cmake.in
  ${PROJECT_BINARY_DIR}/synodictConfig.cmake
  INSTALL_DESTINATION ${SYNODICT_CMAKE_DIR})
# Both libraries keep their ABI within a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/synodictConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/synodictConfig.cmake
              ${PROJECT_BINARY_DIR}/synodictConfigVersion.cmake
        DESTINATION ${SYNODICT_CMAKE_DIR} COMPONENT dev)

# ---- The tool and the SQLite extension ----------------------------------

if(TARGET synodict_cli)
  install(TARGETS synodict_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()
# The extension's package carries its own part of the CMake package, so that
# `COMPONENTS fts5` is found where the module is installed, and only there.
if(TARGET synodict_fts5)
  set_target_properties(synodict_fts5 PROPERTIES EXPORT_NAME fts5)
  install(TARGETS synodict_fts5 EXPORT synodict-fts5Targets
          LIBRARY DESTINATION ${SYNODICT_SQLITE_DIR} COMPONENT sqlite)
  install(EXPORT synodict-fts5Targets NAMESPACE synodict::
          DESTINATION ${SYNODICT_CMAKE_DIR} COMPONENT sqlite)
endif()

# ---- Man pages -----------------------------------------------------------

# Every page is installed compressed, as Debian ships them; a function
# documented on another's page gets a link to that page.
set(SYNODICT_MAN_GZ)
function(synodict_man page component)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section ${name})
  set(out ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${SYNODICT_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${page} > ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/${page} VERBATIM)
  set(SYNODICT_MAN_GZ ${SYNODICT_MAN_GZ} ${out} PARENT_SCOPE)
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  foreach(link IN LISTS ARGN)
    file(CREATE_LINK ${name}.gz ${PROJECT_BINARY_DIR}/man/${link}.${section}.gz SYMBOLIC)
    install(FILES ${PROJECT_BINARY_DIR}/man/${link}.${section}.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  endforeach()
endfunction()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)

synodict_man(doc/synodict.3 dev createSynoDictAPI lookupSynoDictAPI)
synodict_man(doc/buildSynoDictAPI.3 dev buildIntoSynoDictAPI buildSourcesSynoDictAPI
  reindexSynoDictAPI)
synodict_man(doc/statusTextSynoDictAPI.3 dev)
synodict_man(doc/checkSynoDictAPI.3 dev)
synodict_man(doc/openSynoDictAPI.3 dev
  openWithOptionsSynoDictAPI lookupOpenSynoDictAPI lookupIntoSynoDictAPI lookupBatchSynoDictAPI
  isStaleSynoDictAPI encodingSynoDictAPI foldSynoDictAPI
  closeSynoDictAPI)
if(TARGET synodict_cli)
  synodict_man(doc/synodict.1 tool)
  synodict_man(doc/synodict-format.5 tool)
endif()
if(TARGET synodict_fts5)
  synodict_man(doc/synodict-fts5.3 sqlite synodict_status)
endif()
if(TARGET synodict_pg)
  synodict_man(doc/synodict-postgresql.7 postgresql)
endif()
add_custom_target(synodict_man ALL DEPENDS ${SYNODICT_MAN_GZ})

# ---- Python --------------------------------------------------------------

# The module installed into the tree finds the libraries by a path relative
# to its own folder (both are relative to the prefix, so the tree may move).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(SYNODICT_PYTHON_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH SYNODICT_PYTHON_LIBDIR /prefix/${SYNODICT_PYTHON_DIR}
       /prefix/${CMAKE_INSTALL_LIBDIR})
  string(REGEX REPLACE "/$" "" SYNODICT_PYTHON_LIBDIR "${SYNODICT_PYTHON_LIBDIR}")
endif()
configure_file(cmake/synodict_paths.py.in
  ${PROJECT_BINARY_DIR}/python/installed/_synodict_paths.py @ONLY)
install(FILES bindings/python/synodict.py
              ${PROJECT_BINARY_DIR}/python/installed/_synodict_paths.py
        DESTINATION ${SYNODICT_PYTHON_DIR} COMPONENT python)

# The package sources, with the library directory of the tree as it is
# installed (known only at install time): `pip install PREFIX/share/synodict/python`
# gives any environment a module bound to this tree.
configure_file(cmake/python_source_install.cmake.in
  ${PROJECT_BINARY_DIR}/python/python_source_install.cmake @ONLY)
install(FILES bindings/python/synodict.py bindings/python/pyproject.toml
              bindings/python/setup.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/synodict/python COMPONENT python_source)
install(SCRIPT ${PROJECT_BINARY_DIR}/python/python_source_install.cmake
        COMPONENT python_source)

# ---- Debian packages -----------------------------------------------------

# The files Debian wants in every package's /usr/share/doc/<package>/; only
# the packages carry them, not a plain install.
string(TIMESTAMP SYNODICT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND ${SYNODICT_GZIP} -9n -c ${PROJECT_BINARY_DIR}/debian/changelog
          > ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(synodict_deb_changelog ALL
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)

set(SYNODICT_DEB_COMPONENTS lib ext dev tool python)
if(TARGET synodict_fts5)
  list(APPEND SYNODICT_DEB_COMPONENTS sqlite)
endif()
if(TARGET synodict_pg)
  list(APPEND SYNODICT_DEB_COMPONENTS postgresql)
endif()
set(SYNODICT_DEB_NAME_lib libsynodict1)
set(SYNODICT_DEB_NAME_ext libsynodict-ext1)
set(SYNODICT_DEB_NAME_dev libsynodict-dev)
set(SYNODICT_DEB_NAME_tool synodict)
set(SYNODICT_DEB_NAME_python python3-synodict)
set(SYNODICT_DEB_NAME_sqlite libsqlite3-mod-synodict)
set(SYNODICT_DEB_NAME_postgresql postgresql-${SYNODICT_PG_MAJOR}-synodict)
foreach(component IN LISTS SYNODICT_DEB_COMPONENTS)
  install(FILES cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${SYNODICT_DEB_NAME_${component}}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(cmake/debian.cmake)
