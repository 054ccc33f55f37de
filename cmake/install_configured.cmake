# Runs at install time, when the prefix is final (cmake --install --prefix, or a package's):
# writes the files that name installed paths. Set by the caller: TALO_SOURCE_DIR, TALO_OUT_DIR,
# TALO_COMPONENT, PROJECT_VERSION, TALO_HOST, TALO_DATADIR, TALO_SBINDIR, TALO_MANDIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(sysconf /etc)
else()
  set(sysconf "${prefix}/etc")
endif()
set(TALO_MUSIC_DIR "${prefix}/${TALO_DATADIR}/talo-zezez/sounds")
set(TALO_SERVER_PATH "${prefix}/${TALO_SBINDIR}/talo-zezez-server")
set(TALO_DEFAULT_FILE "${sysconf}/default/talo-zezez-server")
set(data "${TALO_SOURCE_DIR}/data")

set(TALO_SITE_SETTING "${sysconf}/talo-zezez/highscore.conf")
# A game built for this machine's own server finds the packaged one on its port.
if(TALO_HOST STREQUAL "localhost" OR TALO_HOST STREQUAL "127.0.0.1")
  set(TALO_SITE_PORT 8080)
else()
  set(TALO_SITE_PORT 80)
endif()

if(TALO_COMPONENT STREQUAL "game")
  configure_file("${data}/talo-zezez.6" "${TALO_OUT_DIR}/talo-zezez.6" @ONLY)
  file(INSTALL "${TALO_OUT_DIR}/talo-zezez.6" DESTINATION "${prefix}/${TALO_MANDIR}/man6")
  configure_file("${data}/talo-zezez.highscore.conf" "${TALO_OUT_DIR}/highscore.conf" @ONLY)
  file(INSTALL "${TALO_OUT_DIR}/highscore.conf" DESTINATION "${sysconf}/talo-zezez")
elseif(TALO_COMPONENT STREQUAL "server")
  configure_file("${data}/talo-zezez-server.8" "${TALO_OUT_DIR}/talo-zezez-server.8" @ONLY)
  file(INSTALL "${TALO_OUT_DIR}/talo-zezez-server.8" DESTINATION "${prefix}/${TALO_MANDIR}/man8")
  configure_file("${data}/talo-zezez-server.service.in"
                 "${TALO_OUT_DIR}/talo-zezez-server.service" @ONLY)
  file(INSTALL "${TALO_OUT_DIR}/talo-zezez-server.service"
       DESTINATION "${prefix}/lib/systemd/system")
  file(INSTALL "${data}/talo-zezez-server.default" DESTINATION "${sysconf}/default"
       RENAME talo-zezez-server)
endif()
