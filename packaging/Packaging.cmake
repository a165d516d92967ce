# What `cmake --install` puts beside the program, and the Debian package
# that CPack makes of it (scripts/package). Included last by the top-level
# CMakeLists.txt, after the targets have their own install rules.
include(GNUInstallDirs)

if(UNIX AND NOT APPLE)
  # The desktop entry starts the installed program by name; the icon is made
  # from the window's picture by packaging/make-icon.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/tolvane.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/tolvane.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
  # The unit that sets the clock at boot, left disabled: nothing in the
  # package enables it. systemd reads lib/systemd/system under /usr and
  # /usr/local alike (not LIBDIR, which is multiarch on Debian); its
  # ExecStart names /usr/bin/Tolvane, the package's program.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/tolvane.service DESTINATION lib/systemd/system)
endif()
if(WIN32)
  # Windows: the documents lie in the program's one folder.
  set(TOLVANE_DOCDIR .)
else()
  # Debian looks for a package's documents under its own (lower-case) name.
  set(TOLVANE_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvane)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TOLVANE_DOCDIR})

# The owners' decision: the MIT licence, and who answers for the package.
set(TOLVANE_MAINTAINER "Tolvane maintainers <maintainers@tolvane.invalid>")
set(TOLVANE_VENDOR "The Tolvane authors")
if(UNIX AND NOT APPLE)
  # Debian's machine-readable copyright file, made from LICENSE so that the
  # two never differ: the holder from its copyright line, the text below it
  # indented, with "." for an empty line.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright_line "${license}")
  set(TOLVANE_COPYRIGHT "${CMAKE_MATCH_1}")
  string(FIND "${license}" "Permission is hereby granted" text_start)
  if(NOT copyright_line OR text_start LESS 0)
    message(FATAL_ERROR "LICENSE: no copyright line or no licence text")
  endif()
  string(SUBSTRING "${license}" ${text_start} -1 text)
  string(STRIP "${text}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(TOLVANE_LICENSE_TEXT " ${text}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright
                 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${TOLVANE_DOCDIR})
elseif(WIN32)
  # A name that Windows opens.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${TOLVANE_DOCDIR} RENAME LICENSE.txt)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${TOLVANE_DOCDIR})
endif()
if(TARGET gps-sim)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/README.md
          DESTINATION ${TOLVANE_DOCDIR}
          RENAME README.tools.md)
endif()

# On Windows the program ships as that folder, in an installer and a zip
# (scripts/package-windows), whose version and publisher come from here.
if(WIN32)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/release.nsh.in
                 ${CMAKE_BINARY_DIR}/packaging/release.nsh @ONLY)
  return()
endif()

set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${TOLVANE_VENDOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sets the PC's clock from a USB GPS receiver")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tolvane)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build may carry debug information; the package does not.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_PACKAGE_CONTACT "${TOLVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVANE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the binaries link (Qt 6, libsystemd,
# libstdc++): dpkg-shlibdeps, from dpkg-dev; CPack adds them to the zone
# database, which the clock is shown and set through.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tzdata")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's Japanese texts need a CJK font; without one they show boxes.
# Without polkit the time service lets only root set the clock.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, polkitd")
# CPack puts the summary on the first line and indents the rest; an empty
# line becomes the " ." that separates paragraphs.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tolvane reads NMEA 0183 time sentences from a GPS receiver on a USB-serial"
  "port, shows the GPS time beside the PC's own in a small always-on-top"
  "window, sets the clock once from the fifth valid sentence and closes"
  "itself after the eighth. It also switches a USB relay on a serial port."
  ""
  "The clock is set through systemd-timedated, which polkit authorises (an"
  "administrator's password by default); with --dry-run the program prints"
  "the time it would set instead. gps-sim and relay-sim simulate the"
  "receiver and the relay on pseudo-terminals.")

include(CPack)
