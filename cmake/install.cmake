# Install rules and the Debian package: the shared library with its
# symlinks, the header, the tool, the man pages, pkg-config and CMake
# package files, and the Python module.
include(CMakePackageConfigHelpers)

set(SYNODICT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/synodict)
set(SYNODICT_PYTHON_DIR lib/python3/dist-packages CACHE STRING
    "Where the Python module goes, relative to the prefix")

install(TARGETS synodict EXPORT synodictTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(TARGET synodict_cli)
  install(TARGETS synodict_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT runtime)
  install(FILES doc/synodict.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT runtime)
endif()
install(FILES doc/synodict.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
        COMPONENT development)
install(FILES bindings/python/synodict.py DESTINATION ${SYNODICT_PYTHON_DIR}
        COMPONENT runtime)

# Absolute paths from the configured prefix, so that pkg-config can drop
# the system's own directories; set CMAKE_INSTALL_PREFIX when configuring
# rather than `cmake --install --prefix`, which this file cannot follow.
configure_file(cmake/synodict.pc.in ${PROJECT_BINARY_DIR}/synodict.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/synodict.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

install(EXPORT synodictTargets NAMESPACE synodict::
        DESTINATION ${SYNODICT_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/synodictConfig.cmake.in
  ${PROJECT_BINARY_DIR}/synodictConfig.cmake
  INSTALL_DESTINATION ${SYNODICT_CMAKE_DIR})
# The ABI is the two functions; a new major version is the only break.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/synodictConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/synodictConfig.cmake
              ${PROJECT_BINARY_DIR}/synodictConfigVersion.cmake
        DESTINATION ${SYNODICT_CMAKE_DIR} COMPONENT development)

# One .deb with everything: the library is small and the header, pkg-config
# and CMake files are what makes it usable. The package installs under the
# prefix the tree was configured with, so the .pc file's paths hold.
set(CPACK_PACKAGE_NAME synodict)
set(CPACK_PACKAGE_VENDOR "libsynodict developers")
set(CPACK_PACKAGE_CONTACT "libsynodict developers <synodict@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "synonym dictionary library with a C ABI, and its synodict tool")
set(CPACK_PACKAGE_DESCRIPTION
    "libsynodict compiles synonym source texts into compact dictionary files and looks words up in them. The package holds the shared library, its header, pkg-config and CMake files, the synodict command-line tool, the man pages and a Python module.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 11)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")
# Shared library control files and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
