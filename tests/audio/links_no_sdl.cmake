# cmake -DGAME=path -P links_no_sdl.cmake: fails when the game needs SDL at load time.
execute_process(COMMAND readelf -d ${GAME} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed OR NOT dynamic MATCHES "NEEDED")
  message(FATAL_ERROR "cannot read the dynamic section of ${GAME}")
endif()
if(dynamic MATCHES "libSDL2")
  message(FATAL_ERROR "${GAME} links SDL2:\n${dynamic}")
endif()
