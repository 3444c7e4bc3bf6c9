# What `cmake --install` puts under the prefix, and the Debian package that
# `cpack -G DEB` makes of the same tree. Included at the end of the top
# CMakeLists, once every target is known.

# Manual pages go out compressed, as Debian's policy wants them; man reads
# them either way.
set(TROVEX_MAN_PAGES cleaner.1 FILOMEND.1 trovex-install-archivers.1)
set(TROVEX_MAN_FILES)
foreach(page IN LISTS TROVEX_MAN_PAGES)
  set(out ${CMAKE_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/man/${page} ${out}
    COMMAND gzip -9nf ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  list(APPEND TROVEX_MAN_FILES ${out}.gz)
endforeach()
add_custom_target(man ALL DEPENDS ${TROVEX_MAN_FILES})

# Everything the install takes from the build: `programs` builds it alone,
# without the tests.
add_custom_target(programs)
add_dependencies(programs cleaner FILOMEND man)

install(TARGETS cleaner FILOMEND RUNTIME DESTINATION bin)
install(FILES ${TROVEX_MAN_FILES} DESTINATION share/man/man1)
# The command that fills an archiver directory finds the archiver program
# at ../lib/trovex beside itself.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/archivers/install DESTINATION bin RENAME trovex-install-archivers)
install(TARGETS trovex-archiver RUNTIME DESTINATION lib/trovex)
add_dependencies(programs trovex-archiver)

if(TARGET trovex_tests)
  # The installation tests install this build and package it.
  target_compile_definitions(trovex_tests PRIVATE
    TROVEX_CMAKE="${CMAKE_COMMAND}" TROVEX_CPACK="${CMAKE_CPACK_COMMAND}"
    TROVEX_VERSION="${PROJECT_VERSION}")
  add_dependencies(trovex_tests programs)
  target_compile_definitions(trovex_tests PRIVATE TROVEX_HAS_ARCHIVER=1)
endif()

# What Debian's policy wants in share/doc/trovex: the copyright file as it
# is, the changelog compressed, and the examples of a nightly run.
set(TROVEX_DOC_DIR share/doc/trovex)
# A real address goes into the Maintainer field, the changelog and the
# copyright file; builds for another distributor set their own.
set(TROVEX_PACKAGE_MAINTAINER "Trovex Developers <trovex-devel@users.noreply.invalid>" CACHE STRING
  "The Maintainer field of the Debian package: a name and an address")
# A build made before the field needed an address still has the bare name.
if(NOT TROVEX_PACKAGE_MAINTAINER MATCHES "^[^<]+ <[^>]+@[^>]+>$")
  message(WARNING "TROVEX_PACKAGE_MAINTAINER \"${TROVEX_PACKAGE_MAINTAINER}\" is no \"Name <address>\": the default is used")
  set(TROVEX_PACKAGE_MAINTAINER "Trovex Developers <trovex-devel@users.noreply.invalid>" CACHE STRING
    "The Maintainer field of the Debian package: a name and an address" FORCE)
endif()
set(MAINTAINER "${TROVEX_PACKAGE_MAINTAINER}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(doc ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_dependencies(programs doc)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${TROVEX_DOC_DIR})
install(FILES
  ${CMAKE_SOURCE_DIR}/packaging/examples/trovex.cron
  ${CMAKE_SOURCE_DIR}/packaging/examples/trovex-cleaner.service
  ${CMAKE_SOURCE_DIR}/packaging/examples/trovex-cleaner.timer
  ${CMAKE_SOURCE_DIR}/packaging/examples/trovex.logrotate
  DESTINATION ${TROVEX_DOC_DIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trovex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "BBS file areas brought over to zip: cleaner and FILOMEND")
# Debian's extended description: lines of at most 80 columns, as lintian
# and apt's display want them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "cleaner rebuilds every zip archive of a bulletin board's file area: it
unpacks each one, turns the .arc and .pak archives inside it (at any depth)
into zips, packs it again with the sysop's zip comment and gives it back its
date, checking the new archive member by member before the old one goes.
A damaged archive is reported, listed in a bad-file log and left as it is.
.
FILOMEND rewrites an upload listing such as files.bbs so that the names it
lists end in .ZIP where they ended in .ARC or .PAK.
.
Both keep a run log, draw an 80x25 text screen with colours and framed
windows, and run in a terminal, in a pipe and under cron. The archiver
programs they start are one compiled program that runs unzip, nomarch and
unar for the old compression methods.")
set(CPACK_PACKAGE_CONTACT "${TROVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TROVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# The archiver program runs these Debian tools; the libraries the programs
# link are read off the programs where dpkg-shlibdeps (dpkg-dev) is at hand.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unzip, nomarch, unar")
find_program(TROVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TROVEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
    ", libc6, libstdc++6, libgcc-s1, libtinfo6, libzip4, libdeflate0")
endif()
include(CPack)
