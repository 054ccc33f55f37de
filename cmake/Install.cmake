# Installation in the layout of a Debian game (GNUInstallDirs), and the Debian packages
# talo-zezez (component "game") and talo-zezez-server (component "server").
#
# One more program or module of the game goes in with one line, e.g. a module it loads:
#   install(TARGETS x LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/talo-zezez COMPONENT game)

set(TALO_APP_ID "org.talozezez.TaloZezez" CACHE STRING
    "AppStream id of the game (reverse DNS of its web site), also the desktop entry's name")

set(TALO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/talo-zezez)
set(TALO_CONFIGURED_DIR ${CMAKE_BINARY_DIR}/configured)

# --- game ---
install(TARGETS talo-zezez RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT game)
install(TARGETS talo_audio_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/talo-zezez
        COMPONENT game)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/sounds/ DESTINATION ${TALO_DATA_DIR}/sounds
        COMPONENT game)

configure_file(${CMAKE_SOURCE_DIR}/data/talo-zezez.desktop.in
               ${TALO_CONFIGURED_DIR}/${TALO_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/talo-zezez.metainfo.xml.in
               ${TALO_CONFIGURED_DIR}/${TALO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${TALO_CONFIGURED_DIR}/${TALO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT game)
install(FILES ${TALO_CONFIGURED_DIR}/${TALO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT game)

# The desktop's icons in every hicolor size, drawn by the same script as the window icon.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TALO_HICOLOR_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
add_custom_command(
  OUTPUT ${TALO_HICOLOR_DIR}/scalable/apps/talo-zezez.svg
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/assets/icons/make_icons.py
          --hicolor ${TALO_HICOLOR_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/icons/make_icons.py
  COMMENT "Drawing the desktop icons"
  VERBATIM)
add_custom_target(talo_desktop_icons ALL DEPENDS ${TALO_HICOLOR_DIR}/scalable/apps/talo-zezez.svg)
install(DIRECTORY ${TALO_HICOLOR_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT game)

# Files that name installed paths are written at install time, when the prefix is final.
function(talo_install_configured component)
  install(CODE "
    set(TALO_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
    set(TALO_OUT_DIR \"${TALO_CONFIGURED_DIR}/${component}\")
    set(TALO_COMPONENT \"${component}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(TALO_HOST \"${TALO_HOST}\")
    set(TALO_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(TALO_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
    set(TALO_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/install_configured.cmake\")
  " COMPONENT ${component})
endfunction()
talo_install_configured(game)

# --- server ---
if(TALO_BUILD_SERVER)
  install(TARGETS talo-zezez-server RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR}
          COMPONENT server)
  talo_install_configured(server)
endif()

# --- packages: bash scripts/package.sh ---
# /etc for the prefix /usr, as GNUInstallDirs has it; the service's options file lives there.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TALO_SYSCONF_DIR /etc)
else()
  set(TALO_SYSCONF_DIR ${CMAKE_INSTALL_PREFIX}/etc)
endif()
set(TALO_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
file(WRITE ${TALO_DEBIAN_DIR}/server/conffiles "${TALO_SYSCONF_DIR}/default/talo-zezez-server\n")
foreach(script postinst postrm)
  file(COPY ${CMAKE_SOURCE_DIR}/data/debian/server.${script} DESTINATION ${TALO_DEBIAN_DIR}/server
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
  file(RENAME ${TALO_DEBIAN_DIR}/server/server.${script} ${TALO_DEBIAN_DIR}/server/${script})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talo-zezez)
set(CPACK_PACKAGE_VENDOR "Talo Zezez")
set(CPACK_PACKAGE_CONTACT "Talo Zezez developers <talo-zezez@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game)
if(TALO_BUILD_SERVER)
  list(APPEND CPACK_COMPONENTS_ALL server)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(NOT TALO_HOST STREQUAL "localhost")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://${TALO_HOST}")
endif()

set(CPACK_DEBIAN_GAME_PACKAGE_NAME talo-zezez)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
# Loaded at run time, so no library link shows them: the font the windows are laid out for,
# the German button captions, the MIDI soundfont, and the hand-off to the browser.
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS
    "fonts-crosextra-carlito, qt6-translations-l10n, timgm6mb-soundfont, xdg-utils")
# The first line is the synopsis; CPack indents the lines after it.
set(CPACK_DEBIAN_GAME_DESCRIPTION "arithmetic quiz game against the clock
Talo Zezez is an arithmetic quiz game for one player, with German texts.
Each task comes with fifteen answer buttons and a countdown: click the right
result before the time runs out. Four levels, music per level, and an online
highscore.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME talo-zezez-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION games)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${TALO_DEBIAN_DIR}/server/conffiles ${TALO_DEBIAN_DIR}/server/postinst
    ${TALO_DEBIAN_DIR}/server/postrm)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "highscore server for the Talo Zezez game
Stores the scores the game submits, answers its highscore list requests and
serves the game's web pages. Keeps the scores in SQLite or in a PostgreSQL
database that several servers share. Comes with a sandboxed systemd service.")

include(CPack)
