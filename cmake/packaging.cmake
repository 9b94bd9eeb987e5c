# Install rules beyond the binary, and the Debian package "corvane-coin":
# the service in /usr/bin, its systemd unit, and the API description.

set(CORVANE_PACKAGE_NAME corvane-coin)
set(CORVANE_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Directory of the systemd unit, relative to the install prefix")

install(FILES ${CMAKE_CURRENT_LIST_DIR}/../packaging/corvane-coin.service
        DESTINATION ${CORVANE_SYSTEMD_UNIT_DIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../README.md ${CMAKE_CURRENT_LIST_DIR}/../docs/openapi.yaml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CORVANE_PACKAGE_NAME})

# The market board: its unit, started after the market's, and its manual page,
# compressed as Debian keeps manual pages.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../packaging/corvane-board.service
        DESTINATION ${CORVANE_SYSTEMD_UNIT_DIR})
find_program(CORVANE_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/corvane_board.1.gz
                   COMMAND ${CORVANE_GZIP} -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/../packaging/corvane_board.1
                           > ${CMAKE_BINARY_DIR}/corvane_board.1.gz
                   DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../packaging/corvane_board.1)
add_custom_target(corvane_board_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/corvane_board.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/corvane_board.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(PROJECT_VERSION)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 0.1.0)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Corvane Coin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Market simulator for made-up coins, served over HTTP with JSON answers")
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
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME ${CORVANE_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvane Coin developers")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# binutils is part of the delivered system as a separate tool: the service
# neither starts it nor links it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "binutils")
find_program(CORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CORVANE_DPKG_SHLIBDEPS)
  # The libraries that the binary links, with the versions it needs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6, libgcc-s1, libssl3, libstdc++6")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/../packaging/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/../packaging/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/../packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
