# What `cmake --install` puts under the prefix, and the Debian package that
# `cpack -G DEB` makes of the same tree. Included at the end of the top
# CMakeLists, once every target is known.

# Manual pages go out compressed, as Debian's policy wants them; man reads
# them either way.
set(TROVEX_MAN_PAGES cleaner.1 FILOMEND.1)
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trovex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "BBS file areas brought over to zip: cleaner and FILOMEND")
set(CPACK_PACKAGE_DESCRIPTION
  "cleaner rebuilds a directory's zip archives, turning the .arc and .pak archives inside them into zips with outside archiver programs; FILOMEND rewrites an upload listing such as files.bbs to name the converted archives.")
set(TROVEX_PACKAGE_MAINTAINER "trovex developers" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${TROVEX_PACKAGE_MAINTAINER})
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
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6, libstdc++6, libgcc-s1, libzip4, libdeflate0")
endif()
include(CPack)
