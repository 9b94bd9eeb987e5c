# Install rules beyond the binaries, and the Debian package "corvane-coin":
# the service and the market board in /usr/bin, their manual pages and
# systemd units, the documentation and deployment examples; the hardening of
# a package build.

set(CORVANE_PACKAGE_NAME corvane-coin)
set(CORVANE_PACKAGE_CONTACT "Corvane Coin packaging <packaging@corvane-coin.org>")
set(CORVANE_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Directory of the systemd unit, relative to the install prefix")
option(CORVANE_PACKAGE_BUILD
       "Build and install as the Debian package wants it: hardening flags, a binary stripped of symbols and .comment"
       OFF)
set(corvane_packaging_dir ${CMAKE_CURRENT_LIST_DIR}/../packaging)
set(corvane_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CORVANE_PACKAGE_NAME})

if(CORVANE_PACKAGE_BUILD)
  # The flags of Debian's hardening: fortified libc calls, stack protection,
  # a position-independent executable, and relocations read-only and bound at
  # start. A warning of the compiler or the linker fails the package build.
  foreach(target IN ITEMS corvane corvane_coin corvane_board_core corvane_board)
    target_compile_options(${target} PRIVATE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
                                             -fstack-clash-protection -Werror)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endforeach()
  # Stripped as Debian's packages are: no symbols, no .comment and no .note section.
  find_program(CORVANE_STRIP NAMES strip REQUIRED)
  foreach(program IN ITEMS corvane_coin corvane_board)
    target_link_options(${program} PRIVATE -pie -Wl,-z,relro,-z,now -Wl,--fatal-warnings)
    install(CODE "execute_process(COMMAND \"${CORVANE_STRIP}\" --strip-unneeded --remove-section=.comment
                                          --remove-section=.note
                                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                                  COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
endif()

# Debian wants the manual pages and the changelogs compressed to the maximum,
# without a time stamp; the upstream changelog is its changelog.gz.
find_program(CORVANE_GZIP gzip REQUIRED)
foreach(pair IN ITEMS "corvane_coin.1|corvane_coin.1.gz" "corvane_board.1|corvane_board.1.gz"
                      "debian/changelog|changelog.Debian.gz" "../CHANGELOG.md|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${compressed}
                     COMMAND ${CORVANE_GZIP} -9nc ${corvane_packaging_dir}/${source} > ${CMAKE_CURRENT_BINARY_DIR}/${compressed}
                     DEPENDS ${corvane_packaging_dir}/${source} VERBATIM)
  list(APPEND corvane_compressed ${CMAKE_CURRENT_BINARY_DIR}/${compressed})
endforeach()
add_custom_target(corvane_compressed_docs ALL DEPENDS ${corvane_compressed})

# The market board's unit is ordered after the market's.
install(FILES ${corvane_packaging_dir}/corvane-coin.service ${corvane_packaging_dir}/corvane-board.service
        DESTINATION ${CORVANE_SYSTEMD_UNIT_DIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/corvane_coin.1.gz ${CMAKE_CURRENT_BINARY_DIR}/corvane_board.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../README.md ${corvane_packaging_dir}/debian/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${corvane_doc_dir})
# The reference pages beside the README, where its links lead.
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../docs/ DESTINATION ${corvane_doc_dir}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "openapi.yaml" PATTERN "board-openapi.yaml" PATTERN "board.png")
install(FILES ${corvane_packaging_dir}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME ${CORVANE_PACKAGE_NAME})
install(FILES ${corvane_packaging_dir}/deploy/nginx-corvane-coin.conf ${corvane_packaging_dir}/deploy/nginx-corvane-board.conf
              ${corvane_packaging_dir}/deploy/loopback.conf
        DESTINATION ${corvane_doc_dir}/examples)

if(PROJECT_VERSION)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 0.1.0)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Corvane Coin developers")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "market simulator for made-up coins, served over HTTP as JSON")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Corvane Coin runs a small market of made-up coins as an HTTP service\n"
    "whose every answer is a JSON document. Anonymous clients create coins\n"
    "and manage them with the signature they receive at creation; registered\n"
    "users buy and sell shares and view their wallets. Coins persist as one\n"
    "small file each in the service's working directory; users and trades\n"
    "live in memory only.")
string(APPEND CPACK_PACKAGE_DESCRIPTION
    "\n.\n"
    "corvane_board serves a live web page of the market: prices, stock, price\n"
    "lines and a player's wallet, refreshed every second, for a screen or a\n"
    "projector.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_NAME ${CORVANE_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first packaging of this version; the changelog names the same.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# binutils: the delivered system includes the distribution's object-file
# dumper, objdump, with the libbfd and libopcodes that it needs, as a separate
# tool beside the programs; neither program starts it or links against it, so
# dpkg-shlibdeps can't find it and it is named here. The deb-systemd-helper and
# deb-systemd-invoke of the maintainer scripts come with an essential package.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "binutils")
find_program(CORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CORVANE_DPKG_SHLIBDEPS)
  # The libraries that the binary links, with the versions it needs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6, libgcc-s1, libssl3, libstdc++6")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${corvane_packaging_dir}/debian/postinst
    ${corvane_packaging_dir}/debian/prerm
    ${corvane_packaging_dir}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
