# Install layout and the Debian package.
#   cmake --install <build> --prefix <dir>   bin/zarpo, the manual page, the
#                                            example tagline files, the docs,
#                                            the bash completion
#   cpack -G DEB (in <build>)                zarpo_<version>_<arch>.deb, which
#                                            adds /etc/zarpo/ZARPO.INI
include(GNUInstallDirs)

if(DEFINED CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(zarpo_default_maintainer "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
else()
  set(zarpo_default_maintainer "zarpo maintainers <maintainers@users.noreply.c-seed-511b0e03.example>")
endif()
set(ZARPO_MAINTAINER "${zarpo_default_maintainer}" CACHE STRING
    "Maintainer field of the Debian package: name <address>")

# Debian wants documentation and manual pages compressed with gzip -9, and
# without a time stamp so that every build gives the same bytes.
set(zarpo_gen ${PROJECT_BINARY_DIR}/packaging)
function(zarpo_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" sh ${source} ${output}
                     DEPENDS ${source} VERBATIM)
endfunction()
zarpo_gzip(${PROJECT_SOURCE_DIR}/man/zarpo.1 ${zarpo_gen}/zarpo.1.gz)
zarpo_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${zarpo_gen}/changelog.gz)
add_custom_target(zarpo_compressed_docs ALL DEPENDS ${zarpo_gen}/zarpo.1.gz ${zarpo_gen}/changelog.gz)
# Built with the program, so that an install right after building only it
# (as `make example` does) finds them.
add_dependencies(zarpo zarpo_compressed_docs)

# Read here, so a change to them configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/changelog)

# The changelog's newest entry is the version being built.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog zarpo_changelog_top LIMIT_COUNT 1)
if(NOT zarpo_changelog_top MATCHES "^zarpo \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins \"${zarpo_changelog_top}\", not with version ${PROJECT_VERSION}")
endif()

# The copyright file in Debian's machine-readable form, from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE zarpo_license)
if(NOT zarpo_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line followed by the licence text")
endif()
set(zarpo_copyright_holders "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" zarpo_license_text)
string(REPLACE "\n\n" "\n.\n" zarpo_license_text "${zarpo_license_text}")
string(REPLACE "\n" "\n " zarpo_license_text "${zarpo_license_text}")
file(CONFIGURE OUTPUT ${zarpo_gen}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zarpo

Files: *
Copyright: ${zarpo_copyright_holders}
License: Expat
 ${zarpo_license_text}
")

install(TARGETS zarpo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also loses what Debian's dh_strip
# removes: the compiler's version strings in .comment, and .note.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zarpo\"
                    RESULT_VARIABLE zarpo_objcopy)
    if(NOT zarpo_objcopy EQUAL 0)
      message(FATAL_ERROR \"objcopy of zarpo failed: \${zarpo_objcopy}\")
    endif()
  endif()
")
install(FILES ${zarpo_gen}/zarpo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${zarpo_gen}/copyright ${zarpo_gen}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The example tagline files, where a ZARPO.INI can name them.
install(FILES ${PROJECT_SOURCE_DIR}/examples/taglines.txt ${PROJECT_SOURCE_DIR}/examples/computing.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zarpo)
install(FILES ${PROJECT_SOURCE_DIR}/examples/MSG.TXT DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# Where bash-completion loads a command's completion from when it is first
# completed.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/zarpo.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zarpo)

# A ZARPO.INI that names the installed example tagline files by their
# absolute paths, so it serves from any place it is copied to. The prefix is
# only known when the install runs (cmake --install --prefix), so the file
# is made then.
set(zarpo_ini_template ${PROJECT_SOURCE_DIR}/packaging/ZARPO.INI.in)
# install_zarpo_ini(DESTINATION COMPONENT [EXCLUDE_FROM_ALL])
function(install_zarpo_ini destination component)
  install(CODE "
    get_filename_component(ZARPO_TAGLINES_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zarpo\" ABSOLUTE)
    configure_file(\"${zarpo_ini_template}\" \"${zarpo_gen}/${component}/ZARPO.INI\" @ONLY)
    file(INSTALL \"${zarpo_gen}/${component}/ZARPO.INI\" DESTINATION \"${destination}\"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  " COMPONENT ${component} ${ARGN})
endfunction()
install_zarpo_ini("\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples" Unspecified)

# The package's own /etc/zarpo/ZARPO.INI (a conffile), so that the packaged
# program works as soon as it is installed. Only the package has it: an
# install into a prefix never writes /etc, and even here an install without
# DESTDIR (CPack stages with one) is refused.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    message(FATAL_ERROR \"the system_config component is for packages only (DESTDIR is not set)\")
  endif()
" COMPONENT system_config EXCLUDE_FROM_ALL)
install_zarpo_ini(/etc/zarpo system_config EXCLUDE_FROM_ALL)
file(WRITE ${zarpo_gen}/conffiles "/etc/zarpo/ZARPO.INI\n")

set(CPACK_PACKAGE_NAME zarpo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "zarpo puts a tagline into a conference message before the message editor\n"
    "sends it: a random line of the tagline file that ZARPO.INI names for the\n"
    "areatag, or one picked in a full-screen list.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZARPO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${zarpo_gen}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Staged through DESTDIR, so that /etc/zarpo lands in the package and never
# in the real /etc; both components go into the one package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};system_config;/")
# dpkg-shlibdeps (dpkg-dev) gives the exact dependencies of what the
# program links against (the C++ runtime is linked in); without it, they
# are named here. The curses library is loaded when the picker opens
# (src/console/curses_loaded.h), where no tool sees it: it is named either
# way.
find_program(ZARPO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZARPO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libncursesw6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libncursesw6")
  # libutf8proc is linked in when its static library is there.
  if(NOT ZARPO_UTF8PROC_LIBRARY MATCHES "\\.a$")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libutf8proc2")
  endif()
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
