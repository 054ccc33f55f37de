# Installation in the layout of GNUInstallDirs, in two components: "game" and "server". The
# Debian packages (debian/, built by scripts/package.sh) put the game in /usr/games.
#
# One more program or module of the game goes in with one line, e.g. a module it loads:
#   install(TARGETS x LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/talo-zezez COMPONENT game)

set(TALO_APP_ID "org.talozezez.TaloZezez" CACHE STRING
    "AppStream id of the game (reverse DNS of its web site), also the desktop entry's name")

set(TALO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/talo-zezez)
set(TALO_CONFIGURED_DIR ${CMAKE_BINARY_DIR}/configured)

# --- game ---
install(TARGETS talo-zezez RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT game)
install(TARGETS talo_audio_module talo_music_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/talo-zezez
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
