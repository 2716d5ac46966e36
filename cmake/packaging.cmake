# Install layout and the Debian package.
#   cmake --install <build> --prefix <dir>   bin/zarpo, the manual page, examples
#   cpack -G DEB (in <build>)                zarpo_<version>_<arch>.deb
include(GNUInstallDirs)

install(TARGETS zarpo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/zarpo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# ZARPO.INI is looked up beside the program file, so the examples are only
# something to copy from; nothing reads them where they are installed.
install(FILES
          ${PROJECT_SOURCE_DIR}/examples/ZARPO.INI
          ${PROJECT_SOURCE_DIR}/examples/taglines.txt
          ${PROJECT_SOURCE_DIR}/examples/computing.txt
          ${PROJECT_SOURCE_DIR}/examples/MSG.TXT
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME zarpo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "zarpo puts a tagline into a conference message before the message editor\n"
    "sends it: a random line of the tagline file that ZARPO.INI names for the\n"
    "areatag, or one picked in a full-screen list.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
if(NOT DEFINED CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zarpo maintainers <maintainers@users.noreply.c-seed-511b0e03.example>")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps (dpkg-dev) gives the exact library dependencies; without
# it, name the libraries the program links against.
find_program(ZARPO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZARPO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libncursesw6, libtinfo6")
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
