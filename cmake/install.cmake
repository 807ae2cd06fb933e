# Installation and the Debian package: the kelp binary, its manual page and
# the shell completions. `cmake --install build --prefix /usr/local` installs;
# `cpack --config build/CPackConfig.cmake` builds kelp_<version>_<arch>.deb.
# The tests install into temporary prefixes, load the completions from there
# in each shell, and build the package.
include(GNUInstallDirs)

set(KELP_MAINTAINER "kelp maintainers <kelp@example.org>")

# The manual page and the changelog go compressed, as man reads them and as
# Debian's policy wants them (gzip -9n: the same bytes on every build).
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
set(kelp_gzipped)
foreach(doc "${PROJECT_SOURCE_DIR}/man/kelp.1" "${CMAKE_BINARY_DIR}/changelog")
  get_filename_component(doc_name "${doc}" NAME)
  set(gz "${CMAKE_BINARY_DIR}/${doc_name}.gz")
  add_custom_command(OUTPUT "${gz}" COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh "${doc}" "${gz}"
                     DEPENDS "${doc}" VERBATIM)
  list(APPEND kelp_gzipped "${gz}")
endforeach()
add_custom_target(kelp_gzipped_docs ALL DEPENDS ${kelp_gzipped})

install(TARGETS kelp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/kelp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelp)
install(FILES ${PROJECT_SOURCE_DIR}/completions/kelp.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kelp)
# zsh looks in share/zsh/site-functions below its own prefix and below
# /usr/local; Debian's zsh reads a package's completions (prefix /usr) from
# share/zsh/vendor-completions instead. The prefix is known only at install
# time (cmake --install --prefix, or /usr when CPack builds the package).
install(CODE "set(kelp_zsh_completion \"${PROJECT_SOURCE_DIR}/completions/_kelp\")
set(kelp_datadir \"${CMAKE_INSTALL_DATADIR}\")")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
    set(kelp_zsh_dir "${kelp_datadir}/zsh/vendor-completions")
  else()
    set(kelp_zsh_dir "${kelp_datadir}/zsh/site-functions")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${kelp_zsh_dir}" TYPE FILE
       FILES "${kelp_zsh_completion}")
]])
# fish reads share/fish/vendor_completions.d below its own prefix and below
# each directory of XDG_DATA_DIRS (which lists /usr/local/share in desktop
# sessions).
install(FILES ${PROJECT_SOURCE_DIR}/completions/kelp.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run HTTP requests kept as template files")
set(CPACK_PACKAGE_DESCRIPTION
    "kelp keeps each HTTP request of a web API as a small template file (a quest),
runs it against a named environment (a ship) and remembers values from the
JSON answers, such as tokens and ids, for the requests that follow.")
set(CPACK_PACKAGE_CONTACT "${KELP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The bash completion is a script for bash-completion's loader, which reads
# it on demand; without that package it does nothing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The package's dependencies come from the binary's own library list when
# dpkg-shlibdeps can read it; otherwise from the libraries kelp links
# dynamically (Boost and the C++ runtime are linked statically). OpenSSL,
# nghttp2, zlib and libidn2 are loaded at run time when a run needs them, so
# no library list shows them: they are named here.
find_program(KELP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KELP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, libnghttp2-14, zlib1g, libidn2-0")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, libidn2-0, libnghttp2-14, zlib1g, libc6")
endif()
include(CPack)

if(KELP_TESTS)
  add_test(NAME install_tree
           COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/install_test.sh ${CMAKE_BINARY_DIR})
  # Each shell loads the completion from an installed tree by its own search.
  foreach(shell bash zsh fish)
    add_test(NAME install_completion_${shell}
             COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/install_test.sh ${CMAKE_BINARY_DIR} ${shell})
    set_tests_properties(install_completion_${shell} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  endforeach()
  # A sanitized binary links the C++ runtime and the sanitizers' libraries
  # dynamically: its package would depend on more than a real one.
  if(NOT KELP_SANITIZE)
    add_test(NAME package_deb
             COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/package_test.sh ${CMAKE_BINARY_DIR}
                     ${PROJECT_SOURCE_DIR})
    set_tests_properties(package_deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  endif()
  add_test(NAME man_page_lint
           COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/man_lint_test.sh
                   ${PROJECT_SOURCE_DIR}/man/kelp.1)
  set_tests_properties(man_page_lint PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME docs_match_usage
           COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/docs_test.sh $<TARGET_FILE:kelp>
                   ${PROJECT_SOURCE_DIR})
endif()
